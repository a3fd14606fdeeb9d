// What classification and probability forests share: class bookkeeping,
// thread-count invariance, importance, and loading with root bookkeeping.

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

// ---------------------------------------------------------------------------
// Class bookkeeping

TEST(ClassBookkeeping, ClassesInOrderOfFirstAppearance) {
  // One fraction per class. The responses 2, 1, 2, 3 hold three classes, so a list of any other
  // length would make configure fail.
  TestForestSettings settings;
  settings.sample_fraction = {0.25, 0.25, 0.5};
  ClassificationForest classification;
  configure(classification, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), settings);
  // Class IDs follow the order in which responses are met, not their numeric order: 2 gets ID 0, 1
  // gets ID 1 and 3 gets ID 2.
  EXPECT_EQ(classification.getClassValues(), (std::vector<double>{2, 1, 3}));
  EXPECT_EQ(classification.getSampleClassIDs(), (std::vector<uint32_t>{0, 1, 0, 2}));
  // The inverse of the sample class IDs: entry k lists the samples of class k, so class 0 (value
  // 2) holds samples 0 and 2.
  EXPECT_EQ(classification.getClassSampleIDs(), (std::vector<std::vector<uint64_t>>{{0, 2}, {1}, {3}}));
  EXPECT_EQ(classification.getClassWeights(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(classification.getMinNodeSize(), 1u);
  EXPECT_EQ(classification.getMtry(), 1u);

  ProbabilityForest probability;
  configure(probability, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), settings);
  EXPECT_EQ(probability.getClassValues(), (std::vector<double>{2, 1, 3}));
  // The same settings gave a minimum node size of 1 for the classification forest, so the value
  // depends on the kind of forest.
  EXPECT_EQ(probability.getMinNodeSize(), 5u);
}

TEST(ClassBookkeeping, PerClassListsOfTheWrongLengthAreRefused) {
  // Three classes.
  const std::vector<std::vector<double>> wrong_lengths = {{0.5, 0.5}, {0.25, 0.25, 0.25, 0.25}};
  // One list is too short and one too long. Both sum to 1, so only the count can be the reason for
  // the refusal.
  for (const std::vector<double>& fractions : wrong_lengths) {
    TestForestSettings settings;
    settings.sample_fraction = fractions;
    ClassificationForest forest;
    // Built anew in each round because configure takes the data over by move.
    auto data = testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"});
    EXPECT_EQ(errorOf([&] { configure(forest, std::move(data), settings); }),
        "Number of sample_fraction entries not equal to number of classes.");
  }

  ProbabilityForest forest;
  configure(forest, testing::makeData({{0, 1, 2, 3}, {2, 1, 2, 3}}, {"x", "y"}), TestForestSettings());
  const std::string refusal = "Number of class weights not equal to number of classes.";
  EXPECT_EQ(errorOf([&] { forest.setClassWeights({1, 2}); }), refusal);
  EXPECT_EQ(errorOf([&] { forest.setClassWeights({1, 2, 3, 4}); }), refusal);
  // The two refused calls must leave the forest usable: a list of the right length is still
  // accepted afterwards.
  forest.setClassWeights({1, 2, 3});
  EXPECT_EQ(forest.getClassWeights(), (std::vector<double>{1, 2, 3}));
}

// Compares tree structure exactly, node by node. Split values are compared without a tolerance, so
// a threshold that differs in its last bit fails.
template <typename Kind>
void expectSameArrays(const OpenForest<Kind>& a, const OpenForest<Kind>& b, const std::string& label) {
  EXPECT_EQ(a.getChildNodeIDs(), b.getChildNodeIDs()) << label;
  EXPECT_EQ(a.getSplitVarIDs(), b.getSplitVarIDs()) << label;
  EXPECT_EQ(a.getSplitValues(), b.getSplitValues()) << label;
}

template <typename Kind>
void expectThreadCountInvariance() {
  // The one-worker forest is the reference for each variant. Forests with 2 and 3 workers get the
  // same settings and freshly built data, so the worker count is the only thing that differs.
  for (const Variant& variant : variants()) {
    // Variants are picked by their exact name; the rest are skipped to the next round.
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
      EXPECT_EQ(forest.getPredictions(), reference.getPredictions()) << label;
      // Exact equality again: the error must not depend on how the trees were divided among the
      // workers.
      EXPECT_EQ(forest.getPredictionError(), reference.getPredictionError()) << label;
    }
  }
}

TEST(GrownForests, SameForestForAnyNumberOfWorkers) {
  expectThreadCountInvariance<ForestClassification>();
  expectThreadCountInvariance<ForestProbability>();
}

