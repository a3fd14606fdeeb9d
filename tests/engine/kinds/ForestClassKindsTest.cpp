// Classification and probability forests: class bookkeeping and its
// refusals, voting and mean frequencies, prediction shapes, out-of-bag
// errors, errors raised while growing, and grow / reload round trips.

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

#include "KindsTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

using testing::ForestSettings;
using testing::configure;
using Predictions = std::vector<std::vector<std::vector<double>>>;
using NodeIDs = std::vector<std::vector<uint64_t>>;

// The using declarations make these members public, so tests can call single steps such as
// predict() without a full run and hand the class vectors to trees built by hand.
template <typename Kind>
class OpenForest : public TestForest<Kind> {
 public:
  using Kind::class_values;
  using Kind::computePredictionError;
  using Kind::predict;
  using Kind::sample_classIDs;
};
using ClassificationForest = OpenForest<ForestClassification>;
using ProbabilityForest = OpenForest<ForestProbability>;

// Returns the message of a std::runtime_error, or an empty string if the action finishes. An
// exception of an unrelated type passes through and fails the test, so a comparison with a message
// checks the type as well as the text.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Class bookkeeping

TEST(ClassBookkeeping, ClassesInOrderOfFirstAppearance) {
  ForestSettings settings;
  // One fraction per class: the response 2, 1, 2, 3 holds three distinct values.
  settings.sample_fraction = {0.25, 0.25, 0.5};
  ClassificationForest classification;
  configure(classification, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), settings);
  EXPECT_EQ(classification.getClassValues(), (std::vector<double>{2, 1, 3}));
  // Class IDs are positions in the class values {2, 1, 3}, not the values themselves: response 2
  // has ID 0 and response 1 has ID 1. The per-class sample lists below are the inverse of this
  // mapping.
  EXPECT_EQ(classification.getSampleClassIDs(), (std::vector<uint32_t>{0, 1, 0, 2}));
  EXPECT_EQ(classification.getClassSampleIDs(), (std::vector<std::vector<uint64_t>>{{0, 2}, {1}, {3}}));
  EXPECT_EQ(classification.getClassWeights(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(classification.getMinNodeSize(), 1u);
  EXPECT_EQ(classification.getMtry(), 1u);

  ProbabilityForest probability;
  configure(probability, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), settings);
  EXPECT_EQ(probability.getClassValues(), (std::vector<double>{2, 1, 3}));
  // The same settings gave 1 for classification above, so the minimum node size in effect depends
  // on the kind of forest.
  EXPECT_EQ(probability.getMinNodeSize(), 5u);
}

