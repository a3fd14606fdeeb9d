// Probability forest: mean frequencies, prediction shapes, refusals of
// saved frequencies, the out-of-bag error, grow / reload.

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

// Probability trees with a single node holding the given frequencies.
Predictions predictFrequencies(const std::vector<std::vector<double>>& frequencies,
    const TestForestSettings& settings) {
  // The number of frequency vectors sets the number of trees, so callers pass settings made for
  // that same number. The zeros fill the saved split values, one per tree.
  SingleNodeTrees hand(std::vector<double>(frequencies.size(), 0.0));
  std::vector<std::vector<std::vector<double>>> counts;
  for (const auto& f : frequencies) {
    // The nesting is tree, node, class: a tree of one node has a list with a single entry, so
    // {0.5, 0.5} is stored as {{0.5, 0.5}}.
    counts.push_back({f});
  }
  ProbabilityForest forest;
  configure(forest, threeRows(), settings);
  // Frequencies follow the order of the class values {1, 2}: the first entry belongs to class 1,
  // the second to class 2.
  forest.loadForest(1, frequencies.size(), hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, counts,
      hand.is_ordered);
  forest.setWorkers(2);
  forest.run(false);
  // Prediction must leave the loaded frequencies exactly as they were handed over.
  EXPECT_EQ(forest.getTerminalClassCounts(), counts);
  return forest.getPredictions();
}

// Class 1 gets (0.5 + 1) / 2 = 0.75 and class 2 (0.5 + 0) / 2 = 0.25. All three rows end in the
// root, so they share the result. These fractions are exact in binary, which lets EXPECT_EQ
// compare them.
TEST(ProbabilityPredict, MeanFrequenciesPerSample) {
  const Predictions predictions = predictFrequencies({{0.5, 0.5}, {1, 0}}, predictionSettings(2));
  EXPECT_EQ(predictions, (Predictions{{{0.75, 0.25}, {0.75, 0.25}, {0.75, 0.25}}}));
}

TEST(ProbabilityPredict, PerTreeShapeHasTheSampleFirst) {
  TestForestSettings settings = predictionSettings(4);
  settings.predict_per_tree = true;
  const std::vector<std::vector<double>> frequencies = {{0.1, 0.9}, {0.2, 0.8}, {0.3, 0.7}, {0.4, 0.6}};
  const Predictions predictions = predictFrequencies(frequencies, settings);
  ASSERT_EQ(predictions.size(), 3u);
  // The order is sample, class, tree: sample[0] lists the share of class 1 in trees 0 to 3, not
  // the pair of one tree.
  for (const auto& sample : predictions) {
    ASSERT_EQ(sample.size(), 2u);
    EXPECT_EQ(sample[0], (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(sample[1], (std::vector<double>{0.9, 0.8, 0.7, 0.6}));
  }

  // Node IDs have no class dimension: one outer entry holds three samples with four IDs, all 0
  // because each tree is just its root.
  settings.predict_per_tree = false;
  settings.prediction_type = PREDICTION_TERMINALNODES;
  const Predictions node_ids = {std::vector<std::vector<double>>(3, {0, 0, 0, 0})};
  EXPECT_EQ(predictFrequencies(frequencies, settings), node_ids);
}

TEST(ProbabilityLoad, FrequenciesOfTheWrongShapeAreRefused) {
  SingleNodeTrees hand({0, 0});
  ProbabilityForest forest;
  configure(forest, threeRows(), predictionSettings(2));
  // Two trees are announced but frequencies come for one. The same forest object takes all three
  // loads, so a refused load must not change how the next one is judged.
  EXPECT_EQ(errorOf([&] {
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}},
        hand.is_ordered);
  }),
      "Saved forest holds fewer trees than num_trees.");
  // Tree 1 has one node in its other arrays but an empty frequency list.
  EXPECT_EQ(errorOf([&] {
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}, {}},
        hand.is_ordered);
  }),
      "Saved tree 1 has node arrays of different lengths.");
  // The node counts agree here, but the node of tree 1 has one frequency against two class values.
  EXPECT_EQ(errorOf([&] {
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}, {{1}}},
        hand.is_ordered);
  }),
      "Saved tree 1 has terminal class frequencies not one per class.");
}

