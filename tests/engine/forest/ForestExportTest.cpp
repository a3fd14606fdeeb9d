// Saved-forest export: every array of every tree, in tree order.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestTestSupport.h"

namespace quillmoor {
namespace testing {
namespace {

TEST(ForestExport, EachArrayHoldsEveryTreesOwnInTreeOrder) {
  // Merrow scores and kept in-bag counts, so that no array is empty.
  TestForestRegression forest;
  TestForestSettings settings;
  settings.num_trees = 5;
  settings.keep_inbag_counts = true;
  settings.importance_mode = IMPORTANCE_MERROW;
  settings.prop_best_splits = 0.5;
  configure(forest, makeRegressionData(60, 4), settings);
  forest.run(false);

  const auto child_nodeIDs = forest.getChildNodeIDs();
  const auto split_varIDs = forest.getSplitVarIDs();
  const auto split_values = forest.getSplitValues();
  const auto nodeID_in_root = forest.getNodeIDInRoot();
  const auto inbag_counts = forest.getInbagCounts();
  const auto is_in_best = forest.getIsInBest();
  const auto score_values = forest.getScoreValues();
  for (const uint64_t size : {child_nodeIDs.size(), split_varIDs.size(), split_values.size(), nodeID_in_root.size(),
           inbag_counts.size(), is_in_best.size(), score_values.size()}) {
    EXPECT_EQ(size, 5u);
  }
  for (uint64_t i = 0; i < forest.getNumLoadedTrees(); ++i) {
    const Tree& tree = forest.getTree(i);
    EXPECT_EQ(child_nodeIDs[i], tree.getChildNodeIDs()) << "tree " << i;
    EXPECT_EQ(split_varIDs[i], tree.getSplitVarIDs()) << "tree " << i;
    EXPECT_EQ(split_values[i], tree.getSplitValues()) << "tree " << i;
    EXPECT_EQ(nodeID_in_root[i], tree.getNodeIDInRoot()) << "tree " << i;
    EXPECT_EQ(inbag_counts[i], tree.getInbagCounts()) << "tree " << i;
    EXPECT_EQ(is_in_best[i], tree.getIsInBest()) << "tree " << i;
    EXPECT_EQ(score_values[i], tree.getScoreValues()) << "tree " << i;
    EXPECT_EQ(inbag_counts[i].size(), 60u);
    EXPECT_EQ(is_in_best[i].size(), split_varIDs[i].size());
  }
  // The trees differ, so that an export in another order would show.
  EXPECT_NE(split_values[0], split_values[1]);
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