TEST(ClassBookkeeping, PerClassListsOfTheWrongLengthAreRefused) {
  // Three classes.
  const std::vector<std::vector<double>> wrong_lengths = {{0.5, 0.5}, {0.25, 0.25, 0.25, 0.25}};
  for (const std::vector<double>& fractions : wrong_lengths) {
    ForestSettings settings;
    settings.sample_fraction = fractions;
    ClassificationForest forest;
    // The data is built anew in each round because configure() takes it over by move.
    auto data = testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"});
    EXPECT_EQ(errorOf([&] { configure(forest, std::move(data), settings); }),
        "Number of sample_fraction entries not equal to number of classes.");
  }

  ProbabilityForest forest;
  // The classes come from the data, so the forest has to be configured before a weight list can be
  // measured against them.
  configure(forest, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), ForestSettings());
  const std::string refusal = "Number of class weights not equal to number of classes.";
  EXPECT_EQ(errorOf([&] { forest.setClassWeights({1, 2}); }), refusal);
  EXPECT_EQ(errorOf([&] { forest.setClassWeights({1, 2, 3, 4}); }), refusal);
  // A list of the right length is still accepted after the two refusals, on the same forest.
  forest.setClassWeights({1, 2, 3});
  EXPECT_EQ(forest.getClassWeights(), (std::vector<double>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Hand-made forests

// Single-node trees holding the given values.
struct SingleNodeTrees {
  explicit SingleNodeTrees(const std::vector<double>& values) {
    for (double value : values) {
      // The two inner lists are the left and right children by node. Child 0 marks a terminal
      // node, since the root is nobody's child, and the split value of such a node is then its
      // prediction.
      child_nodeIDs.push_back({{0}, {0}});
      split_varIDs.push_back({0});
      split_values.push_back({value});
    }
  }
  std::vector<NodeIDs> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<bool> is_ordered = {true, true};
};

ForestSettings predictionSettings(uint32_t num_trees, uint32_t seed = 42) {
  ForestSettings settings;
  settings.prediction_mode = true;
  settings.num_trees = num_trees;
  settings.seed = seed;
  return settings;
}

std::unique_ptr<Data> threeRows() {
  // The response is column 1, which is why the loads of these hand-made forests pass 1 as the
  // dependent variable.
  return testing::makeData({{0, 1, 2}, {1, 1, 2}}, {"x", "y"});
}

Predictions voteOfFiveTrees(uint32_t seed, uint32_t workers) {
  // Classes 1 and 2 get two votes each and class 3 one, so the winner among the first two depends
  // on the tie-break alone.
  SingleNodeTrees hand({1, 1, 2, 2, 3});
  ClassificationForest forest;
  configure(forest, threeRows(), predictionSettings(5, seed));
  forest.loadForest(1, 5, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2, 3}, hand.is_ordered);
  // setWorkers() also recomputes which trees each worker handles, so it has to come before run().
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
    // Class 3 has a single vote and may not win under any seed.
    EXPECT_TRUE(winner == 1 || winner == 2) << winner;
    // Every sample's tie-break starts from the same generator state.
    EXPECT_EQ(predictions[0][0], std::vector<double>(3, winner));
    // Two workers must give the same winner as one, so the tie-break may depend on the seed but
    // not on how the trees are shared out.
    EXPECT_EQ(voteOfFiveTrees(seed, 2), predictions) << "seed " << seed;
    winners.insert(winner);
  }
  // Both tied classes must win at least once in the 30 seeds. A vote that settled ties by class
  // order would leave only one of them here.
  EXPECT_EQ(winners, (std::set<double>{1, 2}));
}

TEST(ClassificationPredict, PerTreeValuesOrTerminalNodes) {
  // Tree 0: x <= 0.5 ? 1 : 2 (terminal nodes 1, 2); tree 1: always 3.
  const std::vector<NodeIDs> children = {{{1, 0, 0}, {2, 0, 0}}, {{0}, {0}}};
  const std::vector<std::vector<uint64_t>> varIDs = {{0, 0, 0}, {0}};
  // In tree 0 the 0.5 at node 0 is the cut on x, while 1 and 2 are the predictions of nodes 1 and
  // 2. Of the rows x = 0, 1, 2, the first goes left and the other two go right.
  const std::vector<std::vector<double>> values = {{0.5, 1, 2}, {3}};
  struct Case {
    bool per_tree;
    PredictionType type;
    Predictions expected;
  };
  // Both shapes are [0][sample][tree]. Sample 0 gets the values {1, 3} from the two trees and the
  // terminal nodes {1, 0}, as tree 1 has only its root. Terminal nodes come per tree even with
  // predict_per_tree off.
  const std::vector<Case> cases = {
      {true, PREDICTION_RESPONSE, {{{1, 3}, {2, 3}, {2, 3}}}},
      {false, PREDICTION_TERMINALNODES, {{{1, 0}, {2, 0}, {2, 0}}}},
  };
  for (const Case& c : cases) {
    ForestSettings settings = predictionSettings(2);
    settings.predict_per_tree = c.per_tree;
    settings.prediction_type = c.type;
    ClassificationForest forest;
    configure(forest, threeRows(), settings);
    forest.loadForest(1, 2, children, varIDs, values, {1, 2, 3}, {true, true});
    forest.run(false);
    EXPECT_EQ(forest.getPredictions(), c.expected) << c.per_tree;
  }
}

