// Forest configuration: the checks of initR in order, derived defaults,
// thread count, independent variables, split select weights, shadow columns.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataSparse.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/ForestTestSupport.h"

namespace quillmoor {
namespace testing {
namespace {

// Configures forests on small in-memory data sets and checks what configure and initR accept,
// derive and store, then grows some to compare whole forests. The checks are table-driven: a case
// changes a fresh TestForestSettings, configure either throws or succeeds, and the outcome is
// compared as text or through the getters. Column IDs count the response, while weight vectors and
// mtry count independent variables, and several tests turn on mapping one to the other. The last
// test builds the same cells as a sparse matrix and as a dense array and requires identical trees,
// predictions and importance from both.
struct InitCase {
  std::string name;
  std::function<void(TestForestSettings&)> change;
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

  // Cases with two wrong settings fix the order of the checks: the message that comes out belongs
  // to the check that runs first. Reordering the checks changes which message a user sees for such
  // input.
  const std::vector<InitCase> cases = {
      {"defaults", [](TestForestSettings&) {}, ""},
      {"mtry equal to variables - 1", [](TestForestSettings& s) { s.mtry = 4; }, ""},
      {"mtry above variables - 1", [](TestForestSettings& s) { s.mtry = 5; }, mtry_message},
      {"fraction gives one sample", [](TestForestSettings& s) { s.sample_fraction = {0.1}; }, ""},
      {"fraction gives no sample", [](TestForestSettings& s) { s.sample_fraction = {0.09}; }, fraction_message},
      {"mtry checked before fraction",
          [](TestForestSettings& s) {
            s.mtry = 5;
            // 0.09 of 10 rows is 0.9, which gives no whole sample, while 0.1 gives exactly one.
            s.sample_fraction = {0.09};
          },
          mtry_message},
      {"unknown response checked first",
          [](TestForestSettings& s) {
            s.dependent_variable_name = "nope";
            s.mtry = 5;
          },
          "Variable nope not found."},
      {"unknown unordered name", [](TestForestSettings& s) { s.unordered_variable_names = {"z"}; },
          "Variable z not found."},
      {"always split plus mtry fits",
          [](TestForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            s.mtry = 2;
          },
          ""},
      {"always split plus mtry too many",
          [](TestForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            // Two variables plus mtry 3 make 5 candidates, more than the 4 independent variables;
            // with mtry 2 the sum is 4 and still fits.
            s.mtry = 3;
          },
          always_message},
      {"fraction checked before always split",
          [](TestForestSettings& s) {
            s.always_split_variable_names = {"x0", "x1"};
            s.mtry = 3;
            s.sample_fraction = {0.09};
          },
          fraction_message},
      {"unknown variable of interest",
          [](TestForestSettings& s) {
            s.repr_tree_mode = true;
            s.repr_variable_names = {"x1", "w"};
          },
          "Variable w not found."},
      {"two weight vectors for three trees",
          [](TestForestSettings& s) {
            s.num_trees = 3;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
          },
          weights_size_message},
      {"one weight vector per tree",
          [](TestForestSettings& s) {
            s.num_trees = 2;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.1, 0.2, 0.3, 0.4}};
          },
          ""},
      {"weight vector too short",
          [](TestForestSettings& s) {
            s.split_select_weights = {{0.5, 0.5, 0.5}};
          },
          weights_length_message},
      {"weight below 0",
          [](TestForestSettings& s) {
            s.split_select_weights = {{0.5, -0.1, 0.5, 0.5}};
          },
          weights_range_message},
      {"weight above 1 in a later vector",
          [](TestForestSettings& s) {
            s.num_trees = 2;
            s.split_select_weights = {{0.5, 0.5, 0.5, 0.5}, {0.5, 1.5, 0.5, 0.5}};
          },
          weights_range_message},
      {"too many zeros and ones",
          [](TestForestSettings& s) {
            s.mtry = 2;
            // Weights of exactly 0 or 1 are not drawn by weight: 1 makes the variable a candidate
            // at each split and 0 drops it. Just one weight, 0.5, is left for an mtry of 2.
            s.split_select_weights = {{1.0, 0.0, 0.0, 0.5}};
          },
          weights_zeros_message},
      {"case weights of wrong length", [](TestForestSettings& s) { s.case_weights = std::vector<double>(9, 1.0); },
          case_weights_message},
      {"weights checked before case weights",
          [](TestForestSettings& s) {
            s.case_weights = std::vector<double>(9, 1.0);
            s.split_select_weights = {{0.5, 0.5, 0.5}};
          },
          weights_length_message},
      // Settings no tree could grow with, refused after the checks above.
      {"no root candidates", [](TestForestSettings& s) { s.num_root_candidates = 0; },
          "num_root_candidates must be at least 1."},
      {"case weights checked before root candidates",
          [](TestForestSettings& s) {
            s.num_root_candidates = 0;
            s.case_weights = std::vector<double>(9, 1.0);
          },
          case_weights_message},
      {"root candidates not needed for prediction",
          [](TestForestSettings& s) {
            // Prediction grows no tree, so limits that matter for growing are not applied and a
            // loaded forest can be configured with such settings.
            s.num_root_candidates = 0;
            s.prediction_mode = true;
          },
          ""},
      // The bounds of the other settings, at and beyond each end.
      {"no extratrees split points", [](TestForestSettings& s) { s.extratrees_num_splits = 0; },
          "extratrees_num_splits must be at least 1."},
      {"root variables beyond all", [](TestForestSettings& s) { s.prop_var_root = 1.5; },
          "prop_var_root must be in [0, 1]."},
      {"all root variables", [](TestForestSettings& s) { s.prop_var_root = 1.0; }, ""},
      {"maxstat level 0", [](TestForestSettings& s) { s.maxstat_alpha = 0.0; }, "maxstat_alpha must be in (0, 1]."},
      {"maxstat level 1", [](TestForestSettings& s) { s.maxstat_alpha = 1.0; }, ""},
      {"maxstat children of half the node", [](TestForestSettings& s) { s.maxstat_min_prop = 0.5; },
          "maxstat_min_prop must be in [0, 0.5)."},
      {"maxstat children of any size", [](TestForestSettings& s) { s.maxstat_min_prop = 0.0; }, ""},
      {"no best splits", [](TestForestSettings& s) { s.prop_best_splits = 0.0; },
          "prop_best_splits must be in (0, 1]."},
      {"more best splits than all", [](TestForestSettings& s) { s.prop_best_splits = 1.01; },
          "prop_best_splits must be in (0, 1]."},
      {"bounds not checked for prediction",
          [](TestForestSettings& s) {
            s.extratrees_num_splits = 0;
            s.prediction_mode = true;
          },
          ""},
      {"empty sample fraction", [](TestForestSettings& s) { s.sample_fraction = {}; },
          "sample_fraction must have at least one entry."},
      {"class-wise fraction in a regression forest",
          [](TestForestSettings& s) {
            s.sample_fraction = {0.5, 0.5};
          },
          "sample_fraction with more than one entry (one per class) is only possible for classification and "
          "probability forests."},
      {"weighted draw without replacement of more samples than positive weights",
          [](TestForestSettings& s) {
            s.sample_with_replacement = false;
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            // 0.5 of 10 rows asks for 5 different samples, but just 3 have a positive weight. The
            // next case asks for 0.3 * 10 = 3 and is accepted.
            s.sample_fraction = {0.5};
          },
          "Fewer samples with positive case weight than samples to draw without replacement. Reduce "
          "sample_fraction or sample with replacement."},
      {"weighted draw without replacement of as many samples as positive weights",
          [](TestForestSettings& s) {
            s.sample_with_replacement = false;
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            s.sample_fraction = {0.3};
          },
          ""},
      {"weighted draw with replacement of more samples than positive weights",
          [](TestForestSettings& s) {
            // Sampling with replacement is the default here, so the 3 rows with positive weight
            // may be drawn repeatedly to fill the sample.
            s.case_weights = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
          },
          ""},
      {"manual in-bag for all trees",
          [](TestForestSettings& s) {
            // Entries are counts and not flags: 2 is accepted, and 0 means that the row is not in
            // bag.
            s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}};
          },
          ""},
      {"manual in-bag per tree",
          [](TestForestSettings& s) {
            s.num_trees = 2;
            s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
          },
          ""},
      {"manual in-bag of two vectors for three trees",
          [](TestForestSettings& s) {
            s.num_trees = 3;
            s.manual_inbag = {{1, 0, 2, 1, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
          },
          "Size of manual_inbag not equal to 1 or number of trees."},
      {"manual in-bag shorter than the samples",
          [](TestForestSettings& s) {
            s.manual_inbag = {{1, 1, 1}};
          },
          "Number of manual_inbag entries not equal to number of samples."},
      {"manual in-bag without in-bag sample",
          [](TestForestSettings& s) { s.manual_inbag = {std::vector<uint64_t>(10, 0)}; },
          "manual_inbag without in-bag samples, no observations sampled."},
  };

  for (const auto& c : cases) {
    TestForestSettings settings;
    c.change(settings);
    ForestRegression forest;
    std::string error;
    try {
      configure(forest, makeRegressionData(10, 5), settings);
    } catch (const std::exception& e) {
      // error stays empty when nothing is thrown, so one comparison covers accepted settings,
      // wrong messages and errors that come where none is expected.
      error = e.what();
    }
    EXPECT_EQ(error, c.expected_error) << c.name;
  }
}

// With mtry, min_node_size and prop_var_root not given, mtry becomes floor(sqrt(p)) for p
// independent variables and prop_var_root sqrt(p) / p, but at least 0.1. For p = 1000, sqrt(p) is
// about 31.6, so mtry is 31, and 0.0316 is raised to 0.1.
TEST(ForestInit, DerivedDefaults) {
  struct Case {
    uint64_t num_cols;
    uint32_t expected_mtry;
    double expected_prop_var_root;
  };
  const std::vector<Case> cases = {
      {11, 3, std::sqrt(10.0) / 10},  // mtry floor(sqrt(10)) = 3
      {2, 1, 1.0},                    // one variable: sqrt(1) / 1
      {26, 5, 0.2},                   // sqrt(25) / 25
      {101, 10, 0.1},                 // sqrt(100) / 100 = 0.1
      {1001, 31, 0.1},                // below 0.1 is raised to 0.1
  };
  for (const auto& c : cases) {
    ForestRegression forest;
    configure(forest, makeRegressionData(10, c.num_cols), TestForestSettings());
    EXPECT_EQ(forest.getMtry(), c.expected_mtry) << c.num_cols << " columns";
    EXPECT_DOUBLE_EQ(forest.getPropVarRoot(), c.expected_prop_var_root) << c.num_cols << " columns";
    EXPECT_EQ(forest.getMinNodeSize(), 5u);
    EXPECT_EQ(forest.getNumIndependentVariables(), c.num_cols - 1);
  }

  // Values that are given must come through unchanged. With 11 columns the derived mtry would be 3
  // and not 2, so a default overwriting the given value would show.
  TestForestSettings given;
  given.mtry = 2;
  given.min_node_size = 3;
  given.prop_var_root = 0.7;
  ForestRegression forest;
  configure(forest, makeRegressionData(10, 11), given);
  EXPECT_EQ(forest.getMtry(), 2u);
  EXPECT_EQ(forest.getMinNodeSize(), 3u);
  EXPECT_EQ(forest.getPropVarRoot(), 0.7);
}

// initR, the driver's entry with the settings in a fixed order, gathers them
// into the settings that configure takes: a forest configured each way
// grows the same trees. Every growth setting differs from its default and
// from its neighbours in initR's order, so that a value given to the wrong
// setting changes the trees or the settings read back.
TEST(ForestInit, InitRGrowsAsTheSettingsItGathers) {
  TestForestSettings settings;
  settings.mtry = 3;
  settings.num_trees = 4;
  settings.seed = 7;
  settings.min_node_size = 4;
  settings.min_node_size_root = 2;
  settings.sample_with_replacement = false;
  // The extratrees rule is what makes extratrees_num_splits bear on growth at all; with another
  // rule a misplaced value there would go unnoticed.
  settings.split_rule = SPLITRULE_EXTRATREES;
  settings.keep_inbag_counts = true;
  settings.sample_fraction = {0.7};
  settings.prop_var_root = 0.6;
  settings.extratrees_num_splits = 3;
  settings.max_depth = 5;
  settings.max_depth_root = 2;
  settings.num_root_candidates = 6;
  settings.prop_best_splits = 0.2;
  settings.case_weights = std::vector<double>(60, 1.0);
  // Uneven weights, so that case weights change which rows are drawn; equal weights would hide a
  // forest that ignored them.
  settings.case_weights[0] = 3.0;
  const auto& s = settings;

  ForestRegression from_settings;
  configure(from_settings, makeRegressionData(60, 6), settings);
  from_settings.run(false);

  ForestRegression from_initR;
  // The arguments are positional and many neighbours share a type or convert to each other, so a
  // swapped pair can compile without an error. Where the values differ, the comparisons below are
  // what catch the swap.
  from_initR.initR(s.dependent_variable_name, makeRegressionData(60, 6), s.mtry, static_cast<uint32_t>(s.num_trees),
      nullptr, s.seed, s.num_threads, s.importance_mode, s.min_node_size, s.min_node_size_root, s.split_select_weights,
      s.always_split_variable_names, s.aux_variable_name, s.prediction_mode, s.sample_with_replacement,
      s.unordered_variable_names, s.low_memory_splitting, s.split_rule, s.case_weights, s.manual_inbag,
      s.predict_per_tree, s.keep_inbag_counts, s.sample_fraction, s.prop_var_root, s.maxstat_alpha, s.maxstat_min_prop,
      s.zero_weight_holdout, s.prediction_type, s.extratrees_num_splits, s.order_snp_levels, s.max_depth,
      s.max_depth_root, s.num_root_candidates, s.prop_best_splits, s.repr_tree_mode, s.repr_variable_names);
  from_initR.run(false);

  EXPECT_EQ(from_initR.getMtry(), 3u);
  EXPECT_EQ(from_initR.getMinNodeSize(), 4u);
  EXPECT_EQ(from_initR.getMinNodeSizeRoot(), 2u);
  EXPECT_EQ(from_initR.getPropVarRoot(), 0.6);
  EXPECT_EQ(from_initR.getPropBestSplits(), 0.2);
  EXPECT_EQ(from_initR.getSeed(), 7u);
  EXPECT_EQ(from_initR.getNumTrees(), 4u);
  EXPECT_EQ(from_initR.getCaseWeights(), settings.case_weights);
  EXPECT_EQ(from_initR.getChildNodeIDs(), from_settings.getChildNodeIDs());
  EXPECT_EQ(from_initR.getSplitVarIDs(), from_settings.getSplitVarIDs());
  EXPECT_EQ(from_initR.getSplitValues(), from_settings.getSplitValues());
  EXPECT_EQ(from_initR.getNodeIDInRoot(), from_settings.getNodeIDInRoot());
  EXPECT_EQ(from_initR.getInbagCounts(), from_settings.getInbagCounts());
  // Without replacement, 0.7 of 60 rows: 42 in bag once each.
  for (const auto& counts : from_initR.getInbagCounts()) {
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), 42u);
  }
}

