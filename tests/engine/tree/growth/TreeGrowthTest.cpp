// Growth of the full tree: copied root splits, depth limits, the search
// below the root, reproducibility, growth and prediction agreeing.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

TEST(TreeGrowth, NodeCandidatesAreTheDrawsOfTheSkipRule) {
  // Node after node, the candidates (from the pool the tree lists once)
  // and the generator's state are those of drawing from the range with its
  // no-split columns skipped each time: partial Fisher-Yates (mtry at least
  // a tenth of the columns) and rejection draws (fewer), with the response
  // first, in the middle and last, and with a forced variable.
  struct Case {
    uint64_t num_cols;
    uint64_t response;
    uint32_t mtry;
    std::vector<uint64_t> always_split;
  };
  const Case cases[] = {{11, 0, 3, {}}, {11, 5, 10, {}}, {11, 10, 1, {}}, {40, 3, 2, {}}, {40, 39, 4, {}},
      {11, 0, 3, {4}}};
  for (const Case& c : cases) {
    std::vector<std::vector<double>> columns(c.num_cols, std::vector<double>(8));
    for (uint64_t col = 0; col < c.num_cols; ++col) {
      for (uint64_t r = 0; r < 8; ++r) {
        columns[col][r] = static_cast<double>((r * (col + 3)) % 5);
      }
    }
    auto data = makeData(columns, c.response);
    TreeSetup setup;
    setup.setData(data.get(), c.response);
    setup.mtry = c.mtry;
    setup.always_split_varIDs = c.always_split;
    auto tree = setup.makeRegressionTree();
    std::mt19937_64 reference = TreeTestAccess::rng(*tree);
    std::vector<uint64_t> skip = {c.response};
    skip.insert(skip.end(), c.always_split.begin(), c.always_split.end());
    std::sort(skip.begin(), skip.end());
    for (int node = 0; node < 50; ++node) {
      std::vector<uint64_t> expected;
      drawWithoutReplacementSkip(expected, reference, c.num_cols, skip, c.mtry);
      expected.insert(expected.end(), c.always_split.begin(), c.always_split.end());
      ASSERT_EQ(TreeTestAccess::drawCandidates(*tree), expected) << c.num_cols << " " << c.mtry << " " << node;
      ASSERT_EQ(TreeTestAccess::rng(*tree), reference);
    }
  }
}

TEST(TreeGrowth, PartitionLeavesTheOrderOfTheSwapRule) {
  // Nodes of 0 .. 40 samples (small ones go by the rule itself, larger ones
  // by the marks' kernels) inside a longer order, repeats, ties at the split
  // value, nothing or everything going right: the rows as the one-at-a-time
  // rule leaves them, the responses moved with their rows, the rest intact.
  std::mt19937_64 gen(8);
  const uint64_t num_rows = 60;
  std::vector<double> y(num_rows), x(num_rows);
  for (uint64_t r = 0; r < num_rows; ++r) {
    y[r] = static_cast<double>(r) + 0.5;
    x[r] = static_cast<double>(gen() % 7);
  }
  RegressionNodeFixture fixture;
  fixture.build({y, x});
  for (uint64_t size = 0; size <= 40; ++size) {
    for (double split_value : {-1.0, 2.0, 3.5, 6.0}) {
      std::vector<uint64_t> samples;
      for (uint64_t i = 0; i < size + 9; ++i) {
        samples.push_back(gen() % num_rows);
      }
      TreeRegression& t = fixture.tree(samples);
      const uint64_t start = 4;
      const uint64_t end = start + size;
      std::vector<uint64_t> expected = samples;
      uint64_t boundary = end;
      for (uint64_t pos = start; pos < boundary;) {
        if (x[expected[pos]] > split_value) {
          std::swap(expected[pos], expected[--boundary]);
        } else {
          ++pos;
        }
      }
      std::vector<uint32_t> rows;
      std::vector<double> responses;
      SCOPED_TRACE(testing::Message() << "size " << size << " split " << split_value);
      ASSERT_EQ(TreeTestAccess::partition(t, start, end, 1, split_value, rows, responses), boundary);
      ASSERT_EQ(std::vector<uint64_t>(rows.begin(), rows.end()), expected);
      for (uint64_t pos = 0; pos < rows.size(); ++pos) {
        ASSERT_EQ(responses[pos], y[rows[pos]]);
      }
    }
  }
}

TEST(TreeGrowth, FullTreeRespectsMaxDepthBelowTheRoot) {
  auto data = makeRandomData(300, 3, 8);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.max_depth = 4;
  setup.min_node_size = 1;
  setup.max_depth_root = 2;
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  std::vector<uint32_t> depths = nodeDepths(tree->getChildNodeIDs());
  EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), 4u);
}

// Raises the tree's stop flag at its first searched node, as the forest does
// when the user interrupts.
class StoppedAtFirstSearch : public TreeRegression {
 public:
  std::atomic<bool> stop{false};
  uint64_t searched = 0;

 protected:
  bool splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) override {
    ++searched;
    stop = true;
    return TreeRegression::splitNodeInternal(nodeID, candidate_varIDs);
  }
};