// Probability trees with a single node holding the given frequencies.
Predictions predictFrequencies(const std::vector<std::vector<double>>& frequencies, const ForestSettings& settings) {
  // The split values are zero fillers: the expected predictions follow from the frequencies loaded
  // beside them.
  SingleNodeTrees hand(std::vector<double>(frequencies.size(), 0.0));
  std::vector<std::vector<std::vector<double>>> counts;
  for (const auto& f : frequencies) {
    // Frequencies are nested as [tree][node][class], and each tree has one node, so each list is
    // wrapped once more.
    counts.push_back({f});
  }
  ProbabilityForest forest;
  configure(forest, threeRows(), settings);
  forest.loadForest(1, frequencies.size(), hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, counts,
      hand.is_ordered);
  forest.setWorkers(2);
  forest.run(false);
  // Loading and predicting must hand the frequencies back unchanged, since a saved forest is
  // rebuilt from what this getter returns.
  EXPECT_EQ(forest.getTerminalClassCounts(), counts);
  return forest.getPredictions();
}

TEST(ProbabilityPredict, MeanFrequenciesPerSample) {
  const Predictions predictions = predictFrequencies({{0.5, 0.5}, {1, 0}}, predictionSettings(2));
  // Class 1 gets (0.5 + 1) / 2 = 0.75 and class 2 gets (0.5 + 0) / 2 = 0.25. These are exact in
  // binary, so plain equality works. All rows agree because each tree is a single node.
  EXPECT_EQ(predictions, (Predictions{{{0.75, 0.25}, {0.75, 0.25}, {0.75, 0.25}}}));
}

TEST(ProbabilityPredict, PerTreeShapeHasTheSampleFirst) {
  ForestSettings settings = predictionSettings(4);
  settings.predict_per_tree = true;
  // Three samples, two classes and four trees differ in number, so swapped dimensions would fail
  // the size checks. Each tree has its own frequencies, so trees stored in the wrong order would
  // show as well.
  const std::vector<std::vector<double>> frequencies = {{0.1, 0.9}, {0.2, 0.8}, {0.3, 0.7}, {0.4, 0.6}};
  const Predictions predictions = predictFrequencies(frequencies, settings);
  ASSERT_EQ(predictions.size(), 3u);
  for (const auto& sample : predictions) {
    ASSERT_EQ(sample.size(), 2u);
    EXPECT_EQ(sample[0], (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(sample[1], (std::vector<double>{0.9, 0.8, 0.7, 0.6}));
  }

  settings.predict_per_tree = false;
  settings.prediction_type = PREDICTION_TERMINALNODES;
  // Here the shape is [0][sample][tree] again, without a class level, and each entry is the root's
  // ID 0.
  const Predictions node_ids = {std::vector<std::vector<double>>(3, {0, 0, 0, 0})};
  EXPECT_EQ(predictFrequencies(frequencies, settings), node_ids);
}

TEST(ProbabilityLoad, FrequenciesOfTheWrongShapeAreRefused) {
  SingleNodeTrees hand({0, 0});
  ProbabilityForest forest;
  configure(forest, threeRows(), predictionSettings(2));
  EXPECT_EQ(errorOf([&] {
    // Frequencies for one tree are given where two trees are loaded.
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}},
        hand.is_ordered);
  }), "Saved forest holds fewer trees than num_trees.");
  EXPECT_EQ(errorOf([&] {
    // The second tree has one node but no frequency list for it. Messages count trees from 0, so
    // this is tree 1.
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}, {}},
        hand.is_ordered);
  }), "Saved tree 1 has node arrays of different lengths.");
  EXPECT_EQ(errorOf([&] {
    // The number of nodes fits now, but the list holds one frequency for two classes.
    forest.loadForest(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {{{1, 0}}, {{1}}},
        hand.is_ordered);
  }), "Saved tree 1 has terminal class frequencies not one per class.");
}

// ---------------------------------------------------------------------------
// Out-of-bag errors on trees with chosen out-of-bag samples

// Single-node trees whose out-of-bag samples are given.
std::unique_ptr<Tree> classificationOobTree(ClassificationForest& forest, double value,
    const std::vector<uint64_t>& oob) {
  // The tree is given the addresses of this forest's own class vectors, so it belongs in the trees
  // of the same forest and no other.
  auto tree = std::make_unique<ClassTree>(NodeIDs{{0}, {0}}, std::vector<uint64_t>{0}, std::vector<double>{value},
      &forest.class_values, &forest.sample_classIDs);
  // No bootstrap has run, so the out-of-bag samples and their count are set by hand, and the two
  // have to agree.
  tree->oob_sampleIDs = oob;
  tree->num_samples_oob = oob.size();
  return tree;
}

