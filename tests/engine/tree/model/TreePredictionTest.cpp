// The prediction walk over thresholds and level masks, for new rows and out
// of bag.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

// ---------------------------------------------------------------------------
// Prediction

TEST(TreePrediction, WalksOrderedThresholdsAndLevelMasks) {
  // Node 0: column 1 (ordered) at 1.5; node 2: column 2 (unordered), mask 5.
  std::vector<std::vector<uint64_t>> children = {{1, 0, 3, 0, 0}, {2, 0, 4, 0, 0}};
  std::vector<uint64_t> vars = {1, 0, 2, 0, 0};
  std::vector<double> values = {1.5, 10, 5, 20, 30};
  TreeRegression tree(children, vars, values);
  auto data = makeData({{0, 0, 0, 0, 0, 0, 0}, {1.5, kNaN, 2, 2, 2, 2, 1}, {1, 1, 1, 2, 3, 40, 3}}, 0, {2}, false);
  tree.predict(data.get(), false);
  EXPECT_EQ(tree.getPredictionTerminalNodeIDs(), (std::vector<uint64_t>{1, 4, 4, 3, 4, 3, 1}));

  // The out-of-bag walk visits the tree's out-of-bag samples only.
  EXPECT_EQ(tree.getNumSamplesOob(), 0u);
  tree.predict(data.get(), true);
  EXPECT_TRUE(tree.getPredictionTerminalNodeIDs().empty());
}

TEST(TreePrediction, OutOfBagPredictionFollowsOobOrder) {
  auto data = makeRandomData(60, 2, 15);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  tree->predict(data.get(), false);
  const std::vector<uint64_t> all_rows = tree->getPredictionTerminalNodeIDs();
  tree->predict(data.get(), true);
  ASSERT_EQ(tree->getPredictionTerminalNodeIDs().size(), tree->getNumSamplesOob());
  ASSERT_GT(tree->getNumSamplesOob(), 0u);
  for (uint64_t i = 0; i < tree->getNumSamplesOob(); ++i) {
    EXPECT_EQ(tree->getPredictionTerminalNodeID(i), all_rows[tree->getOobSampleIDs()[i]]);
  }
}

// The terminal node of a row by the routing rule, one node at a time: the
// reference every packed walk must agree with.
uint64_t terminalByRule(const Tree& tree, const Data& data, uint64_t row) {
  const auto& children = tree.getChildNodeIDs();
  uint64_t nodeID = 0;
  while (children[0][nodeID] != 0 || children[1][nodeID] != 0) {
    const uint64_t varID = tree.getSplitVarIDs()[nodeID];
    const bool right = goesRight(data.get(row, varID), tree.getSplitValues()[nodeID], data.isOrderedColumn(varID));
    nodeID = children[right ? 1 : 0][nodeID];
  }
  return nodeID;
}

