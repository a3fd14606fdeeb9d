// Classification forest: the vote, prediction shapes, the out-of-bag
// misclassification rate, grow / reload.

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ClassForestTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

// Five single-node trees vote 1, 1, 2, 2, 3 for every row, so classes 1 and 2 tie with two votes
// each and class 3 loses with one. Only the seed and the number of workers vary between calls.
Predictions voteOfFiveTrees(uint32_t seed, uint32_t workers) {
  SingleNodeTrees hand({1, 1, 2, 2, 3});
  ClassificationForest forest;
  configure(forest, threeRows(), predictionSettings(5, seed));
  forest.loadForest(1, 5, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2, 3}, hand.is_ordered);
  forest.setWorkers(workers);
  forest.run(false);
  return forest.getPredictions();
}

TEST(ClassificationVote, TieIsBrokenByTheSeed) {
  std::set<double> winners;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const Predictions predictions = voteOfFiveTrees(seed, 1);
    ASSERT_EQ(predictions.size(), 1u);
    ASSERT_EQ(predictions[0].size(), 1u);
    ASSERT_EQ(predictions[0][0].size(), 3u);
    const double winner = predictions[0][0][0];
    // Class 3 has fewer votes and must not win under any seed.
    EXPECT_TRUE(winner == 1 || winner == 2) << winner;
    // Every sample's tie-break starts from the same generator state.
    EXPECT_EQ(predictions[0][0], std::vector<double>(3, winner));
    // The same seed with two workers must give the same winners, so the tie-break cannot depend on
    // which worker handles a sample.
    EXPECT_EQ(voteOfFiveTrees(seed, 2), predictions) << "seed " << seed;
    winners.insert(winner);
  }
  // Both tied classes must win at least once over the 30 seeds, which rules out a fixed choice
  // such as the first class.
  EXPECT_EQ(winners, (std::set<double>{1, 2}));
}

TEST(ClassificationPredict, PerTreeValuesOrTerminalNodes) {
  // Tree 0: x <= 0.5 ? 1 : 2 (terminal nodes 1, 2); tree 1: always 3.
  const std::vector<NodeIDs> children = {{{1, 0, 0}, {2, 0, 0}}, {{0}, {0}}};
  const std::vector<std::vector<uint64_t>> varIDs = {{0, 0, 0}, {0}};
  // At an inner node the value is the threshold, at a terminal node the class: in tree 0, 0.5
  // splits the root and 1 and 2 are the votes of its children.
  const std::vector<std::vector<double>> values = {{0.5, 1, 2}, {3}};
  struct Case {
    bool per_tree;
    PredictionType type;
    Predictions expected;
  };
  // Expected values are nested as one outer entry, then samples, then trees. Sample 0 goes left in
  // tree 0 and the others go right; tree 1 has only its root, so its terminal node is 0.
  const std::vector<Case> cases = {
      {true, PREDICTION_RESPONSE, {{{1, 3}, {2, 3}, {2, 3}}}},
      {false, PREDICTION_TERMINALNODES, {{{1, 0}, {2, 0}, {2, 0}}}},
  };
  for (const Case& c : cases) {
    TestForestSettings settings = predictionSettings(2);
    settings.predict_per_tree = c.per_tree;
    settings.prediction_type = c.type;
    ClassificationForest forest;
    configure(forest, threeRows(), settings);
    forest.loadForest(1, 2, children, varIDs, values, {1, 2, 3}, {true, true});
    forest.run(false);
    EXPECT_EQ(forest.getPredictions(), c.expected) << c.per_tree;
  }
}

// ---------------------------------------------------------------------------
// Out-of-bag errors on trees with chosen out-of-bag samples

// Single-node trees whose out-of-bag samples are given.
std::unique_ptr<Tree> classificationOobTree(ClassificationForest& forest, double value,
    const std::vector<uint64_t>& oob) {
  // The tree receives pointers to the forest's own class vectors, so the forest must be configured
  // first and must outlive the tree.
  auto tree = std::make_unique<ClassTree>(NodeIDs{{0}, {0}}, std::vector<uint64_t>{0}, std::vector<double>{value},
      &forest.class_values, &forest.sample_classIDs);
  // These trees are never grown, so the out-of-bag list and its count are set by hand and must
  // agree.
  tree->oob_sampleIDs = oob;
  tree->num_samples_oob = oob.size();
  return tree;
}

