// Split scores of the root splits, best-split flags and score vectors.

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

// Population variance decrease of a split, from the responses on each side.
double varianceDecrease(const std::vector<double>& left, const std::vector<double>& right) {
  // Divides by the number of values, not by one less, and gives 0 / 0 for an empty list, so both
  // sides of a split need at least one response.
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
  // Each side's variance is weighted by its share of the samples. For {2} and {4} the joint
  // variance is 1 and both sides have 0, so the decrease is 1.
  return variance(all) - static_cast<double>(left.size()) / n * variance(left) -
         static_cast<double>(right.size()) / n * variance(right);
}

// ---------------------------------------------------------------------------
// Split criterion values

TEST(SplitCriterionValues, InBagScoresOfRootSplitsCountRepeatsAndRouteLevelsByMask) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  // Row 0 drawn twice, row 6 not at all.
  tree->sampleIDs = {0, 0, 1, 2, 3, 4, 5, 7};
  // Works on the sample list set above, so the list has to be in place before the call.
  tree->computeSplitCriterionValues();

  // Node 0: rows 0, 0, 1, 2, 3 left and 4, 5, 7 right. Node 1: level 2 (row 1)
  // left; levels 1 and 3 (rows 0, 0, 2, 3) right.
  const std::vector<double>& values = tree->getSplitCriterionValues();
  ASSERT_EQ(values.size(), 7u);
  // The score is the sample count times the variance decrease, a repeated row counting each time.
  // With side sums 11 and 41 it is 121/5 + 1681/3 - 2704/8, about 246.53.
  EXPECT_DOUBLE_EQ(values[0], 8 * varianceDecrease({1, 1, 2, 3, 4}, {10, 11, 20}));
  // Sums 2 and 9 give 4 + 81/4 - 121/5 = 0.05.
  EXPECT_DOUBLE_EQ(values[1], 5 * varianceDecrease({2}, {1, 1, 3, 4}));
  // Node 2 is split outside the root and nodes 3 to 6 are terminal, so none of them is scored and
  // -1 stays as the mark for that.
  for (uint64_t node = 2; node < 7; ++node) {
    EXPECT_EQ(values[node], -1) << "node " << node;
  }
}

TEST(SplitCriterionValues, CollectSplitsAddsEveryNodeToTheListOfItsVariable) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->sampleIDs = {0, 1, 2, 3, 4, 5, 6, 7};
  tree->computeSplitCriterionValues();

  // One list per column ID. Terminal nodes carry variable 0 and so land in list 0.
  std::vector<std::vector<SplitData>> splits(4);
  tree->collectSplits(9, splits);
  // Also checks the tree ID of every entry. The IDs come back in list order, so the comparisons
  // below fix that order too.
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
  // Node 2 is collected although it has no score; a reader of the lists has to expect -1.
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
  // Collecting does not depend on a root split: terminal nodes 1 and 2 still go to list 0 and node
  // 0 to list 1.
  tree.collectSplits(0, splits);
  EXPECT_EQ(splits[0].size(), 2u);
  EXPECT_EQ(splits[1].size(), 1u);
  EXPECT_EQ(splits[1][0].criterion_value, -1);
}

TEST(SplitCriterionValues, OutOfBagScoresOnlyForReprVariablesWithBothChildrenReached) {
  auto data = makeSmallData();
  struct Case {
    std::vector<uint64_t> repr_varIDs;
    // Draws per row; a row with count 0 is out of bag.
    std::vector<uint64_t> inbag_counts;
    double node0;
    double node1;
  };
  // Out of bag rows 1, 3, 4, 6: node 0 sends 1, 3 left and 4, 6 right
  // (variance 17 of 2, 4, 10, 12 less 1 per side); node 1 sends row 1
  // (level 2) left and row 3 (level 1) right.
  const std::vector<uint64_t> oob_1346 = {1, 0, 1, 0, 0, 1, 0, 1};
  // Node 0 scores 4 * (17 - 1) = 64 and node 1 scores 2 * 1 = 2. In the first case node 0 is not
  // scored, yet its split still decides which rows reach node 1.
  const std::vector<Case> cases = {
      {{2}, oob_1346, -1, 2 * varianceDecrease({2}, {4})}, {{1, 2}, oob_1346, 4 * 16.0, 2 * varianceDecrease({2}, {4})},
      {{1}, {1, 0, 1, 0, 1, 1, 1, 1}, -1, -1},       // rows 1, 3 both go left at node 0
      {{}, oob_1346, -1, -1}, {{1, 2}, {}, -1, -1},  // no in-bag counts: no out-of-bag samples
  };
  for (const auto& c : cases) {
    // A fresh tree per case, so no score carries over from the case before.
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
  // The order is reversed on purpose: list 0 belongs to variable 2 (node 1) and list 1 to variable
  // 1 (node 0), so indexing by variable ID would fail here.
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

  // The scores are still set, but with no variables of interest there is no list to fill, and the
  // empty outer vector must not be indexed.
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

  // Indexed by variable ID; each pair is a tree ID and a node ID. A flag needs the tree, the node
  // and the node's split variable all to match.
  std::vector<BestSplitSet> best(4);
  best[1] = {{7, 0}};
  best[2] = {{3, 1}};  // another tree's node 1
  best[3] = {{7, 1}};  // node 1 splits c, not x3
  tree->markBestSplits(7, best);
  // The flags now cover all seven nodes, and the old flag of node 5 is gone.
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{true, false, false, false, false, false, false}));

  tree->markBestSplits(7, std::vector<BestSplitSet>(4));
  EXPECT_EQ(tree->getIsInBest(), std::vector<bool>(7, false));
}

TEST(BestSplitFlags, MarkBestOOBSplitsOnlyAddsFlags) {
  auto data = makeSmallData();
  auto tree = makeSmallTree(data.get());
  tree->repr_varIDs = {2};
  tree->is_in_best = {false, false, false, false, false, true};

  // Even with nothing to mark, the flags grow to the size of the tree, and node 5 keeps its flag.
  tree->markBestOOBSplits(7, std::vector<BestSplitSet>(1));
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{false, false, false, false, false, true, false}));

  std::vector<BestSplitSet> best(1);
  // Set 0 stands for variable 2, the only entry of repr_varIDs, so just the pair of node 1
  // matches.
  best[0] = {{7, 1}, {7, 0}};  // node 0 splits x1, which is not of interest
  tree->markBestOOBSplits(7, best);
  EXPECT_EQ(tree->getIsInBest(), (std::vector<bool>{false, true, false, false, false, true, false}));
}

TEST(ScoreVector, RootSplitsTakeTheScoreOfTheirVariable) {
  auto data = makeSixColumns();
  auto tree = makeThreeRootSplits(data.get(), 2, 5, 2);
  // Scores are looked up by variable ID: nodes 0 and 2 both take entry 2, node 1 takes entry 5.
  // Nodes that are not root splits get -99.
  tree->setScoreVector({0, 0, 0.7, 0, 0, 0.1});
  EXPECT_EQ(tree->getScoreValues(), (std::vector<double>{0.7, 0.1, 0.7, -99, -99, -99, -99, -99, -99}));
}

}  // namespace
}  // namespace quillmoor
