// Split scores of the root splits, best-split flags, score vectors, the
// tree-level permutation importance, root profiles and the impurity decrease
// a tree adds while it grows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// A full tree given by its node arrays, with the state of a grown tree in
// reach: in-bag samples, node ranges, out-of-bag samples and flags.
class HandTree : public TreeRegression {
 public:
  HandTree(const Data* data, const std::vector<std::vector<uint64_t>>& child_nodeIDs,
      const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
      const std::vector<uint64_t>& nodeID_in_root)
      : TreeRegression(child_nodeIDs, split_varIDs, split_values, nodeID_in_root, {}, {}, data) {}

  using Tree::end_pos;
  using Tree::inbag_counts;
  using Tree::is_in_best;
  using Tree::oob_sampleIDs;
  using Tree::repr_varIDs;
  using Tree::rng;
  using Tree::sampleIDs;
  using Tree::start_pos;
};

// Rows 0 .. 7: response y, an ordered x1, an unordered level code c (1 .. 3)
// and an ordered x3.
const std::vector<double> kY = {1, 2, 3, 4, 10, 11, 12, 20};
const std::vector<double> kX1 = {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9};
const std::vector<double> kLevel = {1, 2, 3, 1, 2, 3, 1, 2};
const std::vector<double> kX3 = {0, 0, 0, 0, 1, 0, 1, 1};

std::unique_ptr<DataDouble> makeSmallData() {
  return makeData({kY, kX1, kLevel, kX3}, 0, {2});
}

// Node 0 splits x1 at 0.5 and node 1 the levels by mask 5 (levels 1 and 3
// right), both copied from the root; node 2 splits x3 at 0.5 by search.
// Children: 0 -> 1, 2; 1 -> 3, 4; 2 -> 5, 6.
std::unique_ptr<HandTree> makeSmallTree(const Data* data) {
  return std::make_unique<HandTree>(data, std::vector<std::vector<uint64_t>>{{1, 3, 5, 0, 0, 0, 0},
                                              {2, 4, 6, 0, 0, 0, 0}},
      std::vector<uint64_t>{1, 2, 3, 0, 0, 0, 0}, std::vector<double>{0.5, 5, 0.5, 1, 2, 3, 4},
      std::vector<uint64_t>{0, 1, 2, 3, 4, 0, 0});
}

// Population variance decrease of a split, from the responses on each side.
double varianceDecrease(const std::vector<double>& left, const std::vector<double>& right) {
  auto variance = [](const std::vector<double>& y) {
    double mean = 0;
    for (double v : y) {
      mean += v / static_cast<double>(y.size());
    }
    double sum = 0;
    for (double v : y) {
      sum += (v - mean) * (v - mean);
    }
    return sum / static_cast<double>(y.size());
  };
  std::vector<double> all(left);
  all.insert(all.end(), right.begin(), right.end());
  const double n = static_cast<double>(all.size());
  return variance(all) - static_cast<double>(left.size()) / n * variance(left)
      - static_cast<double>(right.size()) / n * variance(right);
}

// ---------------------------------------------------------------------------
// Split criterion values

TEST(SplitCriterionValues, InBagScoresOfRootSplitsCountRepeatsAndRouteLevelsByMask) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  // Row 0 drawn twice, row 6 not at all.
  tree->sampleIDs = {0, 0, 1, 2, 3, 4, 5, 7};
  tree->computeSplitCriterionValues();

  // Node 0: rows 0, 0, 1, 2, 3 left and 4, 5, 7 right. Node 1: level 2 (row 1)
  // left; levels 1 and 3 (rows 0, 0, 2, 3) right.
  const std::vector<double>& values = tree->getSplitCriterionValues();
  ASSERT_EQ(values.size(), 7u);
  EXPECT_DOUBLE_EQ(values[0], 8 * varianceDecrease({1, 1, 2, 3, 4}, {10, 11, 20}));
  EXPECT_DOUBLE_EQ(values[1], 5 * varianceDecrease({2}, {1, 1, 3, 4}));
  for (uint64_t node = 2; node < 7; ++node) {
    EXPECT_EQ(values[node], -1) << "node " << node;
  }
}