std::unique_ptr<Tree> probabilityOobTree(ProbabilityForest& forest, const std::vector<double>& frequencies,
    const std::vector<uint64_t>& oob) {
  // The tree is given the addresses of the forest's class values and class IDs, so the forest must
  // outlive it.
  auto tree = std::make_unique<ProbabilityTree>(NodeIDs{{0}, {0}}, std::vector<uint64_t>{0}, std::vector<double>{0},
      &forest.class_values, &forest.sample_classIDs, std::vector<std::vector<double>>{frequencies});
  // The set and its size are separate fields and have to be set together.
  tree->oob_sampleIDs = oob;
  tree->num_samples_oob = oob.size();
  return tree;
}

TEST(OutOfBagError, SquaredMissOfTheTrueClassProbability) {
  // Responses 20, 10, 20: classes 20 (ID 0) and 10 (ID 1). Sample 1 has the
  // out-of-bag mean (0.2, 0.8): (1 - 0.8)^2; samples 0 and 2 are never out
  // of bag.
  ProbabilityForest forest;
  configure(forest, testing::makeData({{0, 1, 2}, {20, 10, 20}}, {"x", "y"}), trainingSettings(2));
  forest.trees.push_back(probabilityOobTree(forest, {0.1, 0.9}, {1}));
  forest.trees.push_back(probabilityOobTree(forest, {0.3, 0.7}, {1}));
  forest.setWorkers(1);
  // Called directly instead of through run(), so the two trees placed by hand are the ones scored.
  forest.computePredictionError();

  // The mean runs over the samples that have an out-of-bag prediction: 0.04 / 1, not 0.04 / 3.
  EXPECT_NEAR(forest.getPredictionError(), 0.04, 1e-12);
  const auto& oob = forest.getPredictions()[0];
  ASSERT_EQ(oob.size(), 3u);
  EXPECT_NEAR(oob[1][0], 0.2, 1e-12);
  EXPECT_NEAR(oob[1][1], 0.8, 1e-12);
  for (uint64_t s : {0u, 2u}) {
    ASSERT_EQ(oob[s].size(), 2u);
    EXPECT_TRUE(std::isnan(oob[s][0]) && std::isnan(oob[s][1])) << s;
  }
}

TEST(GrownProbabilityForest, FrequenciesSumToOneAndReloadFromItsArrays) {
  for (const Variant& variant : variants()) {
    ProbabilityForest grown;
    configure(grown, makeSeparableData(kRows, 2), variant.settings);
    grown.run(true);
    EXPECT_LT(grown.getPredictionError(), 0.05) << variant.name;
    // A row that is out of bag in no tree holds NaN and would fail this check, so the variants
    // need enough trees to leave each row out at least once.
    for (const auto& sample : grown.getPredictions()[0]) {
      ASSERT_EQ(sample.size(), 2u);
      EXPECT_NEAR(sample[0] + sample[1], 1.0, 1e-12) << variant.name;
    }
    // After run(true) the predictions are out-of-bag means; predict() replaces them with means
    // over all trees, which is what a reloaded forest returns.
    grown.predict();
    const Predictions predicted = grown.getPredictions();
    for (const auto& sample : predicted[0]) {
      EXPECT_NEAR(sample[0] + sample[1], 1.0, 1e-12) << variant.name;
    }

    ProbabilityForest loaded;
    configure(loaded, makeSeparableData(kRows, 2), predictionSettings(variant.settings.num_trees));
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getClassValues(), grown.getTerminalClassCounts(), grown.getIsOrderedVariable());
    loaded.run(false);
    EXPECT_EQ(loaded.getPredictions(), predicted) << variant.name;

    // Arrays handed over by move build the same trees.
    ProbabilityForest moved;
    configure(moved, makeSeparableData(kRows, 2), predictionSettings(variant.settings.num_trees));
    // The locals are copies, so moving them away leaves the grown forest intact for the
    // comparisons below.
    auto child_nodeIDs = grown.getChildNodeIDs();
    auto split_varIDs = grown.getSplitVarIDs();
    auto split_values = grown.getSplitValues();
    auto terminal_class_counts = grown.getTerminalClassCounts();
    moved.loadForest(grown.getDependentVarID(), grown.getNumTrees(), std::move(child_nodeIDs), std::move(split_varIDs),
        std::move(split_values), grown.getClassValues(), std::move(terminal_class_counts),
        grown.getIsOrderedVariable());
    EXPECT_EQ(moved.getChildNodeIDs(), grown.getChildNodeIDs()) << variant.name;
    EXPECT_EQ(moved.getTerminalClassCounts(), grown.getTerminalClassCounts()) << variant.name;
    moved.run(false);
    EXPECT_EQ(moved.getPredictions(), predicted) << variant.name;
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
