// Regression forest: prediction shapes and aggregation, out-of-bag error and
// the grow / reload round trip.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

// Loads the three hand-made trees and predicts their own data on the given number of workers. Of
// the base settings, prediction_mode and num_trees are overwritten; the rest, such as the shape of
// the result, is the caller's choice.
std::vector<std::vector<std::vector<double>>> predictHandForest(const TestForestSettings& base, uint32_t workers) {
  HandForest hand;
  TestForestSettings settings = base;
  settings.prediction_mode = true;
  settings.num_trees = 3;
  TestForestRegression forest;
  configure(forest, handForestData(), settings);
  forest.setWorkers(workers);
  forest.loadForest(1, 3, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, hand.is_ordered);
  forest.run(false);
  return forest.getPredictions();
}

TEST(ForestRegressionPredict, MeanOverTreesPerSample) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    auto predictions = predictHandForest(TestForestSettings(), workers);
    // x = 0: (1 + 2 + 6) / 3; x = 1: (1 + 2 + 0) / 3; x = 2: (4 + 2 + 0) / 3; x = 3: (4 + 2 + 10) / 3.
    std::vector<std::vector<std::vector<double>>> expected = {{{3.0, 1.0, 2.0, 16.0 / 3}}};
    // The comparison is exact: the tree values are whole numbers, so their sums carry no rounding,
    // and a single division by 3 gives the same double as 16.0 / 3 whatever the number of workers.
    EXPECT_EQ(predictions, expected) << workers << " workers";
  }
}

// Without averaging, the innermost dimension is the tree: the row for x = 0 reads 1, 2, 6, the
// three terms behind its mean of 3.
TEST(ForestRegressionPredict, PerTreeShapes) {
  TestForestSettings per_tree;
  per_tree.predict_per_tree = true;
  EXPECT_EQ(predictHandForest(per_tree, 2),
      (std::vector<std::vector<std::vector<double>>>{{{1, 2, 6}, {1, 2, 0}, {4, 2, 0}, {4, 2, 10}}}));

  // Same layout with node IDs in place of values. The middle tree is a lone root and gives 0
  // throughout; the last one sends x = 0 to node 1, x = 1 and 2 to node 3, and x = 3 to node 4.
  const std::vector<std::vector<std::vector<double>>> node_ids = {{{1, 0, 1}, {1, 0, 3}, {2, 0, 3}, {2, 0, 4}}};
  // Node IDs cannot be averaged, so predict_per_tree makes no difference to them.
  for (bool keep_per_tree : {false, true}) {
    TestForestSettings terminal_nodes;
    terminal_nodes.prediction_type = PREDICTION_TERMINALNODES;
    terminal_nodes.predict_per_tree = keep_per_tree;
    EXPECT_EQ(predictHandForest(terminal_nodes, 3), node_ids);
  }
}

// A stored tree with a fixed out-of-bag set.
class FixedOobTree : public TreeRegression {
 public:
  // The base constructor takes the saved arrays without any bootstrap; the body then fills in the
  // out-of-bag IDs and their count, which must agree.
  FixedOobTree(const NodeIDs& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<uint64_t>& oob)
      : TreeRegression(child_nodeIDs, split_varIDs, split_values) {
    oob_sampleIDs = oob;
    num_samples_oob = oob.size();
  }
};

// Trees 0 and 1 of the hand forest and a constant 9, with out-of-bag sets
// {0, 2}, {1, 2} and {2}; sample 3 is in the bootstrap of every tree.
void useFixedOobTrees(TestForestRegression& forest, const std::vector<std::vector<uint64_t>>& oob_sets) {
  HandForest hand;
  forest.trees.clear();
  forest.trees.push_back(
      std::make_unique<FixedOobTree>(hand.child_nodeIDs[0], hand.split_varIDs[0], hand.split_values[0], oob_sets[0]));
  // Built from the same arrays as the tree before it, so both give 1 for x = 0 and 1 and 4 for x =
  // 2 and 3; just the out-of-bag sets differ.
  forest.trees.push_back(
      std::make_unique<FixedOobTree>(hand.child_nodeIDs[0], hand.split_varIDs[0], hand.split_values[0], oob_sets[1]));
  // A terminal node keeps its prediction in the split value, so this lone root gives 9 for any
  // row.
  forest.trees.push_back(std::make_unique<FixedOobTree>(NodeIDs{{0}, {0}}, std::vector<uint64_t>{0},
      std::vector<double>{9.0}, oob_sets[2]));
  // The trees were put in place directly, so the count and the split of trees among the workers
  // must be brought in line by hand. Set the number of workers before calling this helper, as the
  // ranges are worked out here.
  forest.num_trees = 3;
  forest.setThreadTreeRanges();
}