std::unique_ptr<Tree> probabilityOobTree(ProbabilityForest& forest, const std::vector<double>& frequencies,
    const std::vector<uint64_t>& oob) {
  // The value 0 only fills the node's split value; the frequencies passed last are what this tree
  // predicts for its out-of-bag samples.
  auto tree = std::make_unique<ProbabilityTree>(NodeIDs{{0}, {0}}, std::vector<uint64_t>{0},
      std::vector<double>{0}, &forest.class_values, &forest.sample_classIDs,
      std::vector<std::vector<double>>{frequencies});
  tree->oob_sampleIDs = oob;
  tree->num_samples_oob = oob.size();
  return tree;
}

ForestSettings trainingSettings(uint32_t num_trees) {
  ForestSettings settings;
  settings.num_trees = num_trees;
  return settings;
}

TEST(OutOfBagError, MisclassificationRateOverSamplesLeftOut) {
  // Responses 1, 1, 2, 5; out-of-bag votes 1, 2, 2 for samples 0 .. 2;
  // sample 3 is in every bootstrap.
  ClassificationForest forest;
  configure(forest, testing::makeData({{0, 1, 2, 3}, {1, 1, 2, 5}}, {"x", "y"}), trainingSettings(2));
  // The trees go straight into the forest and the error step is called on its own, so nothing is
  // grown and the out-of-bag sets stay as chosen.
  forest.trees.push_back(classificationOobTree(forest, 1, {0}));
  forest.trees.push_back(classificationOobTree(forest, 2, {1, 2}));
  forest.setWorkers(2);
  forest.computePredictionError();

  // Only sample 1 is missed (vote 2, response 1). Sample 3 has no vote and is left out of the
  // denominator, which makes the rate 1/3 and not 1/4.
  EXPECT_DOUBLE_EQ(forest.getPredictionError(), 1.0 / 3);
  const auto& oob = forest.getPredictions()[0][0];
  ASSERT_EQ(oob.size(), 4u);
  // The NaN of sample 3 would make a comparison of the whole vector fail, so it is checked
  // separately.
  EXPECT_EQ(std::vector<double>(oob.begin(), oob.begin() + 3), (std::vector<double>{1, 2, 2}));
  EXPECT_TRUE(std::isnan(oob[3]));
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
  forest.computePredictionError();

  // Only sample 1 enters the mean. Dividing by all three samples would give about 0.013 instead of
  // 0.04.
  EXPECT_NEAR(forest.getPredictionError(), 0.04, 1e-12);
  const auto& oob = forest.getPredictions()[0];
  ASSERT_EQ(oob.size(), 3u);
  EXPECT_NEAR(oob[1][0], 0.2, 1e-12);
  EXPECT_NEAR(oob[1][1], 0.8, 1e-12);
  for (uint64_t s : {0u, 2u}) {
    // Samples without an out-of-bag tree keep one entry per class, each NaN, so the shape is the
    // same for all samples.
    ASSERT_EQ(oob[s].size(), 2u);
    EXPECT_TRUE(std::isnan(oob[s][0]) && std::isnan(oob[s][1])) << s;
  }
}

// ---------------------------------------------------------------------------
// Errors while growing

// A classification tree whose class-wise bootstrap draws nothing, so that
// its top node is empty.
class TreeWithoutClassWiseBootstrap : public TreeClassification {
 public:
  using TreeClassification::TreeClassification;

 protected:
  void bootstrapClassWise() override {}
};

class ForestOfEmptyTrees : public TestForest<ForestClassification> {
 protected:
  // Replaces the step that supplies new trees, so that run() grows the trees with the empty
  // bootstrap. They get the same class vectors of the forest as usual.
  std::unique_ptr<Tree> createTreeToGrow() override {
    return std::make_unique<TreeWithoutClassWiseBootstrap>(&class_values, &sample_classIDs, &class_sampleIDs,
        &class_weights);
  }
};

TEST(GrowthError, EmptyNodeOnAWorkerReachesTheCaller) {
  ForestSettings settings = trainingSettings(6);
  // One fraction for each of the two classes selects class-wise sampling; with a single overall
  // fraction the overridden bootstrap would not be the one under test.
  settings.sample_fraction = {0.5, 0.5};
  ForestOfEmptyTrees forest;
  configure(forest, makeSeparableData(40, 1), settings);
  forest.setWorkers(3);
  // An exception that leaves a thread's function ends the whole program, so the error has to be
  // carried from the worker to the caller of run(), with its message intact.
  EXPECT_EQ(errorOf([&] { forest.run(true); }), "Error: Empty node.");
}

