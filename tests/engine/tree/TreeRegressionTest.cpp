// The regression tree: stopping rules, the split searches on small
// hand-checked nodes, and the split criteria.

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "TreeTestAccess.h"
#include "sampling.h"
#include "statistics.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;
using Search = TreeTestAccess::Search;

// A configured regression tree whose node 0 holds the listed samples.
class NodeTest : public ::testing::Test, protected RegressionNodeFixture {};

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
      {{0, 1, 2}, 3, {1}, 2.0},    // node size at the minimum: mean
      {{3, 4, 5}, 1, {1}, 6.0},    // pure node: its response
      {{0, 1, 2}, 1, {}, 2.0},     // no candidates: mean
      {{0, 1, 2}, 1, {2}, 2.0},    // only a constant candidate: mean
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
// Ordered searches

TEST_F(NodeTest, SmallAndLargeQAgreeAndPreferTheLowerOfEqualSplits) {
  // Splits after 1 and after 3 both give 4/3; the one after 1 is met first.
  build({{0, 1, 1, 0}, {1, 2, 3, 4}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    double value = A::searchValue(treeOnAllRows(), search, 1, varID, decrease);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(varID, 1u);
    EXPECT_DOUBLE_EQ(decrease, 4.0 / 3);
  }
}

TEST_F(NodeTest, LargeQSkipsValuesAbsentFromTheNode) {
  // Data-wide values 1 .. 6; the node holds 1, 4 and 6 only.
  build({{0, 5, 5, 9, 5, 9}, {1, 2, 3, 4, 5, 6}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    EXPECT_EQ(A::searchValue(tree({0, 3, 5}), search, 1, varID, decrease), 2.5);
  }
}

TEST_F(NodeTest, EarlierCandidateWinsOnEqualDecrease) {
  build({{0, 0, 5, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}});
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {2, 1}));
  EXPECT_EQ(A::splitVarID(*current, 0), 2u);
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1, 2}));
  EXPECT_EQ(A::splitVarID(*current, 0), 1u);
  EXPECT_EQ(A::splitValue(*current, 0), 2.5);
}

TEST_F(NodeTest, MidpointRoundingToTheUpperValueFallsBackToTheLower) {
  const double lower = std::nextafter(1.0, 2.0);
  const double upper = std::nextafter(lower, 2.0);
  ASSERT_EQ((lower + upper) / 2, upper);
  build({{0, 1}, {lower, upper}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    double value = A::searchValue(treeOnAllRows(), search, 1, varID, decrease);
    EXPECT_EQ(value, lower);
    EXPECT_FALSE(goesRight(lower, value, true));
    EXPECT_TRUE(goesRight(upper, value, true));
  }
}

TEST_F(NodeTest, QOfExactlyTwoPercentSelectsTheLargeQSearch) {
  // Column 1 holds 0 .. K-1. After sorting, one node value is overwritten:
  // the large-q search still reads the old value through the index, the
  // small-q search reads the new one, so the split value shows which ran.
  for (uint64_t num_unique : {100u, 101u}) {
    std::vector<double> y(num_unique), x(num_unique);
    for (uint64_t i = 0; i < num_unique; ++i) {
      y[i] = static_cast<double>(i);
      x[i] = static_cast<double>(i);
    }
    build({y, x});
    bool error = false;
    data->set(1, 1, 50.0, error);
    TreeRegression& t = tree({0, 1});  // q = 2 / K
    EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
    EXPECT_EQ(A::splitValue(t, 0), num_unique == 100 ? 0.5 : 25.0) << "K = " << num_unique;
  }
}

// ---------------------------------------------------------------------------
// Unordered searches

TEST_F(NodeTest, UnorderedSearchMeetsEveryPartitionOnce) {
  // Levels 2, 3 and 5; the candidates send {2}, {3} and {2, 3} right.
  struct Case {
    std::vector<double> y;
    double mask;
  };
  const Case cases[] = {
      {{10, 0, 0}, 2},   // level 2: bit 1
      {{0, 10, 0}, 4},   // level 3: bit 2
      {{0, 0, 10}, 6},   // level 5 stays left; 2 and 3 go right
  };
  for (const Case& c : cases) {
    build({c.y, {2, 3, 5}}, {1});
    uint64_t varID;
    double decrease;
    EXPECT_EQ(A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease), c.mask);
    EXPECT_DOUBLE_EQ(decrease, 100);
  }
  // Two levels: one candidate, the lower level right.
  build({{0, 1, 1}, {4, 7, 7}}, {1});
  uint64_t varID;
  double decrease;
  EXPECT_EQ(A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease), 8);
}