TEST(ForestRegressionOob, MeanOfOutOfBagPredictionsAndMeanSquaredError) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    TestForestRegression forest;
    TestForestSettings settings;
    settings.num_trees = 3;
    // The settings are for training, but run() is not called, so nothing is grown and the error
    // comes from the fixed trees alone.
    configure(forest, handForestData(), settings);
    forest.setWorkers(workers);
    useFixedOobTrees(forest, {{0, 2}, {1, 2}, {2}});
    forest.computePredictionError();

    // Sample 0: tree 0 gives 1. Sample 1: tree 1 gives 1. Sample 2: (4 + 4 + 9) / 3.
    const auto& oob = forest.getPredictions()[0][0];
    ASSERT_EQ(oob.size(), 4u);
    EXPECT_EQ(oob[0], 1.0);
    EXPECT_EQ(oob[1], 1.0);
    EXPECT_DOUBLE_EQ(oob[2], 17.0 / 3);
    EXPECT_TRUE(std::isnan(oob[3]));
    // Responses 1, 2, 3: ((1 - 1)^2 + (1 - 2)^2 + (17/3 - 3)^2) / 3; sample 3 does not count.
    EXPECT_DOUBLE_EQ(forest.getPredictionError(), (0.0 + 1.0 + 64.0 / 9) / 3) << workers << " workers";
  }
}

TEST(ForestRegressionOob, NoOutOfBagSampleGivesNaN) {
  TestForestRegression forest;
  TestForestSettings settings;
  settings.num_trees = 3;
  configure(forest, handForestData(), settings);
  // With three empty sets no sample has a prediction, so the error has nothing to average and must
  // be NaN rather than 0, which would read as a perfect fit.
  useFixedOobTrees(forest, {{}, {}, {}});
  forest.computePredictionError();
  EXPECT_TRUE(std::isnan(forest.getPredictionError()));
  for (double prediction : forest.getPredictions()[0][0]) {
    EXPECT_TRUE(std::isnan(prediction));
  }
}

TEST(ForestRegressionLoad, PredictionWithoutLoadedTreesIsRefused) {
  TestForestSettings settings;
  settings.prediction_mode = true;
  // No loadForest() call comes before run(), so prediction mode has no trees to use and has to
  // throw instead of returning empty predictions.
  ForestRegression forest;
  configure(forest, handForestData(), settings);
  EXPECT_THROW(forest.run(false), std::runtime_error);
}

// Mean of the trees' predictions for every row of the forest's own data,
// walked tree by tree.
std::vector<double> treeByTreeMeans(TestForestRegression& forest) {
  uint64_t num_rows = forest.getData()->getNumRows();
  std::vector<double> sums(num_rows, 0.0);
  for (uint64_t i = 0; i < forest.getNumTrees(); ++i) {
    // The flag false asks for all rows, not just the out-of-bag ones, so getTreePrediction() can
    // be read for each row ID.
    forest.trees[i]->predict(forest.getData(), false);
    for (uint64_t s = 0; s < num_rows; ++s) {
      sums[s] += forest.getTreePrediction(i, s);
    }
  }
  // Sums are taken in tree order and divided once at the end. Callers compare the result exactly
  // with the forest's own means, and another order or a multiplication by 1 / n could change the
  // last bit.
  for (double& sum : sums) {
    sum /= static_cast<double>(forest.getNumTrees());
  }
  return sums;
}