// ---------------------------------------------------------------------------
// Grown forests

struct Variant {
  // More than a label for failures: expectThreadCountInvariance() picks its variants by this text,
  // so a renamed variant would silently drop out of that test.
  std::string name;
  ForestSettings settings;
};

std::vector<Variant> variants() {
  std::vector<Variant> result;
  // Each variant starts from fresh common settings and applies its own change last, so a change
  // can override them and does not leak into the next variant.
  auto add = [&result](const std::string& name, const std::function<void(ForestSettings&)>& change) {
    ForestSettings settings;
    settings.num_trees = 30;
    // With two noise columns there are four independent variables (x0, c, n0, n1), so mtry takes
    // in all of them and x0 is a candidate at each split.
    settings.mtry = 4;
    settings.seed = 11;
    change(settings);
    result.push_back({name, settings});
  };
  add("standard", [](ForestSettings&) {});
  add("maxstat", [](ForestSettings& s) { s.split_rule = SPLITRULE_MAXSTAT; });
  add("extratrees", [](ForestSettings& s) {
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 5;
  });
  add("low memory", [](ForestSettings& s) { s.low_memory_splitting = true; });
  // Column c holds whole codes from 1 to 4, so it can be read as an unordered factor.
  add("unordered level code", [](ForestSettings& s) { s.unordered_variable_names = {"c"}; });
  add("extratrees unordered", [](ForestSettings& s) {
    s.split_rule = SPLITRULE_EXTRATREES;
    s.unordered_variable_names = {"c"};
  });
  add("per-class fractions", [](ForestSettings& s) { s.sample_fraction = {0.4, 0.4}; });
  add("per-class fractions without replacement", [](ForestSettings& s) {
    s.sample_fraction = {0.3, 0.3};
    s.sample_with_replacement = false;
  });
  return result;
}

// Data made with equal arguments is identical because the generator's seed is fixed. The tests
// rely on this when they build the same rows again for a reloaded forest.
constexpr uint64_t kRows = 150;

template <typename Kind>
void expectSameArrays(const OpenForest<Kind>& a, const OpenForest<Kind>& b, const std::string& label) {
  EXPECT_EQ(a.getChildNodeIDs(), b.getChildNodeIDs()) << label;
  EXPECT_EQ(a.getSplitVarIDs(), b.getSplitVarIDs()) << label;
  EXPECT_EQ(a.getSplitValues(), b.getSplitValues()) << label;
}

TEST(GrownClassificationForest, SeparatesOutOfBagAndReloadsFromItsArrays) {
  for (const Variant& variant : variants()) {
    ClassificationForest grown;
    configure(grown, makeSeparableData(kRows, 2), variant.settings);
    grown.run(true);
    // Exactly zero is expected because x0 leaves a gap between the classes: class 1 stays below
    // 0.4 and class 2 starts at about 0.6.
    EXPECT_EQ(grown.getPredictionError(), 0.0) << variant.name;
    // Until this call getPredictions() holds the out-of-bag predictions of the training run;
    // afterwards it holds those of all trees for the training rows, which is what a reloaded
    // forest can reproduce.
    grown.predict();
    const Predictions predicted = grown.getPredictions();

    // Only the number of trees is carried over. The split rule and the unordered names are not set
    // again: the cuts come with the arrays, and which variables are ordered comes from
    // getIsOrderedVariable().
    ForestSettings settings = predictionSettings(variant.settings.num_trees);
    ClassificationForest loaded;
    configure(loaded, makeSeparableData(kRows, 2), settings);
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getIsOrderedVariable());
    loaded.run(false);
    EXPECT_EQ(loaded.getPredictions(), predicted) << variant.name;

    // The training rows themselves are classified correctly.
    const auto data = makeSeparableData(kRows, 2);
    for (uint64_t row = 0; row < kRows; ++row) {
      // Column 4 is the response, after x0, c, n0 and n1.
      EXPECT_EQ(predicted[0][0][row], data->get(row, 4)) << variant.name << " row " << row;
    }
  }
}

