// The regression kind: terminal values, variance criteria and the
// random-tree score.

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"
#include "utility/statistics.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// ---------------------------------------------------------------------------
// Stopping

TEST_F(NodeTest, TerminalNodesHoldMeanOrCommonResponse) {
  build({{1, 2, 3, 6, 6, 6}, {1, 2, 3, 4, 5, 6}, {7, 7, 7, 7, 7, 7}});
  struct Case {
    std::vector<uint64_t> samples;
    uint32_t min_node_size;
    std::vector<uint64_t> candidates;
    double value;
  };
  const Case cases[] = {
      {{0, 1, 2}, 3, {1}, 2.0},  // node size at the minimum: mean
      {{3, 4, 5}, 1, {1}, 6.0},  // pure node: its response
      {{0, 1, 2}, 1, {}, 2.0},   // no candidates: mean
      {{0, 1, 2}, 1, {2}, 2.0},  // only a constant candidate: mean
  };
  for (const Case& c : cases) {
    setup.min_node_size = c.min_node_size;
    TreeRegression& t = tree(c.samples);
    EXPECT_TRUE(A::splitNodeInternal(t, 0, c.candidates));
    EXPECT_EQ(A::splitValue(t, 0), c.value);
  }
  setup.min_node_size = 2;
  EXPECT_FALSE(A::splitNodeInternal(tree({0, 1, 2}), 0, {2, 1}));
  EXPECT_EQ(A::splitVarID(*current, 0), 1u);
}

// ---------------------------------------------------------------------------
// Criteria

TEST_F(NodeTest, VarianceAndSplitCriterion) {
  build({{1, 3, 5, 7}, {1, 2, 3, 4}});
  TreeRegression& t = treeOnAllRows();
  EXPECT_DOUBLE_EQ(t.computeVariance({0, 1, 2, 3}), 5);  // population variance
  EXPECT_DOUBLE_EQ(t.computeVariance({0, 1}), 1);
  EXPECT_TRUE(std::isnan(t.computeVariance({})));
  EXPECT_DOUBLE_EQ(A::computeSplitCriterion(t, {0, 1}, {2, 3}), 5 - 0.5 - 0.5);
  EXPECT_DOUBLE_EQ(A::computeSplitCriterion(t, {}, {0, 1, 2}), 0);
  EXPECT_EQ(A::computeSplitCriterion(t, {}, {}), 0);
  EXPECT_DOUBLE_EQ(t.estimate(0), 4);
}

TEST_F(NodeTest, OutOfBagCriterionRoutesByTheStoredSplit) {
  // Node 0 split on unordered column 1 by mask 5 (levels 1 and 3 right).
  build({{0, 10, 0, 10}, {2, 1, 2, 3}}, {1});
  std::vector<std::vector<uint64_t>> children = {{1, 0, 0}, {2, 0, 0}};
  TreeRegression t(children, {1, 0, 0}, {5, 0, 0}, {0, 0, 0}, {}, {}, data.get());
  // Samples 0, 2 go left, 1, 3 right: a perfect split.
  EXPECT_DOUBLE_EQ(A::computeOOBSplitCriterionValue(t, 0, {0, 1, 2, 3}), 25);
  // Permuted: position i is routed by the value of shuffled[i]; the
  // responses stay those of the listed samples.
  EXPECT_DOUBLE_EQ(A::computeOOBSplitCriterionValuePermuted(t, 0, {0, 1, 2, 3}, {1, 0, 3, 2}), 25);
  EXPECT_DOUBLE_EQ(A::computeOOBSplitCriterionValuePermuted(t, 0, {0, 1, 2, 3}, {0, 2, 1, 3}), 0);
  // One-sided: nothing is explained.
  EXPECT_DOUBLE_EQ(A::computeOOBSplitCriterionValue(t, 0, {0, 2}), 0);
}

TEST_F(NodeTest, RandomTreeScoreSkipsEmptyNodes) {
  build({{1, 3, 5, 7}, {1, 2, 3, 4}});
  TreeRegression& t = treeOnAllRows();
  EXPECT_EQ(A::evaluateRandomTree(t, {}), 0);
  // Leaves [0, 2), [2, 2) and [2, 4): sums 4 and 12 over 2 samples each.
  A::setRandomNodes(t, {0, 2, 2}, {2, 2, 4});
  EXPECT_DOUBLE_EQ(A::evaluateRandomTree(t, {0, 1, 2}), (16.0 / 2 + 144.0 / 2) / 4);
  EXPECT_EQ(A::evaluateRandomTree(t, {1}), 0);
}

}  // namespace
}  // namespace quillmoor