TEST(SplitCriterionValues, CollectSplitsAddsEveryNodeToTheListOfItsVariable) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->sampleIDs = {0, 1, 2, 3, 4, 5, 6, 7};
  tree->computeSplitCriterionValues();

  std::vector<std::vector<SplitData>> splits(4);
  tree->collectSplits(9, splits);
  auto nodes = [](const std::vector<SplitData>& list) {
    std::vector<uint64_t> result;
    for (const SplitData& split : list) {
      EXPECT_EQ(split.treeID, 9u);
      result.push_back(split.nodeID);
    }
    return result;
  };
  EXPECT_EQ(nodes(splits[0]), (std::vector<uint64_t>{3, 4, 5, 6}));  // terminal nodes
  EXPECT_EQ(nodes(splits[1]), (std::vector<uint64_t>{0}));
  EXPECT_EQ(nodes(splits[2]), (std::vector<uint64_t>{1}));
  EXPECT_EQ(nodes(splits[3]), (std::vector<uint64_t>{2}));
  EXPECT_EQ(splits[1][0].criterion_value, tree->getSplitCriterionValues()[0]);
  EXPECT_EQ(splits[3][0].criterion_value, -1);
  for (const SplitData& split : splits[0]) {
    EXPECT_EQ(split.criterion_value, -1);
  }
}

TEST(SplitCriterionValues, RootWithoutSplitLeavesEveryValueAtMinusOne) {
  auto data = makeSmallData();
  // Node 0 split by search: no node maps into the root.
  HandTree tree(data.get(), {{1, 0, 0}, {2, 0, 0}}, {1, 0, 0}, {0.5, 1, 2}, {0, 0, 0});
  tree.sampleIDs = {0, 1, 2, 3, 4, 5, 6, 7};
  tree.computeSplitCriterionValues();
  EXPECT_EQ(tree.getSplitCriterionValues(), std::vector<double>(3, -1));

  std::vector<std::vector<SplitData>> splits(4);
  tree.collectSplits(0, splits);
  EXPECT_EQ(splits[0].size(), 2u);
  EXPECT_EQ(splits[1].size(), 1u);
  EXPECT_EQ(splits[1][0].criterion_value, -1);
}

TEST(SplitCriterionValues, OutOfBagScoresOnlyForReprVariablesWithBothChildrenReached) {
  auto data = makeSmallData();
  struct Case {
    std::vector<uint64_t> repr_varIDs;
    std::vector<uint64_t> inbag_counts;
    double node0;
    double node1;
  };
  // Out of bag rows 1, 3, 4, 6: node 0 sends 1, 3 left and 4, 6 right
  // (variance 17 of 2, 4, 10, 12 less 1 per side); node 1 sends row 1
  // (level 2) left and row 3 (level 1) right.
  const std::vector<uint64_t> oob_1346 = {1, 0, 1, 0, 0, 1, 0, 1};
  const std::vector<Case> cases = {
      {{2}, oob_1346, -1, 2 * varianceDecrease({2}, {4})},
      {{1, 2}, oob_1346, 4 * 16.0, 2 * varianceDecrease({2}, {4})},
      {{1}, {1, 0, 1, 0, 1, 1, 1, 1}, -1, -1},  // rows 1, 3 both go left at node 0
      {{}, oob_1346, -1, -1},
      {{1, 2}, {}, -1, -1},  // no in-bag counts: no out-of-bag samples
  };
  for (const auto& c : cases) {
    auto tree = makeSmallTree(data.get());
    tree->repr_varIDs = c.repr_varIDs;
    tree->inbag_counts = c.inbag_counts;
    tree->computeOOBSplitCriterionValues();
    const std::vector<double>& values = tree->getSplitCriterionValues();
    ASSERT_EQ(values.size(), 7u);
    EXPECT_DOUBLE_EQ(values[0], c.node0);
    EXPECT_DOUBLE_EQ(values[1], c.node1);
    EXPECT_EQ(std::count(values.begin() + 2, values.end(), -1.0), 5);
  }
}

TEST(SplitCriterionValues, CollectOOBSplitsFillsTheListOfTheReprPosition) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->repr_varIDs = {2, 1};
  tree->inbag_counts = {1, 0, 1, 0, 0, 1, 0, 1};
  tree->computeOOBSplitCriterionValues();

  std::vector<std::vector<SplitData>> splits(2);
  tree->collectOOBSplits(4, splits);
  ASSERT_EQ(splits[0].size(), 1u);
  ASSERT_EQ(splits[1].size(), 1u);
  EXPECT_EQ(splits[0][0].nodeID, 1u);
  EXPECT_EQ(splits[1][0].nodeID, 0u);
  EXPECT_DOUBLE_EQ(splits[1][0].criterion_value, 64.0);

  tree->repr_varIDs.clear();
  std::vector<std::vector<SplitData>> none;
  tree->collectOOBSplits(4, none);
  EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------------------
