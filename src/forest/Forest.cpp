// The forest object: construction and configuration (initR, init and their
// steps: seeds, threads, derived defaults, column kinds, shadow rows, the
// always-split variables and the split select weights).

#include "forest/Forest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quillmoor {

// Trees, sample fraction and best-split proportion start from a default ForestSettings, so their
// defaults are defined in one place. The counts and IDs stay 0 until init reads the data, and the
// prediction error is NaN for as long as none has been computed.
Forest::Forest()
    : log_stream(nullptr),
      num_trees(ForestSettings().num_trees),
      num_variables(0),
      num_independent_variables(0),
      seed(0),
      dependent_varID(0),
      num_samples(0),
      prediction_mode(false),
      predict_per_tree(false),
      sample_fraction(ForestSettings().sample_fraction),
      prediction_type(PREDICTION_RESPONSE),
      prop_best_splits(ForestSettings().prop_best_splits),
      repr_tree_mode(false),
      num_threads(0),
      prediction_error(std::numeric_limits<double>::quiet_NaN()),
      progress(0),
      stopped_workers(0),
      interrupted(false),
      finished_workers(0) {}

Forest::~Forest() = default;

// Several parameters hide members of the same name, so nothing here touches the forest itself;
// configure stores the values. The root score is not a parameter and comes in later through
// setRootScore.
void Forest::initR(const std::string& dependent_variable_name, std::unique_ptr<Data> input_data, uint32_t mtry,
    uint32_t num_trees, std::ostream* log_stream, uint32_t seed, uint32_t num_threads, ImportanceMode importance_mode,
    uint32_t min_node_size, uint32_t min_node_size_root, const std::vector<std::vector<double>>& split_select_weights,
    const std::vector<std::string>& always_split_variable_names, const std::string& aux_variable_name,
    bool prediction_mode, bool sample_with_replacement, const std::vector<std::string>& unordered_variable_names,
    bool low_memory_splitting, SplitRule split_rule, const std::vector<double>& case_weights,
    const std::vector<std::vector<uint64_t>>& manual_inbag, bool predict_per_tree, bool keep_inbag_counts,
    const std::vector<double>& sample_fraction, double prop_var_root, double maxstat_alpha, double maxstat_min_prop,
    bool zero_weight_holdout, PredictionType prediction_type, uint32_t extratrees_num_splits, bool order_snp_levels,
    uint32_t max_depth, uint32_t max_depth_root, uint32_t num_root_candidates, double prop_best_splits,
    bool repr_tree_mode, const std::vector<std::string>& repr_variable_names) {
  ForestSettings settings;
  settings.dependent_variable_name = dependent_variable_name;
  settings.mtry = mtry;
  settings.num_trees = num_trees;
  settings.seed = seed;
  settings.num_threads = num_threads;
  settings.importance_mode = importance_mode;
  settings.min_node_size = min_node_size;
  settings.min_node_size_root = min_node_size_root;
  settings.split_select_weights = split_select_weights;
  settings.always_split_variable_names = always_split_variable_names;
  settings.aux_variable_name = aux_variable_name;
  settings.prediction_mode = prediction_mode;
  settings.sample_with_replacement = sample_with_replacement;
  settings.unordered_variable_names = unordered_variable_names;
  settings.low_memory_splitting = low_memory_splitting;
  settings.split_rule = split_rule;
  settings.case_weights = case_weights;
  settings.manual_inbag = manual_inbag;
  settings.predict_per_tree = predict_per_tree;
  settings.keep_inbag_counts = keep_inbag_counts;
  settings.sample_fraction = sample_fraction;
  settings.prop_var_root = prop_var_root;
  settings.maxstat_alpha = maxstat_alpha;
  settings.maxstat_min_prop = maxstat_min_prop;
  settings.zero_weight_holdout = zero_weight_holdout;
  settings.prediction_type = prediction_type;
  settings.extratrees_num_splits = extratrees_num_splits;
  settings.order_snp_levels = order_snp_levels;
  settings.max_depth = max_depth;
  settings.max_depth_root = max_depth_root;
  settings.num_root_candidates = num_root_candidates;
  settings.prop_best_splits = prop_best_splits;
  settings.repr_tree_mode = repr_tree_mode;
  settings.repr_variable_names = repr_variable_names;
  configure(std::move(input_data), settings, log_stream);
}