TEST(ForestRegressionRoundTrip, GrowOobErrorAndReloadOnOneTwoAndThreeThreads) {
  const uint32_t num_trees = 15;
  for (uint32_t workers : {1u, 2u, 3u}) {
    TestForestRegression grown;
    TestForestSettings settings;
    settings.num_trees = num_trees;
    settings.seed = 11;
    // The counts are needed at the end of this test, where the representative load takes them as
    // input.
    settings.keep_inbag_counts = true;
    configure(grown, makeRegressionData(80, 5), settings);
    grown.setWorkers(workers);
    grown.run(true);

    // The error is the mean squared difference of the out-of-bag means,
    // rebuilt here from whole-data predictions and the out-of-bag sets.
    std::vector<double> sums(80, 0.0);
    std::vector<uint64_t> counts(80, 0);
    for (uint64_t i = 0; i < num_trees; ++i) {
      // This refreshes the predictions held by the tree; the forest's own still hold the
      // out-of-bag means from run(true), which are read below.
      grown.trees[i]->predict(grown.getData(), false);
      for (uint64_t s : grown.getTree(i).getOobSampleIDs()) {
        sums[s] += grown.getTreePrediction(i, s);
        ++counts[s];
      }
    }
    double sum_of_squares = 0;
    uint64_t num_predicted = 0;
    for (uint64_t s = 0; s < 80; ++s) {
      const double oob = grown.getPredictions()[0][0][s];
      // A row in the bootstrap of every tree has no mean; skipping it avoids a division by zero
      // and keeps NaN out of the error.
      if (counts[s] == 0) {
        EXPECT_TRUE(std::isnan(oob));
        continue;
      }
      EXPECT_DOUBLE_EQ(oob, sums[s] / counts[s]);
      // Column 4 holds the response.
      double difference = oob - grown.getData()->get(s, 4);
      sum_of_squares += difference * difference;
      ++num_predicted;
    }
    // With no predicted row the division below would be 0 / 0.
    ASSERT_GT(num_predicted, 0u);
    EXPECT_DOUBLE_EQ(grown.getPredictionError(), sum_of_squares / num_predicted);

    const std::vector<double> expected = treeByTreeMeans(grown);

    // Nine pairings of growing and predicting workers are covered, and each must match the
    // tree-by-tree means to the last bit.
    for (uint32_t load_workers : {1u, 2u, 3u}) {
      TestForestSettings load_settings;
      load_settings.prediction_mode = true;
      load_settings.num_trees = num_trees;
      TestForestRegression loaded;
      // The same arguments rebuild the same rows, so differences could come only from the load or
      // the prediction.
      configure(loaded, makeRegressionData(80, 5), load_settings);
      loaded.setWorkers(load_workers);
      loaded.loadForest(grown.getDependentVarID(), num_trees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
          grown.getSplitValues(), grown.getIsOrderedVariable());
      loaded.run(false);
      EXPECT_EQ(loaded.getPredictions(), (std::vector<std::vector<std::vector<double>>>{{expected}}))
          << "grown on " << workers << ", predicted on " << load_workers << " workers";
    }

    // Arrays handed over by move build the same trees, and predict alike.
    TestForestSettings move_settings;
    move_settings.prediction_mode = true;
    move_settings.num_trees = num_trees;
    TestForestRegression moved;
    configure(moved, makeRegressionData(80, 5), move_settings);
    // Moving from these copies leaves the grown forest whole; it is still compared here and loaded
    // once more below.
    auto child_nodeIDs = grown.getChildNodeIDs();
    auto split_varIDs = grown.getSplitVarIDs();
    auto split_values = grown.getSplitValues();
    moved.loadForest(grown.getDependentVarID(), num_trees, std::move(child_nodeIDs), std::move(split_varIDs),
        std::move(split_values), grown.getIsOrderedVariable());
    // The structure is checked before run(), so a fault in the load shows up apart from one in the
    // prediction.
    EXPECT_EQ(moved.getChildNodeIDs(), grown.getChildNodeIDs());
    EXPECT_EQ(moved.getSplitVarIDs(), grown.getSplitVarIDs());
    EXPECT_EQ(moved.getSplitValues(), grown.getSplitValues());
    moved.run(false);
    EXPECT_EQ(moved.getPredictions(), (std::vector<std::vector<std::vector<double>>>{{expected}}));

    // The representative load keeps the root bookkeeping and predicts alike.
    TestForestSettings repr_settings;
    // The setting repr_tree_mode is left alone, so run(false) predicts with all 15 trees instead
    // of picking representative ones.
    repr_settings.prediction_mode = true;
    repr_settings.num_trees = num_trees;
    TestForestRegression repr;
    configure(repr, makeRegressionData(80, 5), repr_settings);
    repr.loadForestRepr(grown.getDependentVarID(), num_trees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
    EXPECT_EQ(repr.getNodeIDInRoot(), grown.getNodeIDInRoot());
    EXPECT_EQ(repr.getInbagCounts(), grown.getInbagCounts());
    repr.run(false);
    EXPECT_EQ(repr.getPredictions(), (std::vector<std::vector<std::vector<double>>>{{expected}}));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
