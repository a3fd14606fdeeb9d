// Permutation importance: the error measure of each kind on hand-made
// forests, the trees that count, refused in-bag counts, and on grown forests
// the ranking of informative over noise variables and the independence of
// the thread count.

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ClassForestTestSupport.h"
#include "forest/ForestTestSupport.h"
#include "forest/PermutationImportance.h"

namespace quillmoor {
namespace testing {
namespace {

// The data of the hand-made forests: y, x and z (never split on); x <= 1.5
// holds class / value 1, the other rows 4.
std::unique_ptr<Data> stumpData() {
  return makeData({{1, 1, 4, 4, 1, 4}, {0, 1, 2, 3, 1, 2}, {5, 6, 7, 8, 9, 10}}, {"y", "x", "z"});
}

const NodeIDs kStumpNodes = {{1, 0, 0}, {2, 0, 0}};

struct StumpForest {
  uint64_t num_trees;
  std::vector<NodeIDs> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<bool> is_ordered = {true, true, true};

  explicit StumpForest(uint64_t trees)
      : num_trees(trees),
        child_nodeIDs(trees, kStumpNodes),
        split_varIDs(trees, {1, 0, 0}),
        split_values(trees, {1.5, 1, 4}) {}
};

template <typename Kind>
void configureForPrediction(Kind& forest, uint64_t num_trees, uint32_t seed) {
  TestForestSettings settings;
  settings.prediction_mode = true;
  settings.num_trees = static_cast<uint32_t>(num_trees);
  settings.seed = seed;
  configure(forest, stumpData(), settings);
}

// The same stump loaded as each kind: the response 1 or 4 as a value, a
// class, or a probability of 1 for that class.
PermutationImportance stumpImportance(const std::string& kind, const StumpForest& stumps,
    const std::vector<std::vector<uint64_t>>& inbag_counts, uint32_t seed = 42) {
  if (kind == "regression") {
    TestForestRegression forest;
    configureForPrediction(forest, stumps.num_trees, seed);
    forest.loadForest(0, stumps.num_trees, stumps.child_nodeIDs, stumps.split_varIDs, stumps.split_values,
        stumps.is_ordered);
    return forest.computePermutationImportance(inbag_counts);
  }
  if (kind == "classification") {
    kinds::TestForest<ForestClassification> forest;
    configureForPrediction(forest, stumps.num_trees, seed);
    forest.loadForest(0, stumps.num_trees, stumps.child_nodeIDs, stumps.split_varIDs, stumps.split_values, {1, 4},
        stumps.is_ordered);
    return forest.computePermutationImportance(inbag_counts);
  }
  kinds::TestForest<ForestProbability> forest;
  configureForPrediction(forest, stumps.num_trees, seed);
  const std::vector<std::vector<double>> frequencies = {{}, {1, 0}, {0, 1}};
  forest.loadForest(0, stumps.num_trees, stumps.child_nodeIDs, stumps.split_varIDs, stumps.split_values, {1, 4},
      std::vector<std::vector<std::vector<double>>>(stumps.num_trees, frequencies), stumps.is_ordered);
  return forest.computePermutationImportance(inbag_counts);
}

TEST(PermutationImportance, IncreaseOfEachKindsErrorMeasure) {
  // Every row out of bag, none predicted wrongly as it is. Permuted, a row
  // is predicted wrongly when its substitute, any of the 6 rows with equal
  // chance, lies on the other side of 1.5 (3 of them): half the rows on
  // average, each with the kind's loss of a wrong prediction: (4 - 1)^2 = 9,
  // one misclassification, (1 - 0)^2 = 1.
  struct Case {
    std::string kind;
    double wrong_loss;
  };
  const std::vector<Case> cases = {{"regression", 9.0}, {"classification", 1.0}, {"probability", 1.0}};
  const uint64_t num_trees = 400;
  const StumpForest stumps(num_trees);
  const std::vector<std::vector<uint64_t>> all_out_of_bag(num_trees, std::vector<uint64_t>(6, 0));
  for (const auto& c : cases) {
    PermutationImportance result = stumpImportance(c.kind, stumps, all_out_of_bag);
    ASSERT_EQ(result.importance.size(), 2u) << c.kind;
    EXPECT_EQ(result.num_trees_used, num_trees) << c.kind;
    const double expected = 0.5 * c.wrong_loss;
    EXPECT_GT(result.standard_error[0], 0.0) << c.kind;
    EXPECT_LT(result.standard_error[0], 0.05 * c.wrong_loss) << c.kind;
    EXPECT_NEAR(result.importance[0], expected, 4 * result.standard_error[0]) << c.kind;
    // z is never split on: no tree's prediction changes.
    EXPECT_EQ(result.importance[1], 0.0) << c.kind;
    EXPECT_EQ(result.standard_error[1], 0.0) << c.kind;
  }
}

TEST(PermutationImportance, OnlyTreesWithOutOfBagRowsCount) {
  const StumpForest stumps(3);
  const std::vector<uint64_t> in_bag(6, 1);
  const std::vector<uint64_t> one_out_of_bag = {1, 0, 1, 1, 1, 1};
  const std::vector<uint64_t> out_of_bag(6, 0);

  // A single out-of-bag row cannot be moved by a permutation.
  PermutationImportance one = stumpImportance("regression", stumps, {in_bag, one_out_of_bag, in_bag});
  EXPECT_EQ(one.num_trees_used, 1u);
  EXPECT_EQ(one.importance, (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(std::isnan(one.standard_error[0]));

  PermutationImportance none = stumpImportance("classification", stumps, {in_bag, in_bag, in_bag});
  EXPECT_EQ(none.num_trees_used, 0u);
  EXPECT_TRUE(std::isnan(none.importance[0]));

  PermutationImportance two = stumpImportance("probability", stumps, {in_bag, out_of_bag, out_of_bag});
  EXPECT_EQ(two.num_trees_used, 2u);
  EXPECT_FALSE(std::isnan(two.standard_error[0]));
}

TEST(PermutationImportance, InbagCountsMustCoverEveryTreeAndRow) {
  const StumpForest stumps(2);
  const std::vector<uint64_t> out_of_bag(6, 0);
  for (const auto& counts :
      std::vector<std::vector<std::vector<uint64_t>>>{{out_of_bag, {}}, {out_of_bag, std::vector<uint64_t>(5, 0)}}) {
    try {
      stumpImportance("regression", stumps, counts);
      ADD_FAILURE() << "counts of " << counts[1].size() << " rows accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("inbag.counts"), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(stumpImportance("regression", stumps, {out_of_bag}), std::runtime_error);
}

// A grown regression forest on y = 3 x0 + 2 [x1 > 0.5] + noise with noise
// columns x2 .. x5, its in-bag counts kept.
void growKeepingCounts(TestForestRegression& forest, uint32_t seed) {
  TestForestSettings settings;
  settings.num_trees = 30;
  settings.seed = seed;
  settings.keep_inbag_counts = true;
  settings.mtry = 3;
  configure(forest, makeRegressionData(300, 7), settings);
  forest.run(false);
}

TEST(PermutationImportance, InformativeAboveNoiseAndTheSameForAnyThreadCount) {
  TestForestRegression forest;
  growKeepingCounts(forest, 11);
  const auto counts = forest.getInbagCounts();

  forest.setWorkers(1);
  forest.setThreadTreeRanges();
  PermutationImportance one_thread = forest.computePermutationImportance(counts);
  forest.setWorkers(2);
  forest.setThreadTreeRanges();
  PermutationImportance two_threads = forest.computePermutationImportance(counts);
  forest.setWorkers(3);
  forest.setThreadTreeRanges();
  PermutationImportance three_threads = forest.computePermutationImportance(counts);

  EXPECT_EQ(one_thread.importance, two_threads.importance);
  EXPECT_EQ(one_thread.standard_error, two_threads.standard_error);
  EXPECT_EQ(one_thread.importance, three_threads.importance);
  EXPECT_EQ(one_thread.num_trees_used, 30u);

  const auto& importance = one_thread.importance;
  ASSERT_EQ(importance.size(), 6u);
  for (uint64_t noise = 2; noise < 6; ++noise) {
    EXPECT_GT(importance[0], 5 * importance[noise]) << "x" << noise;
    EXPECT_GT(importance[1], importance[noise]) << "x" << noise;
  }
}

TEST(PermutationImportance, SeedDecidesThePermutations) {
  const StumpForest stumps(50);
  const std::vector<std::vector<uint64_t>> all_out_of_bag(50, std::vector<uint64_t>(6, 0));
  const auto first = stumpImportance("regression", stumps, all_out_of_bag, 42).importance;
  EXPECT_EQ(stumpImportance("regression", stumps, all_out_of_bag, 42).importance, first);
  EXPECT_NE(stumpImportance("regression", stumps, all_out_of_bag, 43).importance, first);
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
