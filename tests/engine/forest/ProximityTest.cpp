// Proximities from terminal nodes: a hand-counted forest, the out-of-bag
// pairs, agreement with a pair-by-pair count on random forests for every
// thread count, the nearest rows, and refused inputs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "forest/Proximity.h"

namespace quillmoor {
namespace testing {
namespace {

// Per pair, the trees that count and those placing both rows in one node,
// pair by pair: the definition, slowly.
std::vector<double> pairByPair(uint64_t n, uint64_t trees, const std::vector<uint64_t>& nodes,
    const std::vector<std::vector<bool>>& oob) {
  // Cells are addressed as j * n + i. The count is symmetric in i and j, so both halves of the
  // square are worked out separately and come out equal.
  std::vector<double> result(n * n);
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = 0; j < n; ++j) {
      double same = 0;
      double counted = 0;
      for (uint64_t t = 0; t < trees; ++t) {
        // An empty oob makes every tree count. Otherwise a tree is skipped for the pair unless
        // both rows are flagged in it, which leaves it out of the numerator and the denominator
        // alike.
        if (!oob.empty() && !(oob[t][i] && oob[t][j])) {
          continue;
        }
        counted += 1;
        same += nodes[t * n + i] == nodes[t * n + j] ? 1 : 0;
      }
      // The diagonal is 1 even for a row that is out of bag in no tree. Other pairs without a
      // counted tree become NaN, which keeps "unknown" apart from a true 0.
      result[j * n + i] = i == j ? 1.0 : (counted == 0 ? std::nan("") : same / counted);
    }
  }
  return result;
}

// Nodes lie tree after tree, so row i of tree t is at t * n + i. The flags are indexed by tree
// first, and an empty oob means that no flags are in use.
struct RandomForestNodes {
  uint64_t n;
  uint64_t trees;
  std::vector<uint64_t> nodes;
  std::vector<std::vector<bool>> oob;
};

RandomForestNodes randomNodes(uint64_t n, uint64_t trees, uint64_t nodes_per_tree, bool with_oob, uint32_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_int_distribution<uint64_t> node(1, nodes_per_tree);
  std::bernoulli_distribution out(0.4);
  RandomForestNodes forest{n, trees, std::vector<uint64_t>(n * trees), {}};
  // Nodes are drawn before the flags, so one seed gives the same nodes with and without out-of-bag
  // flags.
  for (auto& value : forest.nodes) {
    value = node(generator);
  }
  if (with_oob) {
    forest.oob.assign(trees, std::vector<bool>(n));
    for (auto& flags : forest.oob) {
      for (uint64_t i = 0; i < n; ++i) {
        flags[i] = out(generator);
      }
    }
  }
  return forest;
}

void expectSameValues(const std::vector<double>& expected, const std::vector<double>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (uint64_t k = 0; k < expected.size(); ++k) {
    // NaN compares unequal even to itself, so an expected NaN needs its own check. A NaN where a
    // number is expected still fails in the other branch.
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(actual[k])) << "at " << k;
    } else {
      EXPECT_DOUBLE_EQ(expected[k], actual[k]) << "at " << k;
    }
  }
}

TEST(ProximityTest, handCountedForestAllPairs) {
  // Tree 1: {0, 1} {2, 3}; tree 2: {0, 1, 2} {3}.
  const std::vector<uint64_t> nodes = {3, 3, 4, 4, 1, 1, 1, 2};
  ProximityCounter counter(4, 2, nodes, {}, 2);
  // No proximity is negative, so a cell that dense() leaves unwritten shows up as -1.
  std::vector<double> result(16, -1.0);
  counter.dense(result.data());
  // Rows 0 and 2 differ in tree 1 (3 and 4) but meet in tree 2 (1 and 1), hence 0.5. Rows 0 and 3
  // meet in neither tree, hence 0.
  const std::vector<double> expected = {1, 1, 0.5, 0, 1, 1, 0.5, 0, 0.5, 0.5, 1, 0.5, 0, 0, 0.5, 1};
  expectSameValues(expected, result);
}