TEST(GrownProbabilityForest, FrequenciesSumToOneAndReloadFromItsArrays) {
  for (const Variant& variant : variants()) {
    ProbabilityForest grown;
    configure(grown, makeSeparableData(kRows, 2), variant.settings);
    grown.run(true);
    // The error is a mean squared miss, not a rate: a sample given 0.8 for its true class adds
    // 0.04. Small deviations are thus allowed, unlike the exact zero asked of classification.
    EXPECT_LT(grown.getPredictionError(), 0.05) << variant.name;
    for (const auto& sample : grown.getPredictions()[0]) {
      ASSERT_EQ(sample.size(), 2u);
      // These are still the out-of-bag frequencies. A NaN would fail the check, so each row must
      // be out of bag in at least one of the 30 trees.
      EXPECT_NEAR(sample[0] + sample[1], 1.0, 1e-12) << variant.name;
    }
    grown.predict();
    const Predictions predicted = grown.getPredictions();
    for (const auto& sample : predicted[0]) {
      EXPECT_NEAR(sample[0] + sample[1], 1.0, 1e-12) << variant.name;
    }

    ProbabilityForest loaded;
    configure(loaded, makeSeparableData(kRows, 2), predictionSettings(variant.settings.num_trees));
    // Unlike a classification forest, this one also needs the terminal class frequencies, as its
    // arrays alone do not hold the predictions.
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getTerminalClassCounts(),
        grown.getIsOrderedVariable());
    loaded.run(false);
    EXPECT_EQ(loaded.getPredictions(), predicted) << variant.name;
  }
}

template <typename Kind>
void expectThreadCountInvariance() {
  for (const Variant& variant : variants()) {
    // One variant with an overall sample fraction and one with class-wise fractions are enough
    // here; the others are skipped.
    if (variant.name != "standard" && variant.name != "per-class fractions") {
      continue;
    }
    OpenForest<Kind> reference;
    configure(reference, makeSeparableData(kRows, 2), variant.settings);
    reference.setWorkers(1);
    reference.run(true);
    for (uint32_t workers : {2u, 3u}) {
      OpenForest<Kind> forest;
      configure(forest, makeSeparableData(kRows, 2), variant.settings);
      forest.setWorkers(workers);
      forest.run(true);
      const std::string label = variant.name + ", " + std::to_string(workers) + " workers";
      expectSameArrays(reference, forest, label);
      // The comparison is exact, so even a last-digit difference from adding up the trees in
      // another order would fail.
      EXPECT_EQ(forest.getPredictions(), reference.getPredictions()) << label;
      EXPECT_EQ(forest.getPredictionError(), reference.getPredictionError()) << label;
    }
  }
}

TEST(GrownForests, SameForestForAnyNumberOfWorkers) {
  expectThreadCountInvariance<ForestClassification>();
  expectThreadCountInvariance<ForestProbability>();
}

template <typename Kind>
std::vector<double> importance(ImportanceMode mode) {
  ForestSettings settings;
  settings.num_trees = 40;
  settings.importance_mode = mode;
  settings.prop_best_splits = 0.5;
  OpenForest<Kind> forest;
  configure(forest, makeSeparableData(kRows, 2), settings);
  forest.setWorkers(2);
  forest.run(false);
  return forest.getVariableImportance();
}

