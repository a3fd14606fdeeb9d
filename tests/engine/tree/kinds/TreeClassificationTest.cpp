// The classification tree: the weighted vote, its ties and terminal values.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/ClassTreeTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

// ---------------------------------------------------------------------------
// Terminal nodes

TEST(ClassTreeVote, WeightedMajorityAndWeightZeroClasses) {
  // Responses 10 (class 0), 20 (class 1), 30 (class 2).
  struct Case {
    std::vector<uint64_t> samples;
    std::vector<double> weights;
    double winner;
  };
  const std::vector<Case> cases = {
      {{0, 1, 3}, {1, 3, 1}, 20},     // 2 votes of weight 1 against 1 of weight 3
      {{0, 1, 2, 3}, {0, 1, 1}, 20},  // class 0 has most samples but weight 0
      {{0, 1, 2, 3}, {0, 0, 1}, 10},  // every class of the node has weight 0: plain counts
      {{3, 3, 2}, {0, 0, 1}, 20},     // the weighted class 2 is not in the node
  };
  for (const Case& c : cases) {
    ClassData fixture({{10, 10, 10, 20, 30}, {1, 2, 3, 4, 5}});
    fixture.class_weights = c.weights;
    auto tree = fixture.makeTree<ClassTree>();
    tree->setSingleNode(c.samples);
    EXPECT_EQ(tree->estimate(0), c.winner) << c.samples.size() << " samples";
  }
}

TEST(ClassTreeVote, TieIsDrawnFromACopyOfTheGenerator) {
  std::set<double> winners;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    ClassData fixture({{10, 20}, {1, 2}});
    fixture.setup.seed = seed;
    auto tree = fixture.makeTreeOnAllRows<ClassTree>();
    const std::mt19937_64 before = tree->rng;
    const double winner = tree->estimate(0);
    EXPECT_TRUE(tree->rng == before) << "the vote advanced the generator";
    EXPECT_EQ(tree->estimate(0), winner) << "seed " << seed;
    winners.insert(winner);
  }
  EXPECT_EQ(winners, (std::set<double>{10, 20}));
}

TEST(ClassTreeVote, EmptyNodeIsAnError) {
  ClassData fixture({{10, 20}, {1, 2}});
  auto tree = fixture.makeTree<ClassTree>();
  tree->setSingleNode({});
  try {
    tree->estimate(0);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Error: Empty node.");
  }
}

TEST(ClassTreeTerminal, PureNodeKeepsItsResponseWithoutAVote) {
  ClassData fixture({{10, 20, 20, 20, 20}, {1, 2, 3, 4, 5}});
  fixture.class_weights = {5, 0};  // a vote would pick class 0
  fixture.setup.min_node_size = 1;
  auto tree = fixture.makeTree<ClassTree>();
  tree->setSingleNode({1, 2, 3, 4});
  std::vector<uint64_t> candidates = {1};
  EXPECT_TRUE(tree->splitNodeInternal(0, candidates));
  EXPECT_EQ(tree->split_values[0], 20.0);

  auto probability = fixture.makeTree<ProbabilityTree>();
  probability->setSingleNode({1, 2, 3, 4});
  EXPECT_TRUE(probability->splitNodeInternal(0, candidates));
  EXPECT_EQ(probability->getTerminalClassCounts()[0], (std::vector<double>{0, 1}));
  EXPECT_EQ(probability->split_values[0], 0.0);
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
