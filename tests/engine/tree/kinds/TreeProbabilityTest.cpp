// The probability tree: terminal class frequencies.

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

TEST(ProbabilityTreeTerminal, FrequenciesAreUnweightedShares) {
  // Classes 0, 0, 2 of three; class weights play no part.
  for (const std::vector<double>& weights : {std::vector<double>{1, 1, 1}, std::vector<double>{0.1, 7, 3}}) {
    ClassData fixture({{10, 20, 30, 10}, {1, 2, 3, 4}});
    fixture.class_weights = weights;
    auto tree = fixture.makeTree<ProbabilityTree>();
    // Sample 1, the only one of class 1, is left out, so the node holds responses 10, 10 and 30.
    tree->setSingleNode({0, 3, 2});
    tree->addToTerminalNodes(0);
    const auto& frequencies = tree->getTerminalClassCounts()[0];
    // The vector has a slot for each class of the data, not just those in the node, so a classID
    // can index it directly.
    ASSERT_EQ(frequencies.size(), 3u);
    // With weights 0.1, 7, 3 a weighted share would be 0.2 / 3.2 = 0.0625 instead.
    EXPECT_DOUBLE_EQ(frequencies[0], 2.0 / 3);
    EXPECT_EQ(frequencies[1], 0.0);
    EXPECT_DOUBLE_EQ(frequencies[2], 1.0 / 3);
  }
}

TEST(ClassTreeGrowth, ProbabilityTreeKeepsFrequenciesAtTerminalNodesOnly) {
  ClassData fixture({{1, 1, 2, 2, 1, 3, 3, 2, 1, 3, 2, 2, 1, 3, 1, 2, 3, 3, 1, 2},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}});
  fixture.setup.mtry = 1;
  fixture.setup.min_node_size = 3;
  fixture.setup.min_node_size_root = 3;
  ProbabilityTree tree(&fixture.class_values, &fixture.sample_classIDs, &fixture.class_sampleIDs,
      &fixture.class_weights);
  // Must follow the changes to setup and precede grow, which runs with the configured values.
  fixture.setup.configure(tree);
  tree.grow(nullptr);

  const auto& frequencies = tree.getTerminalClassCounts();
  const uint64_t num_nodes = tree.getSplitValues().size();
  ASSERT_EQ(frequencies.size(), num_nodes);
  // A lone root would be terminal and leave the inner-node branch below untested.
  ASSERT_GT(num_nodes, 1u);
  for (uint64_t node = 0; node < num_nodes; ++node) {
    // Node 0 is the root and nobody's child, so a child ID of 0 can mean no child.
    const bool terminal = tree.getChildNodeIDs()[0][node] == 0 && tree.getChildNodeIDs()[1][node] == 0;
    if (!terminal) {
      EXPECT_TRUE(frequencies[node].empty()) << node;
      continue;
    }
    ASSERT_EQ(frequencies[node].size(), 3u) << node;
    // Shares such as 1/3 are rounded, so their sum may miss 1 by a few ulps.
    EXPECT_NEAR(std::accumulate(frequencies[node].begin(), frequencies[node].end(), 0.0), 1.0, 1e-12) << node;
    EXPECT_EQ(tree.getSplitValues()[node], 0.0) << node;
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