TEST(GrownForests, ImportanceRanksTheSeparatingVariableFirst) {
  // Independent variables x0, c, n0, n1.
  for (ImportanceMode mode : {IMPORTANCE_IMPURITY, IMPORTANCE_MERROW}) {
    // Both kinds have to pass under both modes. The values are compared only within one list, so
    // their scales may differ between kinds and modes.
    for (const std::vector<double>& values :
        {importance<ForestClassification>(mode), importance<ForestProbability>(mode)}) {
      ASSERT_EQ(values.size(), 4u) << mode;
      EXPECT_GT(values[0], 0.0) << mode;
      for (uint64_t j = 1; j < 4; ++j) {
        // The absolute value keeps a noise variable from passing merely by being strongly
        // negative: -1 counts as much as 1 and would require x0 to exceed 5.
        EXPECT_GT(values[0], 5 * std::fabs(values[j])) << mode << ", variable " << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Loading with the root bookkeeping

TEST(ReprLoad, ClassesOnlyTheDataHoldsAreAppendedWithWeightOne) {
  // Saved classes 1, 2 with weights 0.5, 4; the data also holds class 3.
  SingleNodeTrees hand({1, 2});
  const std::vector<std::vector<uint64_t>> in_root = {{0}, {0}};
  // In-bag counts by tree and sample: tree 0 leaves out sample 1, and tree 1 leaves out sample 0.
  const std::vector<std::vector<uint64_t>> inbag = {{1, 0, 1}, {0, 1, 1}};
  ClassificationForest classification;
  // The data alone would give the class order 3, 1, 2. Loading puts the saved classes 1, 2 first
  // and appends 3, so the sample class IDs must be renumbered from 0, 1, 2 to 2, 0, 1.
  configure(classification, testing::makeData({{0, 1, 2}, {3, 1, 2}}, {"x", "y"}), predictionSettings(2));
  classification.loadForestRepr(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {0.5, 4},
      in_root, inbag, hand.is_ordered);
  EXPECT_EQ(classification.getClassValues(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(classification.getClassWeights(), (std::vector<double>{0.5, 4, 1}));
  EXPECT_EQ(classification.getSampleClassIDs(), (std::vector<uint32_t>{2, 0, 1}));

  ProbabilityForest probability;
  configure(probability, testing::makeData({{0, 1, 2}, {3, 1, 2}}, {"x", "y"}), predictionSettings(2));
  EXPECT_EQ(errorOf([&] {
    // One weight for two saved classes is refused; the weight 1 is filled in only for classes that
    // the saved forest lacks.
    probability.loadForestRepr(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {0.5},
        {{{0.5, 0.5}}, {{1, 0}}}, in_root, inbag, hand.is_ordered);
  }), "Number of class weights not equal to number of classes.");
}

// Grows a forest keeping its in-bag counts, reloads it with its root
// bookkeeping for variable x0 and scores every root split on x0 out of bag.
template <typename Kind, typename Load>
void expectOutOfBagRootScores(const Load& load) {
  ForestSettings settings;
  settings.num_trees = 30;
  // The reloaded trees draw no bootstrap of their own, so the saved in-bag counts are what tells
  // them which samples were out of bag.
  settings.keep_inbag_counts = true;
  OpenForest<Kind> grown;
  configure(grown, makeSeparableData(kRows, 2), settings);
  grown.run(false);

  ForestSettings repr = predictionSettings(settings.num_trees);
  repr.repr_tree_mode = true;
  repr.repr_variable_names = {"x0"};
  OpenForest<Kind> loaded;
  configure(loaded, makeSeparableData(kRows, 2), repr);
  // The caller supplies the load step because the two kinds take different arguments: probability
  // forests also pass their terminal class frequencies.
  load(grown, loaded);

  uint64_t num_scored = 0;
  for (const auto& tree : loaded.trees) {
    // The copy is taken before any score is computed, so equal results show that clone() carries
    // over all that the scoring needs.
    std::unique_ptr<Tree> copy = tree->clone();
    tree->computeOOBSplitCriterionValues();
    copy->computeOOBSplitCriterionValues();
    EXPECT_EQ(copy->getSplitCriterionValues(), tree->getSplitCriterionValues());
    for (double value : tree->getSplitCriterionValues()) {
      EXPECT_TRUE(value == -1 || value >= 0) << value;
      num_scored += value > 0 ? 1 : 0;
    }
  }
  // Without this check the test would also pass if every value were -1 or 0, that is, if no split
  // had received a positive score.
  EXPECT_GT(num_scored, 0u);
}

TEST(ReprLoad, GrownForestsScoreTheirRootSplitsOutOfBag) {
  expectOutOfBagRootScores<ForestClassification>([](const ClassificationForest& grown, ClassificationForest& loaded) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
  });
  expectOutOfBagRootScores<ForestProbability>([](const ProbabilityForest& grown, ProbabilityForest& loaded) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getTerminalClassCounts(), grown.getNodeIDInRoot(), grown.getInbagCounts(),
        grown.getIsOrderedVariable());
  });
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
