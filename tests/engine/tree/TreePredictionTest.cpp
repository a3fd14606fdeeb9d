// The prediction walk over thresholds and level masks, for new rows and out
// of bag.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "sampling.h"
#include "TreeTestAccess.h"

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

}  // namespace
}  // namespace quillmoor