// The order of the steps matters. init must come first, as the others need the data, the sorted
// no-split columns and the resolved mtry. The always-split names precede the split weights because
// both append to always_split_varIDs, and the weight check counts the combined list.
void Forest::configure(std::unique_ptr<Data> input_data, const ForestSettings& settings, std::ostream* log_stream) {
  this->log_stream = log_stream;

  init(std::move(input_data), settings);

  if (!settings.always_split_variable_names.empty()) {
    setAlwaysSplitVariables(settings.always_split_variable_names);
  }

  if (repr_tree_mode) {
    repr_varIDs.clear();
    for (const auto& name : settings.repr_variable_names) {
      repr_varIDs.push_back(data->getVariableID(name));
    }
  }

  fillIndependentVarIDs();

  if (!settings.split_select_weights.empty()) {
    setSplitWeightVector(settings.split_select_weights);
  }

  // An empty vector leaves the forest without case weights; any other must hold one weight per
  // row.
  if (!settings.case_weights.empty()) {
    if (settings.case_weights.size() != num_samples) {
      throw std::runtime_error("Number of case weights not equal to number of samples.");
    }
    this->case_weights = settings.case_weights;
  }

  // Replaces the single empty list that init put there.
  if (!settings.manual_inbag.empty()) {
    this->manual_inbag = settings.manual_inbag;
  }

  // These run last so that checkGrowable sees the case weights and in-bag lists stored above. The
  // bounds are checked on the settings as given, where a 0 may still stand for a default to
  // derive.
  if (!prediction_mode) {
    settings.checkBounds();
    checkGrowable();
  }
}

void Forest::init(std::unique_ptr<Data> input_data, const ForestSettings& settings) {
  data = std::move(input_data);
  seedRandomNumberGenerator(settings.seed);
  this->num_threads = chooseNumThreads(settings.num_threads);

  num_samples = data->getNumRows();
  num_variables = data->getNumCols();

  // Overwrites the trees' settings as a whole, which is why setRootScore has to be called after
  // configuration. A 0 for mtry, min_node_size or prop_var_root still means "derive it" at this
  // point.
  tree_settings = settings;
  if (tree_settings.prop_var_root == 0.0) {
    tree_settings.prop_var_root = defaultPropVarRoot(num_variables);
  }

  this->num_trees = settings.num_trees;
  this->seed = settings.seed;
  this->prediction_mode = settings.prediction_mode;
  this->predict_per_tree = settings.predict_per_tree;
  this->sample_fraction = settings.sample_fraction;
  this->prediction_type = settings.prediction_type;
  this->prop_best_splits = settings.prop_best_splits;
  this->repr_tree_mode = settings.repr_tree_mode;
  this->repr_variable_names = settings.repr_variable_names;

  // When predicting, or without a response name, dependent_varID keeps the constructor's 0.
  if (!prediction_mode) {
    if (!settings.dependent_variable_name.empty()) {
      dependent_varID = data->getVariableID(settings.dependent_variable_name);
    }
    markUnorderedVariables(settings.unordered_variable_names);
  }

  // A reference to the data matrix's own list, not a copy. It must stay ascending, because the
  // index conversions search it or walk it in order.
  auto& no_split_columns = data->getNoSplitColumns();
  no_split_columns.push_back(dependent_varID);
  std::sort(no_split_columns.begin(), no_split_columns.end());

  // The hook runs once the response is on the no-split list but before the independent columns are
  // counted, so a column it adds there is counted too. It must keep the list sorted and free of
  // duplicates, since each entry is subtracted once.
  initInternal(settings.aux_variable_name);

  num_independent_variables = num_variables - no_split_columns.size();

  // Leaves one empty list in each; setSplitWeightVector resizes entry 0 in place and relies on its
  // existence.
  split_select_weights.emplace_back();
  manual_inbag.emplace_back();

  // Has to follow initInternal, where the kinds replace an mtry of 0.
  checkSettingsAgainstData(tree_settings.mtry, sample_fraction, num_samples, num_variables);

  if (tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    permuteShadowRows();
  }

  if (!prediction_mode && settings.order_snp_levels) {
    data->orderSnpLevels(settings.dependent_variable_name,
        tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED);
  }
}