TEST(OutOfBagError, MisclassificationRateOverSamplesLeftOut) {
  // Responses 1, 1, 2, 5; out-of-bag votes 1, 2, 2 for samples 0 .. 2;
  // sample 3 is in every bootstrap.
  ClassificationForest forest;
  configure(forest, testing::makeData({{0, 1, 2, 3}, {1, 1, 2, 5}}, {"x", "y"}), trainingSettings(2));
  forest.trees.push_back(classificationOobTree(forest, 1, {0}));
  forest.trees.push_back(classificationOobTree(forest, 2, {1, 2}));
  forest.setWorkers(2);
  forest.computePredictionError();

  // Only sample 1 is wrong, with response 1 and vote 2. Sample 3 has no out-of-bag vote and is
  // left out of the denominator, giving 1/3 rather than 1/4.
  EXPECT_DOUBLE_EQ(forest.getPredictionError(), 1.0 / 3);
  const auto& oob = forest.getPredictions()[0][0];
  ASSERT_EQ(oob.size(), 4u);
  // Only the first three entries are compared as a vector, because NaN is unequal to itself and
  // needs its own check.
  EXPECT_EQ(std::vector<double>(oob.begin(), oob.begin() + 3), (std::vector<double>{1, 2, 2}));
  EXPECT_TRUE(std::isnan(oob[3]));
}

TEST(OutOfBagError, KeepsTheVotesPerClassInClassOrder) {
  // Classes 1, 2, 5 in order of appearance. Sample 1 gets one vote for 1 and
  // two for 2; sample 3 is in every bootstrap and gets none; no tree votes 5.
  ClassificationForest forest;
  configure(forest, testing::makeData({{0, 1, 2, 3}, {1, 1, 2, 5}}, {"x", "y"}), trainingSettings(3));
  forest.trees.push_back(classificationOobTree(forest, 1, {0, 1}));
  forest.trees.push_back(classificationOobTree(forest, 2, {1, 2}));
  forest.trees.push_back(classificationOobTree(forest, 2, {1}));
  forest.setWorkers(2);
  // The counts do not exist until the prediction error has been computed.
  EXPECT_TRUE(forest.getOobVoteCounts().empty());
  forest.computePredictionError();

  // Stored class by class, with four samples in each block, so the count for class k and sample i
  // is at 4 * k + i. Sample 1 is found at positions 1, 5 and 9: 1, 2 and 0 votes.
  EXPECT_EQ(forest.getOobVoteCounts(), (std::vector<double>{1, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0}));
  const auto& oob = forest.getPredictions()[0][0];
  EXPECT_EQ(std::vector<double>(oob.begin(), oob.begin() + 3), (std::vector<double>{1, 2, 2}));
}

TEST(GrownClassificationForest, SeparatesOutOfBagAndReloadsFromItsArrays) {
  for (const Variant& variant : variants()) {
    ClassificationForest grown;
    configure(grown, makeSeparableData(kRows, 2), variant.settings);
    grown.run(true);
    EXPECT_EQ(grown.getPredictionError(), 0.0) << variant.name;
    // Until this call the forest holds its out-of-bag predictions. predict replaces them with
    // votes of the whole forest, which is what the reloaded forest can be compared with.
    grown.predict();
    const Predictions predicted = grown.getPredictions();

    TestForestSettings settings = predictionSettings(variant.settings.num_trees);
    ClassificationForest loaded;
    configure(loaded, makeSeparableData(kRows, 2), settings);
    // Only the saved arrays and class values are handed over, so equal predictions show that they
    // are enough to rebuild the classifier.
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getClassValues(), grown.getIsOrderedVariable());
    loaded.run(false);
    EXPECT_EQ(loaded.getPredictions(), predicted) << variant.name;

    // The training rows themselves are classified correctly.
    const auto data = makeSeparableData(kRows, 2);
    for (uint64_t row = 0; row < kRows; ++row) {
      // Column 4 is the response, after the four independent variables.
      EXPECT_EQ(predicted[0][0][row], data->get(row, 4)) << variant.name << " row " << row;
    }
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