// Best-split flags and score vectors

TEST(BestSplitFlags, MarkBestSplitsSetsMatchingPairsAndClearsTheRest) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->is_in_best = {false, false, false, false, false, true};  // shorter than the tree

  std::vector<BestSplitSet> best(4);
  best[1] = {{7, 0}};
  best[2] = {{3, 1}};  // another tree's node 1
  best[3] = {{7, 1}};  // node 1 splits c, not x3
  tree->markBestSplits(7, best);
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{true, false, false, false, false, false, false}));

  tree->markBestSplits(7, std::vector<BestSplitSet>(4));
  EXPECT_EQ(tree->getIsInBest(), std::vector<bool>(7, false));
}

TEST(BestSplitFlags, MarkBestOOBSplitsOnlyAddsFlags) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->repr_varIDs = {2};
  tree->is_in_best = {false, false, false, false, false, true};

  tree->markBestOOBSplits(7, std::vector<BestSplitSet>(1));
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{false, false, false, false, false, true, false}));

  std::vector<BestSplitSet> best(1);
  best[0] = {{7, 1}, {7, 0}};  // node 0 splits x1, which is not of interest
  tree->markBestOOBSplits(7, best);
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{false, true, false, false, false, true, false}));
}

// Root splits at nodes 0, 1 and 2 on the given variables; node 3 is split
// by search.
std::unique_ptr<HandTree> makeThreeRootSplits(const Data* data, uint64_t var0, uint64_t var1, uint64_t var2) {
  return std::make_unique<HandTree>(data,
      std::vector<std::vector<uint64_t>>{{1, 3, 5, 7, 0, 0, 0, 0, 0}, {2, 4, 6, 8, 0, 0, 0, 0, 0}},
      std::vector<uint64_t>{var0, var1, var2, 1, 0, 0, 0, 0, 0}, std::vector<double>(9, 0.5),
      std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 0, 0});
}

std::unique_ptr<DataDouble> makeSixColumns() {
  std::vector<std::vector<double>> columns(6, std::vector<double>{0, 1, 2, 3});
  return makeData(columns, 0);
}

TEST(ScoreVector, RootSplitsTakeTheScoreOfTheirVariable) {
  auto data = makeSixColumns();
  auto tree = makeThreeRootSplits(data.get(), 2, 5, 2);
  tree->setScoreVector({0, 0, 0.7, 0, 0, 0.1});
  EXPECT_EQ(tree->getScoreValues(), (std::vector<double>{0.7, 0.1, 0.7, -99, -99, -99, -99, -99, -99}));
}

// ---------------------------------------------------------------------------
// Root profiles