TEST_F(NodeTest, UnorderedSearchSkipsMasksADoubleCannotHold) {
  // Levels 1, 60, 61: the best partition sends {1, 60} right, bits 0 and
  // 59, which a double cannot hold; the best exact mask is {1}.
  build({{10, 10, 0}, {1, 60, 61}}, {1});
  uint64_t varID;
  double decrease;
  double mask = A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease);
  EXPECT_EQ(mask, 1);
  EXPECT_DOUBLE_EQ(decrease, 150);
}

// ---------------------------------------------------------------------------
// Randomised searches

TEST_F(NodeTest, ExtraTreesSplitsAtTheDrawnCandidate) {
  build({{0, 1, 2, 3, 4}, {10, 12, 14, 16, 20}, {3, 3, 3, 3, 3}});
  setup.split_rule = SPLITRULE_EXTRATREES;
  setup.extratrees_num_splits = 1;
  TreeRegression& t = treeOnAllRows();
  std::mt19937_64 expected_rng = A::rng(t);
  const double expected = drawUniformUnit(expected_rng) * (20 - 10) + 10;
  EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
  EXPECT_EQ(A::splitValue(t, 0), expected);
  EXPECT_EQ(A::rng(t), expected_rng);

  // A constant variable draws nothing.
  TreeRegression& constant = treeOnAllRows();
  std::mt19937_64 before = A::rng(constant);
  EXPECT_TRUE(A::splitNodeInternal(constant, 0, {2}));
  EXPECT_EQ(A::rng(constant), before);
}

TEST_F(NodeTest, ExtraTreesUnorderedDrawsSubsetsOfTheLevelCodes) {
  // Levels 2 and 5 (codes 1, 3 and 4 never occur): the only subsets are {2}
  // and {5}, masks 2 and 16, whatever the positions of the levels.
  build({{0, 0, 10, 10}, {2, 2, 5, 5}}, {1});
  setup.split_rule = SPLITRULE_EXTRATREES;
  setup.extratrees_num_splits = 1;
  std::set<double> masks;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    setup.seed = seed;
    TreeRegression& t = treeOnAllRows();
    EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
    masks.insert(A::splitValue(t, 0));
  }
  EXPECT_EQ(masks, (std::set<double>{2, 16}));
}

// ---------------------------------------------------------------------------
// Maximally selected rank statistics

class MaxstatTest : public NodeTest {
 protected:
  void SetUp() override {
    std::vector<double> y, x;
    for (int i = 0; i < 20; ++i) {
      x.push_back(i);
      y.push_back(i < 10 ? i % 4 : 3 + i % 5);
    }
    build({y, x});
    setup.split_rule = SPLITRULE_MAXSTAT;

    // The p-value of the only candidate, computed as the search does.
    std::vector<double> ranks = rank(y);
    std::vector<uint64_t> indices = order(x, false);
    double statistic;
    maxstat(ranks, x, indices, statistic, split_value, 0.1, 0.9);
    p_value = std::min(maxstatPValueLau92(statistic, 0.1, 0.9),
        maxstatPValueLau94(statistic, 0.1, 0.9, 20, numSamplesLeftOfCutpoint(x, indices)));
  }

  double p_value = 0;
  double split_value = 0;
};

TEST_F(MaxstatTest, AdjustedPValueEqualToAlphaStillSplits) {
  ASSERT_GT(p_value, 0);
  ASSERT_LT(p_value, 1);
  setup.maxstat_alpha = p_value;
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
  EXPECT_EQ(A::splitValue(*current, 0), split_value);

  setup.maxstat_alpha = std::nextafter(p_value, 0.0);
  EXPECT_TRUE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
}

TEST_F(NodeTest, MaxstatOnAnUnorderedVariableStoresTheMaskOfItsCut) {
  // Codes 1 .. 4 with the response rising with the code: the cut lies
  // between two codes and the levels above it go right.
  std::vector<double> y, x;
  for (int i = 0; i < 40; ++i) {
    x.push_back(1 + i / 10);
    y.push_back(i / 10 >= 2 ? 100 + i : i);
  }
  build({y, x}, {1});
  setup.split_rule = SPLITRULE_MAXSTAT;
  setup.maxstat_alpha = 1;
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
  EXPECT_EQ(A::splitValue(*current, 0), 12);  // codes 3 and 4: bits 2 and 3
}

// ---------------------------------------------------------------------------
// Criteria

TEST_F(NodeTest, VarianceAndSplitCriterion) {
  build({{1, 3, 5, 7}, {1, 2, 3, 4}});
  TreeRegression& t = treeOnAllRows();
  EXPECT_DOUBLE_EQ(t.computeVariance({0, 1, 2, 3}), 5);   // population variance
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