// A nonzero seed makes the generator's sequence repeatable; 0 draws a fresh seed from the system,
// while the seed member still reads 0.
void Forest::seedRandomNumberGenerator(uint32_t seed) {
  if (seed != 0) {
    rng.seed(seed);
  } else {
    std::random_device random_device("default");
    rng.seed(random_device());
  }
}

// A request can lower the thread count but not exceed the hardware. With 8 cores, 4 gives 4, while
// 0 and 16 both give 8. The library may report 0 cores when it cannot tell, which counts as 1.
uint32_t Forest::chooseNumThreads(uint32_t requested) {
  uint32_t hardware = std::thread::hardware_concurrency();
  if (hardware == 0) {
    hardware = 1;
  }
  if (requested != 0 && requested < hardware) {
    return requested;
  }
  return hardware;
}

// sqrt(p) / p equals 1 / sqrt(p): 101 columns give p = 100 and 0.1, raised to the minimum if that
// is larger. With a single column the quotient is 0 / 0, a NaN; std::max then returns its first
// argument, so the minimum must stay first.
double Forest::defaultPropVarRoot(uint64_t num_variables) {
  double p = static_cast<double>(num_variables) - 1;
  return std::max(EngineDefaults::min_prop_var_root, std::sqrt(p) / p);
}

// For 11 columns, sqrt(10) is rounded down to 3. The formula uses all columns but one, not
// num_independent_variables, which init sets only after the hook that calls this.
void Forest::deriveKindDefaults(uint32_t kind_min_node_size) {
  if (tree_settings.mtry == 0) {
    auto root = static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(num_variables - 1))));
    tree_settings.mtry = std::max<uint32_t>(1, root);
  }
  if (tree_settings.min_node_size == 0) {
    tree_settings.min_node_size = kind_min_node_size;
  }
}

void Forest::sortForGrowth() {
  if (!tree_settings.low_memory_splitting && !prediction_mode) {
    data->sort();
  }
}

void Forest::markUnorderedVariables(const std::vector<std::string>& unordered_variable_names) {
  auto& is_ordered = data->getIsOrderedVariable();
  // resize fills only the entries it adds, so flags the data matrix already holds are kept.
  is_ordered.resize(num_variables, true);
  for (const auto& name : unordered_variable_names) {
    is_ordered[data->getVariableID(name)] = false;
  }
}

void Forest::permuteShadowRows() {
  auto& permuted_rows = data->getPermutedRows();
  permuted_rows.resize(num_samples);
  std::iota(permuted_rows.begin(), permuted_rows.end(), 0);
  // Shuffling with a copy leaves rng where it was, so later draws from it are the same with and
  // without the corrected importance.
  std::mt19937_64 generator_copy = rng;
  std::shuffle(permuted_rows.begin(), permuted_rows.end(), generator_copy);
}

// Lists the remaining columns in ascending order: of 5 columns with 0 and 3 on the no-split list,
// 1, 2 and 4. Needs that list sorted.
void Forest::fillIndependentVarIDs() {
  const auto& no_split_columns = data->getNoSplitColumns();
  independent_varIDs.clear();
  for (uint64_t varID = 0; varID < num_variables; ++varID) {
    if (!std::binary_search(no_split_columns.begin(), no_split_columns.end(), varID)) {
      independent_varIDs.push_back(varID);
    }
  }
}

// With no-split columns 0 and 3, column 4 has two of them below it and gets index 2. Pass only
// independent columns: column 3 would also give 2.
uint64_t Forest::independentIndex(uint64_t varID) const {
  const auto& no_split_columns = data->getNoSplitColumns();
  uint64_t below = static_cast<uint64_t>(
      std::lower_bound(no_split_columns.begin(), no_split_columns.end(), varID) - no_split_columns.begin());
  return varID - below;
}

// Each no-split column at or below the running ID pushes it up by one, which works only in
// ascending order. With 0 and 3 skipped, index 2 goes to 3, then to 4.
uint64_t Forest::columnOfIndependentIndex(uint64_t independent_index) const {
  uint64_t varID = independent_index;
  for (uint64_t skip : data->getNoSplitColumns()) {
    if (skip <= varID) {
      ++varID;
    }
  }
  return varID;
}