TEST(RootProfile, SplitsWeightedByDepthAndRowDividedByLevels) {
  auto data = makeSixColumns();
  std::vector<std::vector<double>> rows(3, std::vector<double>(6, 0.0));

  // Depths 0, 1, 1 on variables 4, 4, 2: 1.5 and 0.5 before dividing by 2.
  makeThreeRootSplits(data.get(), 4, 4, 2)->computeUv(1, rows);
  EXPECT_EQ(rows[1], (std::vector<double>{0, 0, 0.25, 0, 0.75, 0}));
  EXPECT_EQ(rows[0], std::vector<double>(6, 0.0));
  EXPECT_EQ(rows[2], std::vector<double>(6, 0.0));

  // A root of depth 2 whose node 2 is a leaf of the root but split by the
  // search, so its children come before those of the depth-2 root split:
  // weights 1 (x1), 1/2 and 1/4 (x2), over 3 levels.
  HandTree deeper(data.get(), {{1, 3, 5, 7, 0, 0, 0, 0, 0}, {2, 4, 6, 8, 0, 0, 0, 0, 0}},
      {1, 2, 3, 2, 0, 0, 0, 0, 0}, std::vector<double>(9, 0.5), {0, 1, 2, 3, 4, 0, 0, 5, 6});
  deeper.computeUv(0, rows);
  EXPECT_DOUBLE_EQ(rows[0][1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(rows[0][2], 0.75 / 3);
  EXPECT_EQ(rows[0][3], 0.0);

  // Without root splits the row stays as it was.
  std::vector<std::vector<double>> filled(1, std::vector<double>(6, 0.3));
  HandTree no_root(data.get(), {{1, 0, 0}, {2, 0, 0}}, {1, 0, 0}, {0.5, 1, 2}, {0, 0, 0});
  no_root.computeUv(0, filled);
  EXPECT_EQ(filled[0], std::vector<double>(6, 0.3));
}

TEST(RootProfile, CompleteRootOfDepthThreeSumsToOne) {
  auto data = makeSixColumns();
  // Seven root splits (nodes 0 .. 6) over variables 1 .. 5, eight leaves.
  std::vector<std::vector<uint64_t>> children = {{1, 3, 5, 7, 9, 11, 13}, {2, 4, 6, 8, 10, 12, 14}};
  children[0].resize(15, 0);
  children[1].resize(15, 0);
  std::vector<uint64_t> vars = {1, 2, 3, 4, 5, 1, 2};
  vars.resize(15, 0);
  std::vector<uint64_t> in_root(15);
  for (uint64_t i = 0; i < 15; ++i) {
    in_root[i] = i;
  }
  HandTree tree(data.get(), children, vars, std::vector<double>(15, 0.5), in_root);
  std::vector<std::vector<double>> rows(1, std::vector<double>(6, 0.0));
  tree.computeUv(0, rows);
  double sum = 0;
  for (double v : rows[0]) {
    sum += v;
  }
  EXPECT_DOUBLE_EQ(sum, 1.0);
  EXPECT_DOUBLE_EQ(rows[0][1], (1 + 0.25) / 3);
}

// ---------------------------------------------------------------------------
// Permutation importance of flagged splits

// Scores every split with scripted criterion values and records what it is
// asked.
class ScriptedCriterionTree : public HandTree {
 public:
  using HandTree::HandTree;
  double criterion = 0;
  double permuted_criterion = 0;
  std::vector<std::vector<uint64_t>> scored;

 protected:
  double computeOOBSplitCriterionValue(uint64_t, std::vector<uint64_t> samples) override {
    scored.push_back(samples);
    return criterion;
  }
  double computeOOBSplitCriterionValuePermuted(uint64_t, std::vector<uint64_t> samples,
      std::vector<uint64_t> shuffled) override {
    std::sort(samples.begin(), samples.end());
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(samples, shuffled);
    return permuted_criterion;
  }
};

// The small tree with out-of-bag rows 1, 3, 4, 6 and node 1 holding five
// in-bag samples. Rows 4 and 6 go to node 6, so node 5 gets none.
std::unique_ptr<ScriptedCriterionTree> makeScriptedTree(const Data* data) {
  auto tree = std::make_unique<ScriptedCriterionTree>(data,
      std::vector<std::vector<uint64_t>>{{1, 3, 5, 0, 0, 0, 0}, {2, 4, 6, 0, 0, 0, 0}},
      std::vector<uint64_t>{1, 2, 3, 0, 0, 0, 0}, std::vector<double>{0.5, 5, 0.5, 1, 2, 3, 4},
      std::vector<uint64_t>{0, 1, 2, 3, 4, 0, 0});
  tree->oob_sampleIDs = {1, 3, 4, 6};
  tree->start_pos = {0, 0, 5, 0, 1, 5, 6};
  tree->end_pos = {8, 5, 8, 1, 5, 6, 8};
  return tree;
}

TEST(PermutationImportance, AddsInBagSizeTimesLossOfCriterionUnderPermutation) {
  auto data = makeSmallData();
  struct Case {
    double criterion;
    double permuted;
    double added;
  };
  const std::vector<Case> cases = {
      {0.375, 0.375, 0.0},   // unchanged by the permutation
      {0.25, 0.75, -2.5},    // better under permutation: negative
      {0.875, 0.125, 3.75},
  };
  for (const auto& c : cases) {
    auto tree = makeScriptedTree(data.get());
    tree->criterion = c.criterion;
    tree->permuted_criterion = c.permuted;
    tree->is_in_best = {false, true, false, false, false, true, false};
    std::vector<double> importance = {0, 0, 1.0, 0};
    tree->computeMWImportance(importance);
    // Node 1 gets rows 1 and 3 in out-of-bag order; node 5 none, so it is
    // not scored and adds nothing to x3.
    EXPECT_EQ(tree->scored, (std::vector<std::vector<uint64_t>>{{1, 3}}));
    EXPECT_EQ(importance, (std::vector<double>{0, 0, 1.0 + c.added, 0}));
  }
}

TEST(PermutationImportance, WithoutFlagsNothingIsAddedOrDrawn) {
  auto data = makeSmallData();
  auto tree = makeScriptedTree(data.get());
  tree->rng.seed(5);
  const std::mt19937_64 before = tree->rng;
  std::vector<double> importance(4, 0.0);
  tree->computeMWImportance(importance);
  tree->is_in_best.assign(7, false);
  tree->computeMWImportance(importance);
  EXPECT_EQ(importance, std::vector<double>(4, 0.0));
  EXPECT_TRUE(tree->scored.empty());
  EXPECT_EQ(tree->rng, before);
}

TEST(PermutationImportance, SameGeneratorStateGivesTheSameAmountsAndOneShufflePerNode) {
  auto data = makeSmallData();
  auto make = [&data]() {
    auto tree = makeSmallTree(data.get());
    tree->oob_sampleIDs = {1, 3, 4, 6};
    tree->start_pos = {0, 0, 5, 0, 1, 5, 6};
    tree->end_pos = {8, 5, 8, 1, 5, 6, 8};
    tree->is_in_best = {true, true, false, false, false, false, false};
    tree->rng.seed(11);
    return tree;
  };
  auto first = make();
  auto second = make();
  std::vector<double> first_importance(4, 0.0);
  std::vector<double> second_importance(4, 0.0);
  first->computeMWImportance(first_importance);
  second->computeMWImportance(second_importance);
  EXPECT_EQ(first_importance, second_importance);

  // One permutation of node 0's four samples, then one of node 1's two.
  std::mt19937_64 expected_rng(11);
  std::vector<uint64_t> four(4);
  std::vector<uint64_t> two(2);
  std::shuffle(four.begin(), four.end(), expected_rng);
  std::shuffle(two.begin(), two.end(), expected_rng);
  EXPECT_EQ(first->rng, expected_rng);

  // Node 1's two samples land one per side in any order: no loss.
  EXPECT_EQ(first_importance[2], 0.0);
}

// ---------------------------------------------------------------------------
// Impurity decrease added while growing

// Rows of a response in column 0 that depends on column 1, and three
// columns of noise.
std::unique_ptr<DataDouble> makeGrowthData(uint64_t num_rows) {
  std::mt19937_64 generator(21);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<double>> columns(5, std::vector<double>(num_rows));
  for (uint64_t r = 0; r < num_rows; ++r) {
    for (uint64_t c = 1; c < 5; ++c) {
      columns[c][r] = std::round(unit(generator) * 1000) / 1000;
    }
    columns[0][r] = 5 * columns[1][r] + unit(generator);
  }
  return makeData(columns, 0);
}

TEST(ImpurityImportance, EveryFullTreeSplitAddsItsDecreaseOnce) {
  auto data = makeGrowthData(200);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.importance_mode = IMPORTANCE_IMPURITY;
  auto tree = setup.makeRegressionTree();
  std::vector<double> accumulator(4, 0.0);
  tree->grow(&accumulator);

  // The node ranges of the final sample order still hold each node's samples.
  const auto& samples = A::sampleIDs(*tree);
  const auto& start = A::startPos(*tree);
  const auto& end = A::endPos(*tree);
  const auto& children = tree->getChildNodeIDs();
  auto sum = [&](uint64_t node) {
    double s = 0;
    for (uint64_t pos = start[node]; pos < end[node]; ++pos) {
      s += data->get(samples[pos], 0);
    }
    return s;
  };
  std::vector<double> expected(4, 0.0);
  uint64_t num_root_splits = 0;
  for (uint64_t node = 0; node < children[0].size(); ++node) {
    const uint64_t left = children[0][node];
    const uint64_t right = children[1][node];
    if (left == 0 && right == 0) {
      continue;
    }
    num_root_splits += tree->getNodeIDInRoot()[left] != 0 ? 1 : 0;
    const double n_left = static_cast<double>(end[left] - start[left]);
    const double n_right = static_cast<double>(end[right] - start[right]);
    const double s_left = sum(left);
    const double s_right = sum(right);
    const double s = s_left + s_right;
    expected[tree->getSplitVarIDs()[node] - 1] +=
        s_left * s_left / n_left + s_right * s_right / n_right - s * s / (n_left + n_right);
  }
  ASSERT_GT(num_root_splits, 0u);
  for (uint64_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(accumulator[j], expected[j], 1e-9 * std::max(1.0, expected[j])) << "variable " << j;
  }
  EXPECT_GT(accumulator[0], accumulator[1] + accumulator[2] + accumulator[3]);
}

}  // namespace
}  // namespace quillmoor
