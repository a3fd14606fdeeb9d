// Forest configuration: the checks of initR in order, derived defaults,
// thread count, independent variables, split select weights, shadow columns.

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestTestSupport.h"

namespace quillmoor {
namespace testing {
namespace {

struct InitCase {
  std::string name;
  std::function<void(ForestSettings&)> change;
  std::string expected_error;  // empty: initR succeeds
};

// 10 rows; columns x0 .. x3 and y, so 4 independent variables.
TEST(ForestInit, ChecksAndMessagesInOrder) {
  const std::string mtry_message = "mtry can not be larger than number of variables in data.";
  const std::string fraction_message = "sample_fraction too small, no observations sampled.";
  const std::string always_message =
      "Number of variables to be always considered for splitting plus mtry cannot be larger than number of "
      "independent variables.";
  const std::string weights_size_message = "Size of split select weights not equal to 1 or number of trees.";
  const std::string weights_length_message =
      "Number of split select weights not equal to number of independent variables.";
  const std::string weights_range_message = "One or more split select weights not in range [0,1].";
  const std::string weights_zeros_message =
      "Too many zeros or ones in split select weights. Need at least mtry variables to split at.";
  const std::string case_weights_message = "Number of case weights not equal to number of samples.";

  const std::vector<InitCase> cases = {
      {"defaults", [](ForestSettings&) {}, ""},
      {"mtry equal to variables - 1", [](ForestSettings& s) { s.mtry = 4; }, ""},
      {"mtry above variables - 1", [](ForestSettings& s) { s.mtry = 5; }, mtry_message},
      {"fraction gives one sample", [](ForestSettings& s) { s.sample_fraction = {0.1}; }, ""},
      {"fraction gives no sample", [](ForestSettings& s) { s.sample_fraction = {0.09}; }, fraction_message},
      {"mtry checked before fraction",
          [](ForestSettings& s) {
            s.mtry = 5;
            s.sample_fraction = {0.09};
          },
          mtry_message},
      {"unknown response checked first",
          [](ForestSettings& s) {
            s.dependent_variable_name = "nope";
            s.mtry = 5;
          },
          "Variable nope not found."},
      {"unknown unordered name", [](ForestSettings& s) { s.unordered_variable_names = {"z"}; },
          "Variable z not found."},
      {"always split plus mtry fits",
          [](ForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            s.mtry = 2;
          },
          ""},
      {"always split plus mtry too many",
          [](ForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            s.mtry = 3;
          },
          always_message},
      {"fraction checked before always split",
          [](ForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            s.mtry = 3;
            s.sample_fraction = {0.09};
          },
          fraction_message},
      {"unknown variable of interest",
          [](ForestSettings& s) {
            s.repr_tree_mode = true;
            s.repr_variable_names = {"x1", "w"};
          },
          "Variable w not found."},
      {"two weight vectors for three trees",
          [](ForestSettings& s) {
            s.num_trees = 3;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
          },
          weights_size_message},
      {"one weight vector per tree",
          [](ForestSettings& s) {
            s.num_trees = 2;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.1, 0.2, 0.3, 0.4}};
          },
          ""},
      {"weight vector too short", [](ForestSettings& s) { s.split_select_weights = {{0.5, 0.5, 0.5}}; },
          weights_length_message},
      {"weight below 0", [](ForestSettings& s) { s.split_select_weights = {{0.5, -0.1, 0.5, 0.5}}; },
          weights_range_message},
      {"weight above 1 in a later vector",
          [](ForestSettings& s) {
            s.num_trees = 2;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.5, 1.5, 0.5, 0.5}};
          },
          weights_range_message},
      {"too many zeros and ones",
          [](ForestSettings& s) {
            s.mtry = 2;
            s.split_select_weights = {{1.0, 0.0, 0.0, 0.5}};
          },
          weights_zeros_message},
      {"case weights of wrong length", [](ForestSettings& s) { s.case_weights = std::vector<double>(9, 1.0); },
          case_weights_message},
      {"weights checked before case weights",
          [](ForestSettings& s) {
            s.case_weights = std::vector<double>(9, 1.0);
            s.split_select_weights = {{0.5, 0.5, 0.5}};
          },
          weights_length_message},
      // Settings no tree could grow with, refused after the checks above.
      {"no root candidates", [](ForestSettings& s) { s.num_root_candidates = 0; },
          "num_root_candidates must be at least 1."},
      {"case weights checked before root candidates",
          [](ForestSettings& s) {
            s.num_root_candidates = 0;
            s.case_weights = std::vector<double>(9, 1.0);
          },
          case_weights_message},
      {"root candidates not needed for prediction",
          [](ForestSettings& s) {
            s.num_root_candidates = 0;
            s.prediction_mode = true;
          },
          ""},
      {"empty sample fraction", [](ForestSettings& s) { s.sample_fraction = {}; },
          "sample_fraction must have at least one entry."},
      {"class-wise fraction in a regression forest", [](ForestSettings& s) { s.sample_fraction = {0.5, 0.5}; },
          "sample_fraction with more than one entry (one per class) is only possible for classification and "
          "probability forests."},
      {"weighted draw without replacement of more samples than positive weights",
          [](ForestSettings& s) {
            s.sample_with_replacement = false;
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            s.sample_fraction = {0.5};
          },
          "Fewer samples with positive case weight than samples to draw without replacement. Reduce "
          "sample_fraction or sample with replacement."},
      {"weighted draw without replacement of as many samples as positive weights",
          [](ForestSettings& s) {
            s.sample_with_replacement = false;
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            s.sample_fraction = {0.3};
          },
          ""},
      {"weighted draw with replacement of more samples than positive weights",
          [](ForestSettings& s) {
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
          },
          ""},
      {"manual in-bag for all trees",
          [](ForestSettings& s) { s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}}; }, ""},
      {"manual in-bag per tree",
          [](ForestSettings& s) {
            s.num_trees = 2;
            s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
          },
          ""},
      {"manual in-bag of two vectors for three trees",
          [](ForestSettings& s) {
            s.num_trees = 3;
            s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
          },
          "Size of manual_inbag not equal to 1 or number of trees."},
      {"manual in-bag shorter than the samples", [](ForestSettings& s) { s.manual_inbag = {{1, 1, 1}}; },
          "Number of manual_inbag entries not equal to number of samples."},
      {"manual in-bag without in-bag sample",
          [](ForestSettings& s) { s.manual_inbag = {std::vector<uint64_t>(10, 0)}; },
          "manual_inbag without in-bag samples, no observations sampled."},
  };

  for (const auto& c : cases) {
    ForestSettings settings;
    c.change(settings);
    ForestRegression forest;
    std::string error;
    try {
      configure(forest, makeRegressionData(10, 5), settings);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.expected_error) << c.name;
  }
}