void Forest::setAlwaysSplitVariables(const std::vector<std::string>& always_split_variable_names) {
  always_split_varIDs.reserve(num_independent_variables);
  for (const auto& name : always_split_variable_names) {
    always_split_varIDs.push_back(data->getVariableID(name));
  }

  // Checked before shadow copies are appended, so both sides count real columns. With 10
  // independent variables and mtry 3, at most 7 names fit; a repeated name counts twice.
  if (num_independent_variables < always_split_varIDs.size() + tree_settings.mtry) {
    throw std::runtime_error(
        "Number of variables to be always considered for splitting plus mtry cannot be larger "
        "than number of independent variables.");
  }

  if (tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    // The count is fixed before the loop because the loop appends to the list it reads. With 5
    // columns, of which 0 and 3 are not split, the shadow of column 4 is 5 + 2 = 7.
    uint64_t num_added = always_split_varIDs.size();
    for (uint64_t k = 0; k < num_added; ++k) {
      always_split_varIDs.push_back(shadowVarID(always_split_varIDs[k]));
    }
  }
}

// Takes one weight vector for all trees or one per tree, each in the order of the independent
// columns. A weight strictly between 0 and 1 is stored for the weighted draw. The first vector
// alone decides the column IDs, the always-split columns and the count of zeros.
void Forest::setSplitWeightVector(const std::vector<std::vector<double>>& weights) {
  const bool corrected = tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED;
  const uint64_t num_weights = corrected ? 2 * num_independent_variables : num_independent_variables;
  const uint64_t half = num_weights / 2;

  if (weights.size() == 1) {
    split_select_weights[0].resize(num_weights, 0.0);
  } else if (weights.size() != num_trees) {
    throw std::runtime_error("Size of split select weights not equal to 1 or number of trees.");
  } else {
    split_select_weights.assign(num_trees, std::vector<double>(num_weights, 0.0));
  }

  // Runs parallel to each weight vector: entry j is the column that weight j belongs to. Entries
  // without a stored weight keep ID 0 and weight 0.
  split_select_varIDs.resize(num_weights, 0);
  always_split_varIDs.reserve(num_weights);

  uint64_t num_zero_weights = 0;
  for (uint64_t i = 0; i < weights.size(); ++i) {
    if (weights[i].size() != num_independent_variables) {
      throw std::runtime_error("Number of split select weights not equal to number of independent variables.");
    }
    // Marks where this vector's additions begin, as columns named earlier in
    // setAlwaysSplitVariables already have their shadow copies.
    uint64_t always_split_before = always_split_varIDs.size();
    for (uint64_t j = 0; j < weights[i].size(); ++j) {
      double x = weights[i][j];
      if (x < 0 || x > 1) {
        throw std::runtime_error("One or more split select weights not in range [0,1].");
      }
      if (i == 0) {
        uint64_t varID = columnOfIndependentIndex(j);
        if (x == 1) {
          always_split_varIDs.push_back(varID);
        } else if (x > 0 && x < 1) {
          split_select_varIDs[j] = varID;
          split_select_weights[0][j] = x;
        } else if (x == 0) {
          ++num_zero_weights;
        }
      } else if (x > 0 && x < 1) {
        split_select_weights[i][j] = x;
      }
    }

    // The second half mirrors the first for the shadow copies. k is an independent index, so
    // num_variables + k is the same ID that shadowVarID gives.
    if (corrected) {
      for (uint64_t k = 0; k < half; ++k) {
        split_select_weights[i][half + k] = split_select_weights[i][k];
        split_select_varIDs[half + k] = num_variables + k;
      }
      if (i == 0) {
        uint64_t always_split_after = always_split_varIDs.size();
        for (uint64_t k = always_split_before; k < always_split_after; ++k) {
          always_split_varIDs.push_back(shadowVarID(always_split_varIDs[k]));
        }
      }
    }
  }

  // The always-split list includes the columns given by name. Without shadow copies, 10 variables
  // with 2 always split and 3 of weight 0 leave 5, so mtry 5 passes and 6 throws.
  if (num_weights < always_split_varIDs.size() + num_zero_weights + tree_settings.mtry) {
    throw std::runtime_error(
        "Too many zeros or ones in split select weights. Need at least mtry variables to split at.");
  }
}

}  // namespace quillmoor