TEST(PredictionWalk, EveryWayOfWalkingAgreesWithTheRoutingRule) {
  // Trees grown with an unordered and a coarse column, then walked over
  // other rows with NaN and ±0 cells, by one walk that packs tree after tree
  // into the same buffer: a one-node tree between grown ones, and every
  // row count around the lane width, from several first rows. A hand tree
  // on ordered columns only takes the walk without the general route.
  const uint64_t kRows = 157;
  auto training = makeRandomData(300, 4, 3, {3}, 5, {2});
  std::vector<std::unique_ptr<TreeRegression>> trees;
  for (uint32_t seed : {1u, 2u, 3u}) {
    TreeSetup setup;
    setup.setData(training.get(), 0);
    setup.seed = seed;
    setup.min_node_size = 1 + seed;
    trees.push_back(setup.makeRegressionTree());
    trees.back()->grow(nullptr);
    if (seed == 1) {
      trees.push_back(std::make_unique<TreeRegression>(std::vector<std::vector<uint64_t>>{{0}, {0}},
          std::vector<uint64_t>{0}, std::vector<double>{7.5}));
      trees.push_back(
          std::make_unique<TreeRegression>(std::vector<std::vector<uint64_t>>{{1, 3, 0, 0, 0}, {2, 4, 0, 0, 0}},
              std::vector<uint64_t>{1, 2, 0, 0, 0}, std::vector<double>{50, 9, 1, 2, 3}));
    }
  }
  // The grown trees split on the unordered column too.
  uint64_t unordered_splits = 0;
  for (const auto& tree : trees) {
    for (uint64_t nodeID = 0; nodeID < tree->getSplitVarIDs().size(); ++nodeID) {
      const bool inner = tree->getChildNodeIDs()[0][nodeID] != 0;
      unordered_splits += inner && tree->getSplitVarIDs()[nodeID] == 3 ? 1 : 0;
    }
  }
  EXPECT_GT(unordered_splits, 0u);
  auto rows_data = makeRandomData(kRows, 4, 9, {3}, 6, {2});
  std::vector<std::vector<double>> columns(5, std::vector<double>(kRows));
  for (uint64_t c = 0; c < 5; ++c) {
    for (uint64_t r = 0; r < kRows; ++r) {
      columns[c][r] = rows_data->get(r, c);
    }
  }
  for (uint64_t r = 0; r < kRows; r += 7) {
    columns[1][r] = kNaN;
    columns[2][r + 3 < kRows ? r + 3 : r] = r % 2 == 0 ? 0.0 : -0.0;
    columns[3][r + 5 < kRows ? r + 5 : r] = kNaN;
  }
  auto data = makeData(columns, 0, {3}, false);

  // Each tree is walked in its full arrays, then as a copy in the compact
  // layout of a loaded forest, which the walk packs from its links.
  std::vector<std::unique_ptr<Tree>> compact_trees;
  for (const auto& tree : trees) {
    compact_trees.push_back(tree->clone());
    compact_trees.back()->compactNodes(5);
    ASSERT_TRUE(compact_trees.back()->hasCompactNodes());
  }
  PredictionWalk walk(data.get());
  for (uint64_t k = 0; k < 2 * trees.size(); ++k) {
    const Tree& full_tree = *trees[k / 2];
    const Tree* tree = k % 2 == 0 ? &full_tree : compact_trees[k / 2].get();
    walk.pack(*tree);
    std::vector<uint64_t> expected(kRows);
    for (uint64_t r = 0; r < kRows; ++r) {
      expected[r] = terminalByRule(full_tree, *data, r);
    }
    for (uint64_t first : {0u, 1u, 13u}) {
      for (uint64_t count = 0; count + first <= kRows && count <= 40; ++count) {
        const std::vector<uint64_t> want(expected.begin() + first, expected.begin() + first + count);
        std::vector<uint64_t> got(count, 99);
        walk.walkRange(first, count, got.data());
        EXPECT_EQ(got, want) << "range from " << first << ", " << count << " rows";
      }
    }
    // All rows at once, and listed rows in a shuffled order with repeats.
    std::vector<uint64_t> got(kRows);
    walk.walkRange(0, kRows, got.data());
    EXPECT_EQ(got, expected);
    std::vector<uint64_t> rows;
    for (uint64_t r = 0; r < kRows; ++r) {
      rows.push_back((r * 37) % kRows);
      if (r % 10 == 0) {
        rows.push_back(r);
      }
    }
    got.assign(rows.size(), 99);
    walk.walkRows(rows.data(), rows.size(), got.data());
    for (uint64_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(got[i], expected[rows[i]]) << "listed row " << rows[i];
    }
  }
}

TEST(PredictionWalk, CompactNodesKeepEveryNodeOrLeaveTheTreeAsItIs) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> children;
    std::vector<uint64_t> varIDs;
    uint64_t num_cols;
    bool compact;
  };
  const std::vector<Case> cases = {
      {"one leaf", {{0}, {0}}, {0}, 1, true},
      {"pairs, variable in the top bits' reach", {{1, 3, 0, 0, 0}, {2, 4, 0, 0, 0}}, {6, 7, 0, 5, 0}, 8, true},
      {"leaves naming columns", {{1, 0, 0}, {2, 0, 0}}, {2, 1, 2}, 3, true},
      {"children not a pair", {{2, 3, 0, 0, 0}, {1, 4, 0, 0, 0}}, {1, 1, 0, 0, 0}, 2, false},
      {"right child not next to the left", {{1, 0, 0, 0}, {3, 0, 0, 0}}, {1, 0, 0, 0}, 2, false},
      {"variable outside the columns", {{1, 0, 0}, {2, 0, 0}}, {4, 0, 0}, 4, false},
      // 31 bits of variable leave one bit: two node IDs, not three.
      {"node IDs beyond the bits left", {{1, 0, 0}, {2, 0, 0}}, {1, 0, 0}, uint64_t{1} << 31, false},
      {"node IDs within the bits left", {{1, 0, 0}, {2, 0, 0}}, {5, 0, 0}, uint64_t{1} << 30, true},
  };
  for (const auto& c : cases) {
    std::vector<double> values(c.varIDs.size());
    for (uint64_t i = 0; i < values.size(); ++i) {
      values[i] = 0.5 + static_cast<double>(i);
    }
    TreeRegression tree(c.children, c.varIDs, values);
    tree.compactNodes(c.num_cols);
    EXPECT_EQ(tree.hasCompactNodes(), c.compact) << c.name;
    EXPECT_EQ(tree.getSplitValues(), values) << c.name;
    EXPECT_EQ(tree.getChildNodeIDs().empty(), c.compact) << c.name;
    for (uint64_t nodeID = 0; nodeID < c.varIDs.size(); ++nodeID) {
      EXPECT_EQ(tree.splitVarIDOf(nodeID), c.varIDs[nodeID]) << c.name << ", node " << nodeID;
    }
  }
}

}  // namespace
}  // namespace quillmoor