TEST(TreeGrowth, StopFlagEndsTheFullTreeBetweenNodes) {
  auto data = makeRandomData(300, 3, 8);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.min_node_size = 1;
  setup.max_depth_root = 1;
  StoppedAtFirstSearch tree;
  setup.configure(tree);
  tree.setStopFlag(&tree.stop);
  tree.grow(nullptr);
  // The root's one split is copied, its first child searched; then growth
  // stops: the second child is never searched.
  EXPECT_EQ(tree.searched, 1u);
  EXPECT_LE(tree.getSplitVarIDs().size(), 5u);
  // The searched node's split value, written when growth ends, is there
  // although growth stopped early.
  const std::vector<double>& values = tree.getSplitValues();
  for (uint64_t node = 0; node < values.size(); ++node) {
    if (tree.getChildNodeIDs()[0][node] != 0) {
      EXPECT_FALSE(std::isnan(values[node])) << "node " << node;
    }
  }
}

TEST(TreeGrowth, CopiedRootSplitsIgnoreMinNodeSize) {
  auto data = makeRandomData(200, 3, 9);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.min_node_size = 1000;  // no node of the full tree may split by search
  setup.min_node_size_root = 2;
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);

  const auto& root_children = A::rootChildNodeIDs(*tree);
  ASSERT_GE(root_children[0].size(), 7u);
  // The full tree is exactly the root: same shape, variables and values.
  EXPECT_EQ(tree->getChildNodeIDs(), root_children);
  const std::vector<uint64_t>& in_root = tree->getNodeIDInRoot();
  for (uint64_t node = 0; node < in_root.size(); ++node) {
    EXPECT_EQ(in_root[node], node);
    if (root_children[0][node] != 0) {
      EXPECT_EQ(tree->getSplitVarIDs()[node], A::rootSplitVarIDs(*tree)[node]);
      EXPECT_EQ(tree->getSplitValues()[node], A::rootSplitValues(*tree)[node]);
    }
  }
  std::vector<uint64_t> counts(4, 0);
  tree->countVariables(counts);
  const uint64_t num_inner = root_children[0].size() / 2;
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], num_inner);
  EXPECT_EQ(counts[0], 0u);
  expectConsistentTree(*tree, *data);
}

TEST(TreeGrowth, RootWithoutSplitLeavesTheFullTreeToTheSearch) {
  // Random trees cannot split a node of 50 samples with min_node_size_root 50.
  auto data = makeRandomData(50, 2, 10);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.min_node_size_root = 50;
  setup.min_node_size = 3;
  for (uint32_t candidates : {5u, 0u}) {
    setup.num_root_candidates = candidates;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    EXPECT_GT(tree->getSplitVarIDs().size(), 1u);
    for (uint64_t in_root : tree->getNodeIDInRoot()) {
      EXPECT_EQ(in_root, 0u);
    }
    std::vector<uint64_t> counts(3, 0);
    tree->countVariables(counts);
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 0, 0}));
    expectConsistentTree(*tree, *data);
  }
}

TEST(TreeGrowth, SameSeedGrowsTheSameTree) {
  auto data = makeRandomData(300, 4, 12, {3, 4});
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_EXTRATREES, SPLITRULE_MAXSTAT}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.split_rule = rule;
    auto first = setup.makeRegressionTree();
    auto second = setup.makeRegressionTree();
    first->grow(nullptr);
    second->grow(nullptr);
    EXPECT_EQ(first->getChildNodeIDs(), second->getChildNodeIDs());
    EXPECT_EQ(first->getSplitVarIDs(), second->getSplitVarIDs());
    EXPECT_EQ(first->getSplitValues(), second->getSplitValues());
    EXPECT_EQ(first->getNodeIDInRoot(), second->getNodeIDInRoot());

    setup.seed = 43;
    auto other = setup.makeRegressionTree();
    other->grow(nullptr);
    EXPECT_NE(first->getSplitValues(), other->getSplitValues());
  }
}

TEST(TreeGrowth, GrowthAndPredictionAgreeOnUnorderedVariables) {
  auto data = makeRandomData(500, 4, 14, {2, 3}, 9);
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_EXTRATREES, SPLITRULE_MAXSTAT}) {
    for (bool low_memory : {false, true}) {
      TreeSetup setup;
      setup.setData(data.get(), 0);
      setup.split_rule = rule;
      setup.low_memory_splitting = low_memory;
      setup.extratrees_num_splits = 3;
      setup.min_node_size = 2;
      setup.mtry = 3;
      auto tree = setup.makeRegressionTree();
      tree->grow(nullptr);
      SCOPED_TRACE(testing::Message() << "rule " << rule << " low memory " << low_memory);
      // Both the random trees and the search split on the unordered columns.
      bool unordered_root_split = false;
      bool unordered_search_split = false;
      for (uint64_t node = 0; node < tree->getSplitVarIDs().size(); ++node) {
        if (tree->getChildNodeIDs()[0][node] != 0 && !data->isOrderedColumn(tree->getSplitVarIDs()[node])) {
          bool copied = tree->getNodeIDInRoot()[tree->getChildNodeIDs()[0][node]] != 0;
          (copied ? unordered_root_split : unordered_search_split) = true;
        }
      }
      EXPECT_TRUE(unordered_root_split);
      EXPECT_TRUE(unordered_search_split);
      expectConsistentTree(*tree, *data);
    }
  }
}

}  // namespace
}  // namespace quillmoor