TEST(ProximityTest, outOfBagPairsCountOnlyTreesHavingBothOut) {
  // Rows 0 and 1 share a node in both trees, but only tree 2 has both out of
  // bag; row 3 is never out of bag with row 0.
  const std::vector<uint64_t> nodes = {3, 3, 4, 4, 1, 1, 2, 2};
  // Tree 1 flags rows 0 and 2, tree 2 rows 0, 1 and 3. Rows 1 and 2 thus have no tree in common
  // and must give NaN, while rows 1 and 3 share only tree 2, where nodes 1 and 2 differ.
  const std::vector<std::vector<bool>> oob = {{true, false, true, false}, {true, true, false, true}};
  ProximityCounter counter(4, 2, nodes, oob, 1);
  std::vector<double> result(16);
  counter.dense(result.data());
  EXPECT_DOUBLE_EQ(result[1 * 4 + 0], 1.0);
  EXPECT_DOUBLE_EQ(result[2 * 4 + 0], 0.0);
  EXPECT_DOUBLE_EQ(result[3 * 4 + 1], 0.0);
  EXPECT_TRUE(std::isnan(result[2 * 4 + 1]));
  expectSameValues(pairByPair(4, 2, nodes, oob), result);
}

TEST(ProximityTest, denseAgreesWithPairByPairCountForAnyThreadCount) {
  struct Case {
    uint64_t n, trees, nodes_per_tree;
    bool oob;
  };
  // The edge cases are a single row, where only the diagonal exists and threads outnumber rows,
  // and a single tree, where each proximity is 0 or 1.
  const Case cases[] = {{1, 3, 2, false}, {37, 20, 5, false}, {37, 20, 5, true}, {50, 70, 3, true}, {40, 1, 40, false}};
  for (const Case& c : cases) {
    const RandomForestNodes forest = randomNodes(c.n, c.trees, c.nodes_per_tree, c.oob, 7);
    const std::vector<double> expected = pairByPair(c.n, c.trees, forest.nodes, forest.oob);
    for (uint32_t threads : {1u, 2u, 5u}) {
      SCOPED_TRACE(
          ::testing::Message() << "n " << c.n << ", trees " << c.trees << ", oob " << c.oob << ", threads " << threads);
      ProximityCounter counter(c.n, c.trees, forest.nodes, forest.oob, threads);
      std::vector<double> result(c.n * c.n, -1.0);
      counter.dense(result.data());
      expectSameValues(expected, result);
    }
  }
}

TEST(ProximityTest, nearestRowsAreTheHighestOthersTiesByRowNumber) {
  for (bool oob : {false, true}) {
    const uint64_t n = 30;
    const RandomForestNodes forest = randomNodes(n, 25, 4, oob, 11);
    const std::vector<double> all = pairByPair(n, 25, forest.nodes, forest.oob);
    // Each row has 29 others, so k = 29 can just hold them all and k = 40 must leave unused ranks
    // at the end.
    for (uint64_t k : {1u, 3u, 29u, 40u}) {
      SCOPED_TRACE(::testing::Message() << "oob " << oob << ", k " << k);
      ProximityCounter counter(n, 25, forest.nodes, forest.oob, 2);
      std::vector<uint64_t> index;
      std::vector<double> proximity;
      counter.nearest(k, index, proximity);
      ASSERT_EQ(index.size(), n * k);
      for (uint64_t i = 0; i < n; ++i) {
        // The reference: the others with a positive proximity, by the order.
        std::vector<uint64_t> others;
        for (uint64_t j = 0; j < n; ++j) {
          // NaN > 0 is false, so pairs without a counted tree drop out here too, which also keeps
          // NaN away from the sort's comparison.
          if (j != i && all[j * n + i] > 0) {
            others.push_back(j);
          }
        }
        // Candidates were added by ascending row number, and a stable sort keeps that order among
        // equal proximities.
        std::stable_sort(others.begin(), others.end(),
            [&](uint64_t a, uint64_t b) { return all[a * n + i] > all[b * n + i]; });
        for (uint64_t r = 0; r < k; ++r) {
          if (r < others.size()) {
            EXPECT_EQ(index[r * n + i], others[r]);
            EXPECT_DOUBLE_EQ(proximity[r * n + i], all[others[r] * n + i]);
          } else {
            EXPECT_EQ(index[r * n + i], ProximityCounter::kNoRow);
            EXPECT_TRUE(std::isnan(proximity[r * n + i]));
          }
        }
      }
    }
  }
}

TEST(ProximityTest, refusesInputsOfTheWrongSize) {
  const std::vector<uint64_t> nodes = {1, 1, 2, 2};
  // Four nodes do not fit 3 rows times 1 tree. The next two calls have fitting nodes, but one flag
  // list for two trees, then a second list with one flag for two rows.
  EXPECT_THROW(ProximityCounter(3, 1, nodes, {}, 1), std::invalid_argument);
  EXPECT_THROW(ProximityCounter(2, 2, nodes, {{true, true}}, 1), std::invalid_argument);
  EXPECT_THROW(ProximityCounter(2, 2, nodes, {{true, true}, {true}}, 1), std::invalid_argument);
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