TEST(ForestInit, ThreadCountIsCappedByTheHardware) {
  // hardware_concurrency may return 0 when the number is not known; one thread is then the limit.
  uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, hardware}, {1, 1}, {hardware + 5, hardware},
      {hardware, hardware}};
  // With 2 hardware threads, hardware - 1 would repeat the case of 1 thread. With 1 it would be 0,
  // which asks for the default and not for a fixed number.
  if (hardware > 2) {
    cases.push_back({hardware - 1, hardware - 1});
  }
  for (const auto& c : cases) {
    TestForestSettings settings;
    settings.num_threads = c.first;
    ForestRegression forest;
    configure(forest, makeRegressionData(10, 3), settings);
    EXPECT_EQ(forest.getNumThreads(), c.second) << c.first << " requested";
  }
}

TEST(ForestInit, ResponseAndNoSplitColumnsLeaveTheIndependentVariables) {
  // Response in the middle; x1 declared unordered.
  TestForestSettings settings;
  settings.unordered_variable_names = {"x1"};
  ForestRegression forest;
  configure(forest, makeData({{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 1, 2}}, {"x0", "y", "x1"}), settings);
  EXPECT_EQ(forest.getDependentVarID(), 1u);
  EXPECT_EQ(forest.getIndependentVarIDs(), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(forest.getNumIndependentVariables(), 2u);
  // This vector covers all columns, the response included, so it is indexed by column ID and not
  // by position among the independent variables.
  EXPECT_EQ(forest.getIsOrderedVariable(), (std::vector<bool>{true, true, false}));
}

TEST(ForestInit, SplitSelectWeightsFillAlwaysSplitAndWeightedLists) {
  // Response in column 1, so independent index j maps to column 0, 2, 3, 4.
  auto data = [] {
    return makeData({{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {4, 3, 2, 1}, {1, 1, 2, 2}},
        {"x0", "y", "x1", "x2", "x3"});
  };
  TestForestSettings settings;
  settings.mtry = 1;
  // By position: 1.0 puts x0 (column 0) in the always-split list, 0.5 gives x1 (column 2) a
  // weight, 0.0 leaves x2 out and 0.25 goes to x3 (column 4). That leaves two weighted variables,
  // enough for an mtry of 1.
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

  TestForestSettings always;
  always.importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  always.mtry = 1;
  always.always_split_variable_names = {"x1"};
  ForestRegression with_always;
  configure(with_always, data(), always);
  // A shadow column has the ID of its variable plus the number of columns, here 4 with the
  // response counted, so x1 in column 1 brings shadow column 5.
  EXPECT_EQ(with_always.getAlwaysSplitVarIDs(), (std::vector<uint64_t>{1, 4 + 1}));

  TestForestSettings weights;
  weights.importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  weights.mtry = 1;
  weights.split_select_weights = {{0.5, 1.0, 0.7}};
  ForestRegression with_weights;
  configure(with_weights, data(), weights);
  // The weights of the 3 variables are followed by the same weights for their shadows. x1, with
  // weight 1.0, keeps 0.0 in both halves and goes to the always-split list instead, as columns 1
  // and 5.
  EXPECT_EQ(with_weights.getSplitSelectWeights(), (std::vector<std::vector<double>>{{0.5, 0.0, 0.7, 0.5, 0.0, 0.7}}));
  // In the first half position 1 stays at 0, as x1 has no weight there. The second half lists all
  // three shadows, 4, 5 and 6, so position 4 names column 5 with weight 0.
  EXPECT_EQ(with_weights.getSplitSelectVarIDs(), (std::vector<uint64_t>{0, 0, 2, 4, 5, 6}));
  EXPECT_EQ(with_weights.getAlwaysSplitVarIDs(), (std::vector<uint64_t>{1, 5}));
}

// 400 rows: seven predictors with about one non-zero in ten (repeated and
// negative values among them, NaN in x5) and x7 without any entry; a
// response of two classes (1, 2) that x0 and x1 explain, in column 0. Built
// as a sparse matrix and as the same cells dense.
struct SparseAndDenseCells {
  static constexpr int32_t kRows = 400;
  static constexpr int32_t kCols = 9;
  DataSparse::SparseMatrix matrix{kRows, kCols};
  // Column-major: the cell in row r and column c sits at c * 400 + r, so x1, column 2, starts at
  // 800. names follows the same column order.
  std::vector<double> cells = std::vector<double>(kRows * kCols, 0.0);
  std::vector<std::string> names = {"y", "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"};

  SparseAndDenseCells() {
    // mt19937_64 with a fixed seed gives the same numbers on all platforms, and taking remainders
    // avoids the standard distributions, whose results may differ between library implementations.
    // Adding or dropping a draw shifts the cells after it.
    std::mt19937_64 gen(11);
    std::vector<Eigen::Triplet<double>> entries;
    for (int32_t row = 0; row < kRows; ++row) {
      // Starts after the response and stops before the last column, so x7 in column 8 stays
      // without an entry.
      for (int32_t col = 1; col + 1 < kCols; ++col) {
        if (gen() % 10 == 0) {
          // Values run from -2 to 4. A draw of 2 gives 0, which is entered in the triplets
          // although the dense cell holds 0 anyway, so explicit zeros are covered as well.
          double value = static_cast<double>(gen() % 7) - 2.0;
          // Column 6 is x5. For other columns the second draw is skipped, so this test also shapes
          // the random sequence.
          if (col == 6 && gen() % 5 == 0) {
            value = std::numeric_limits<double>::quiet_NaN();
          }
          entries.emplace_back(row, col, value);
          cells[static_cast<uint64_t>(col * kRows + row)] = value;
        }
      }
      const double x0 = cells[static_cast<uint64_t>(kRows + row)];
      const double x1 = cells[static_cast<uint64_t>(2 * kRows + row)];
      // The outer comparison is the noise: in about nine rows of ten the right side is true and y
      // follows the rule, otherwise it is turned round. A row with x0 = 3 gets 2.0 normally and
      // 1.0 when the draw is a multiple of 10.
      const double y = ((x0 > 0.5 || x1 < -0.5) == (gen() % 10 != 0)) ? 2.0 : 1.0;
      entries.emplace_back(row, 0, y);
      cells[static_cast<uint64_t>(row)] = y;
    }
    // setFromTriplets adds up entries for the same cell. Each cell is entered at most once above,
    // so the matrix holds the same values as cells.
    matrix.setFromTriplets(entries.begin(), entries.end());
    matrix.makeCompressed();
  }

  std::unique_ptr<Data> sparse() const {
    DataSparse::SparseMatrix copy = matrix;
    return std::make_unique<DataSparse>(copy, names, kRows, kCols);
  }
  // The data gets a plain pointer into cells, so the SparseAndDenseCells object is kept alive
  // longer than the forests made from it.
  std::unique_ptr<Data> dense() const { return std::make_unique<DataDouble>(cells.data(), names, kRows, kCols); }
};

// Grows one forest of type Kind per storage form with the same settings and requires equal
// results. Trees are compared first, as a difference there explains those in predictions and
// importance.
template <typename Kind>
void expectSparseGrowsTheDenseForest(const SparseAndDenseCells& cells, const TestForestSettings& settings,
    const std::string& label) {
  Kind from_sparse;
  Kind from_dense;
  configure(from_sparse, cells.sparse(), settings);
  configure(from_dense, cells.dense(), settings);
  from_sparse.run(true);
  from_dense.run(true);
  EXPECT_EQ(from_sparse.getChildNodeIDs(), from_dense.getChildNodeIDs()) << label;
  EXPECT_EQ(from_sparse.getSplitVarIDs(), from_dense.getSplitVarIDs()) << label;
  EXPECT_EQ(from_sparse.getSplitValues(), from_dense.getSplitValues()) << label;
  // Rows in bag in every tree have no out-of-bag prediction (NaN) in both.
  // Compared bit for bit, every NaN as one.
  const auto flat = [](const std::vector<std::vector<std::vector<double>>>& predictions) {
    std::vector<uint64_t> bits;
    for (const auto& matrix : predictions) {
      for (const auto& row : matrix) {
        for (double value : row) {
          uint64_t word = 0;
          // NaN has many bit patterns, and which one comes out may depend on the path of the
          // calculation, so all are mapped to one. Going through the bits also tells 0.0 from
          // -0.0, which a comparison of doubles would not.
          const double canonical = std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
          std::memcpy(&word, &canonical, sizeof word);
          bits.push_back(word);
        }
      }
    }
    return bits;
  };
  EXPECT_EQ(flat(from_sparse.getPredictions()), flat(from_dense.getPredictions())) << label;
  EXPECT_EQ(from_sparse.getVariableImportance(), from_dense.getVariableImportance()) << label;
  // Splits fall on the columns with entries, never on x7, which has none.
  const auto children = from_sparse.getChildNodeIDs();
  const auto varIDs = from_sparse.getSplitVarIDs();
  uint64_t splits = 0;
  for (uint64_t t = 0; t < varIDs.size(); ++t) {
    for (uint64_t node = 0; node < varIDs[t].size(); ++node) {
      // Node 0 is the root and cannot be a child, so a 0 in the first child list marks a terminal
      // node, which has no split to check. Such nodes are skipped.
      if (children[t][0][node] != 0) {
        ++splits;
        EXPECT_NE(varIDs[t][node], 8u) << label;
      }
    }
  }
  // Without this, forests that never split would pass the check on x7 without testing anything.
  EXPECT_GT(splits, 0u) << label;
}

// Seven settings times three kinds of forest, with each pair grown from sparse and dense data. The
// response holds 1 and 2, so it serves as class labels and, for regression, as plain numbers.
TEST(ForestGrowth, SparseDataGrowsTheForestOfTheSameCellsDense) {
  struct Case {
    std::string name;
    std::function<void(TestForestSettings&)> change;
  };
  const std::vector<Case> cases = {
      {"standard", [](TestForestSettings&) {}},
      {"deeper roots, more variables",
          [](TestForestSettings& s) {
            s.max_depth_root = 3;
            s.mtry = 5;
          }},
      {"small nodes", [](TestForestSettings& s) { s.min_node_size = 1; }},
      {"extratrees", [](TestForestSettings& s) { s.split_rule = SPLITRULE_EXTRATREES; }},
      {"impurity importance", [](TestForestSettings& s) { s.importance_mode = IMPORTANCE_IMPURITY; }},
      {"corrected impurity (shadow columns)",
          [](TestForestSettings& s) { s.importance_mode = IMPORTANCE_IMPURITY_CORRECTED; }},
      {"low memory splitting", [](TestForestSettings& s) { s.low_memory_splitting = true; }},
  };
  const SparseAndDenseCells cells;
  for (const Case& c : cases) {
    TestForestSettings settings;
    settings.num_trees = 6;
    c.change(settings);
    expectSparseGrowsTheDenseForest<ForestRegression>(cells, settings, "regression, " + c.name);
    expectSparseGrowsTheDenseForest<ForestClassification>(cells, settings, "classification, " + c.name);
    expectSparseGrowsTheDenseForest<ForestProbability>(cells, settings, "probability, " + c.name);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