TEST(ForestInit, DerivedDefaults) {
  struct Case {
    uint64_t num_cols;
    uint32_t expected_mtry;
    double expected_prop_var_root;
  };
  const std::vector<Case> cases = {
      {11, 3, std::sqrt(10.0) / 10},  // mtry floor(sqrt(10)) = 3
      {2, 1, 1.0},                // one variable: sqrt(1) / 1
      {26, 5, 0.2},               // sqrt(25) / 25
      {101, 10, 0.1},             // sqrt(100) / 100 = 0.1
      {1001, 31, 0.1},            // below 0.1 is raised to 0.1
  };
  for (const auto& c : cases) {
    ForestRegression forest;
    configure(forest, makeRegressionData(10, c.num_cols), ForestSettings());
    EXPECT_EQ(forest.getMtry(), c.expected_mtry) << c.num_cols << " columns";
    EXPECT_DOUBLE_EQ(forest.getPropVarRoot(), c.expected_prop_var_root) << c.num_cols << " columns";
    EXPECT_EQ(forest.getMinNodeSize(), 5u);
    EXPECT_EQ(forest.getNumIndependentVariables(), c.num_cols - 1);
  }

  ForestSettings given;
  given.mtry = 2;
  given.min_node_size = 3;
  given.prop_var_root = 0.7;
  ForestRegression forest;
  configure(forest, makeRegressionData(10, 11), given);
  EXPECT_EQ(forest.getMtry(), 2u);
  EXPECT_EQ(forest.getMinNodeSize(), 3u);
  EXPECT_EQ(forest.getPropVarRoot(), 0.7);
}

