// Tree-level importance: root profiles, the permutation importance of
// flagged splits and the impurity decrease added while growing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/HandTreeSupport.h"
#include "tree/TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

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
  HandTree deeper(data.get(), {{1, 3, 5, 7, 0, 0, 0, 0, 0}, {2, 4, 6, 8, 0, 0, 0, 0, 0}}, {1, 2, 3, 2, 0, 0, 0, 0, 0},
      std::vector<double>(9, 0.5), {0, 1, 2, 3, 4, 0, 0, 5, 6});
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
      {0.375, 0.375, 0.0},  // unchanged by the permutation
      {0.25, 0.75, -2.5},   // better under permutation: negative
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