// Grows 40 trees of the given kind and returns one importance per independent variable. The
// response has no entry, which is why the caller expects 4 values for 5 columns.
template <typename Kind>
std::vector<double> importance(ImportanceMode mode) {
  TestForestSettings settings;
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
    // The braced list grows both forests before the first check, and the loop keeps the list
    // alive, so the reference to each vector stays valid.
    for (const std::vector<double>& values :
        {importance<ForestClassification>(mode), importance<ForestProbability>(mode)}) {
      // Stops the test here on a wrong size, since the checks below index up to 3.
      ASSERT_EQ(values.size(), 4u) << mode;
      EXPECT_GT(values[0], 0.0) << mode;
      for (uint64_t j = 1; j < 4; ++j) {
        // The absolute value also bounds negative importances: if x0 scores 10, every other
        // variable must stay strictly between -2 and 2.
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
  // One list per tree and one count per sample: tree 0 leaves out sample 1, tree 1 leaves out
  // sample 0.
  const std::vector<std::vector<uint64_t>> inbag = {{1, 0, 1}, {0, 1, 1}};
  ClassificationForest classification;
  configure(classification, testing::makeData({{0, 1, 2}, {3, 1, 2}}, {"x", "y"}), predictionSettings(2));
  classification.loadForestRepr(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {0.5, 4},
      in_root, inbag, hand.is_ordered);
  // Class 3 comes first in the data but last here, because saved classes keep their positions and
  // new ones follow. Saved IDs in the trees' arrays therefore keep their meaning.
  EXPECT_EQ(classification.getClassValues(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(classification.getClassWeights(), (std::vector<double>{0.5, 4, 1}));
  // Sample IDs refer to the merged list: the responses 3, 1, 2 become 2, 0, 1.
  EXPECT_EQ(classification.getSampleClassIDs(), (std::vector<uint32_t>{2, 0, 1}));

  ProbabilityForest probability;
  configure(probability, testing::makeData({{0, 1, 2}, {3, 1, 2}}, {"x", "y"}), predictionSettings(2));
  // One weight for two saved classes. The load is refused with the same message that
  // setClassWeights gives.
  EXPECT_EQ(errorOf([&] {
    probability.loadForestRepr(1, 2, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, {1, 2}, {0.5},
        {{{0.5, 0.5}}, {{1, 0}}}, in_root, inbag, hand.is_ordered);
  }),
      "Number of class weights not equal to number of classes.");
}

// Grows a forest keeping its in-bag counts, reloads it with its root
// bookkeeping for variable x0 and scores every root split on x0 out of bag.
template <typename Kind, typename Load>
void expectOutOfBagRootScores(const Load& load) {
  // The load step is a parameter because the two kinds take different argument lists; everything
  // else is shared.
  TestForestSettings settings;
  settings.num_trees = 30;
  // The reload passes these counts on, and they tell which samples each tree left out.
  settings.keep_inbag_counts = true;
  OpenForest<Kind> grown;
  configure(grown, makeSeparableData(kRows, 2), settings);
  grown.run(false);

  // The number of trees must match the grown forest, whose arrays hold one entry per tree.
  TestForestSettings repr = predictionSettings(settings.num_trees);
  repr.repr_tree_mode = true;
  repr.repr_variable_names = {"x0"};
  OpenForest<Kind> loaded;
  configure(loaded, makeSeparableData(kRows, 2), repr);
  load(grown, loaded);

  uint64_t num_scored = 0;
  for (const auto& tree : loaded.trees) {
    // Cloned before either tree is scored, so the copy has to compute its own values. Equal
    // results show that clone carries over what the scoring needs.
    std::unique_ptr<Tree> copy = tree->clone();
    tree->computeOOBSplitCriterionValues();
    copy->computeOOBSplitCriterionValues();
    EXPECT_EQ(copy->getSplitCriterionValues(), tree->getSplitCriterionValues());
    for (double value : tree->getSplitCriterionValues()) {
      // -1 marks a node without a score; real scores are zero or larger.
      EXPECT_TRUE(value == -1 || value >= 0) << value;
      num_scored += value > 0 ? 1 : 0;
    }
  }
  // Without this check the test would pass even if every node had been left at -1.
  EXPECT_GT(num_scored, 0u);
}

TEST(ReprLoad, GrownForestsScoreTheirRootSplitsOutOfBag) {
  expectOutOfBagRootScores<ForestClassification>([](const ClassificationForest& grown, ClassificationForest& loaded) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
  });
  // The probability overload also takes the terminal class counts, placed between the class
  // weights and the root node IDs.
  expectOutOfBagRootScores<ForestProbability>([](const ProbabilityForest& grown, ProbabilityForest& loaded) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getTerminalClassCounts(), grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
  });
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