TEST(ForestInit, ThreadCountIsCappedByTheHardware) {
  uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, hardware}, {1, 1}, {hardware + 5, hardware},
      {hardware, hardware}};
  if (hardware > 2) {
    cases.push_back({hardware - 1, hardware - 1});
  }
  for (const auto& c : cases) {
    ForestSettings settings;
    settings.num_threads = c.first;
    ForestRegression forest;
    configure(forest, makeRegressionData(10, 3), settings);
    EXPECT_EQ(forest.getNumThreads(), c.second) << c.first << " requested";
  }
}

TEST(ForestInit, ResponseAndNoSplitColumnsLeaveTheIndependentVariables) {
  // Response in the middle; x1 declared unordered.
  ForestSettings settings;
  settings.unordered_variable_names = {"x1"};
  ForestRegression forest;
  configure(forest,
      makeData({{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 1, 2}}, {"x0", "y", "x1"}), settings);
  EXPECT_EQ(forest.getDependentVarID(), 1u);
  EXPECT_EQ(forest.getIndependentVarIDs(), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(forest.getNumIndependentVariables(), 2u);
  EXPECT_EQ(forest.getIsOrderedVariable(), (std::vector<bool>{true, true, false}));
}

TEST(ForestInit, SplitSelectWeightsFillAlwaysSplitAndWeightedLists) {
  // Response in column 1, so independent index j maps to column 0, 2, 3, 4.
  auto data = [] {
    return makeData({{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {4, 3, 2, 1}, {1, 1, 2, 2}},
        {"x0", "y", "x1", "x2", "x3"});
  };
  ForestSettings settings;
  settings.mtry = 1;
  settings.split_select_weights = {{1.0, 0.5, 0.0, 0.25}};
  ForestRegression forest;
  configure(forest, data(), settings);
  EXPECT_EQ(forest.getAlwaysSplitVarIDs(), (std::vector<uint64_t>{0}));
  // Positions left at 0 or 1 keep column 0 and weight 0.
  EXPECT_EQ(forest.getSplitSelectVarIDs(), (std::vector<uint64_t>{0, 2, 0, 4}));
  EXPECT_EQ(forest.getSplitSelectWeights(), (std::vector<std::vector<double>>{{0.0, 0.5, 0.0, 0.25}}));

  // Later vectors set only their weights; 0, 1 and NaN change nothing.
  settings.num_trees = 2;
  settings.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.1, 1.0, std::nan(""), 0.0}};
  ForestRegression per_tree;
  configure(per_tree, data(), settings);
  EXPECT_EQ(per_tree.getSplitSelectWeights(),
      (std::vector<std::vector<double>>{{0.5, 0.5, 0.5, 0.5}, {0.1, 0.0, 0.0, 0.0}}));
  EXPECT_TRUE(per_tree.getAlwaysSplitVarIDs().empty());
}

TEST(ForestInit, CorrectedImportanceAddsShadowColumns) {
  // 3 independent variables x0, x1, x2 (columns 0..2), response y in column 3.
  auto data = [] { return makeData({{1, 2, 3}, {3, 2, 1}, {1, 1, 2}, {0, 1, 0}}, {"x0", "x1", "x2", "y"}); };

  ForestSettings always;
  always.importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  always.mtry = 1;
  always.always_split_variable_names = {"x1"};
  ForestRegression with_always;
  configure(with_always, data(), always);
  EXPECT_EQ(with_always.getAlwaysSplitVarIDs(), (std::vector<uint64_t>{1, 4 + 1}));

  ForestSettings weights;
  weights.importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  weights.mtry = 1;
  weights.split_select_weights = {{0.5, 1.0, 0.7}};
  ForestRegression with_weights;
  configure(with_weights, data(), weights);
  EXPECT_EQ(with_weights.getSplitSelectWeights(),
      (std::vector<std::vector<double>>{{0.5, 0.0, 0.7, 0.5, 0.0, 0.7}}));
  EXPECT_EQ(with_weights.getSplitSelectVarIDs(), (std::vector<uint64_t>{0, 0, 2, 4, 5, 6}));
  EXPECT_EQ(with_weights.getAlwaysSplitVarIDs(), (std::vector<uint64_t>{1, 5}));
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
