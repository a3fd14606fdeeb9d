#include "Forest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Host.h"
#include "text.h"

namespace quillmoor {

namespace {

const char* const USER_INTERRUPT = "User interrupt.";

// Seconds of a steady-clock duration, truncated.
uint64_t wholeSeconds(std::chrono::steady_clock::duration duration) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() / 1000000000);
}

}  // namespace

Forest::Forest()
    : log_stream(nullptr),
      num_trees(20000),
      mtry(0),
      min_node_size(0),
      min_node_size_root(0),
      num_variables(0),
      num_independent_variables(0),
      seed(0),
      dependent_varID(0),
      num_samples(0),
      prediction_mode(false),
      sample_with_replacement(true),
      low_memory_splitting(false),
      split_rule(SPLITRULE_STANDARD),
      predict_per_tree(false),
      keep_inbag_counts(false),
      sample_fraction({1.0}),
      zero_weight_holdout(false),
      prediction_type(PREDICTION_RESPONSE),
      extratrees_num_splits(1),
      max_depth(0),
      max_depth_root(3),
      num_root_candidates(200),
      prop_var_root(0.0),
      prop_best_splits(0.01),
      repr_tree_mode(false),
      maxstat_alpha(0.5),
      maxstat_min_prop(0.1),
      num_threads(0),
      prediction_error(std::numeric_limits<double>::quiet_NaN()),
      importance_mode(IMPORTANCE_NONE),
      progress(0),
      stopped_workers(0),
      interrupted(false),
      finished_workers(0) {}

Forest::~Forest() = default;

// ---------------------------------------------------------------------------
// Configuration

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
  this->log_stream = log_stream;

  init(dependent_variable_name, std::move(input_data), mtry, num_trees, seed, num_threads, importance_mode,
      min_node_size, min_node_size_root, aux_variable_name, prediction_mode, sample_with_replacement,
      unordered_variable_names, low_memory_splitting, split_rule, predict_per_tree, sample_fraction, prop_var_root,
      maxstat_alpha, maxstat_min_prop, zero_weight_holdout, prediction_type, extratrees_num_splits, order_snp_levels,
      max_depth, max_depth_root, num_root_candidates, prop_best_splits, repr_tree_mode, repr_variable_names);

  if (!always_split_variable_names.empty()) {
    setAlwaysSplitVariables(always_split_variable_names);
  }

  if (repr_tree_mode) {
    repr_varIDs.clear();
    for (const auto& name : repr_variable_names) {
      repr_varIDs.push_back(data->getVariableID(name));
    }
  }

  fillIndependentVarIDs();

  if (!split_select_weights.empty()) {
    setSplitWeightVector(split_select_weights);
  }

  if (!case_weights.empty()) {
    if (case_weights.size() != num_samples) {
      throw std::runtime_error("Number of case weights not equal to number of samples.");
    }
    this->case_weights = case_weights;
  }

  if (!manual_inbag.empty()) {
    this->manual_inbag = manual_inbag;
  }

  this->keep_inbag_counts = keep_inbag_counts;

  if (!prediction_mode) {
    checkGrowable();
  }
}

void Forest::init(const std::string& dependent_variable_name, std::unique_ptr<Data> input_data, uint32_t mtry,
    uint32_t num_trees, uint32_t seed, uint32_t num_threads, ImportanceMode importance_mode, uint32_t min_node_size,
    uint32_t min_node_size_root, const std::string& aux_variable_name, bool prediction_mode,
    bool sample_with_replacement, const std::vector<std::string>& unordered_variable_names, bool low_memory_splitting,
    SplitRule split_rule, bool predict_per_tree, const std::vector<double>& sample_fraction, double prop_var_root,
    double maxstat_alpha, double maxstat_min_prop, bool zero_weight_holdout, PredictionType prediction_type,
    uint32_t extratrees_num_splits, bool order_snp_levels, uint32_t max_depth, uint32_t max_depth_root,
    uint32_t num_root_candidates, double prop_best_splits, bool repr_tree_mode,
    const std::vector<std::string>& repr_variable_names) {
  data = std::move(input_data);
  seedRandomNumberGenerator(seed);
  this->num_threads = chooseNumThreads(num_threads);

  num_samples = data->getNumRows();
  num_variables = data->getNumCols();

  if (prop_var_root == 0.0) {
    prop_var_root = defaultPropVarRoot(num_variables);
  }

  this->mtry = mtry;
  this->num_trees = num_trees;
  this->seed = seed;
  this->importance_mode = importance_mode;
  this->min_node_size = min_node_size;
  this->min_node_size_root = min_node_size_root;
  this->prediction_mode = prediction_mode;
  this->sample_with_replacement = sample_with_replacement;
  this->low_memory_splitting = low_memory_splitting;
  this->split_rule = split_rule;
  this->predict_per_tree = predict_per_tree;
  this->sample_fraction = sample_fraction;
  this->prop_var_root = prop_var_root;
  this->maxstat_alpha = maxstat_alpha;
  this->maxstat_min_prop = maxstat_min_prop;
  this->zero_weight_holdout = zero_weight_holdout;
  this->prediction_type = prediction_type;
  this->extratrees_num_splits = extratrees_num_splits;
  this->max_depth = max_depth;
  this->max_depth_root = max_depth_root;
  this->num_root_candidates = num_root_candidates;
  this->prop_best_splits = prop_best_splits;
  this->repr_tree_mode = repr_tree_mode;
  this->repr_variable_names = repr_variable_names;

  if (!prediction_mode) {
    if (!dependent_variable_name.empty()) {
      dependent_varID = data->getVariableID(dependent_variable_name);
    }
    markUnorderedVariables(unordered_variable_names);
  }

  auto& no_split_columns = data->getNoSplitColumns();
  no_split_columns.push_back(dependent_varID);
  std::sort(no_split_columns.begin(), no_split_columns.end());

  initInternal(aux_variable_name);

  num_independent_variables = num_variables - no_split_columns.size();

  split_select_weights.emplace_back();
  manual_inbag.emplace_back();

  if (this->mtry > num_variables - 1) {
    throw std::runtime_error("mtry can not be larger than number of variables in data.");
  }

  // Every later step reads the first entry.
  if (this->sample_fraction.empty()) {
    throw std::runtime_error("sample_fraction must have at least one entry.");
  }
  if (static_cast<double>(num_samples) * this->sample_fraction[0] < 1) {
    throw std::runtime_error("sample_fraction too small, no observations sampled.");
  }

  if (importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    permuteShadowRows();
  }

  if (!prediction_mode && order_snp_levels) {
    data->orderSnpLevels(dependent_variable_name, importance_mode == IMPORTANCE_IMPURITY_CORRECTED);
  }
}

void Forest::seedRandomNumberGenerator(uint32_t seed) {
  if (seed != 0) {
    rng.seed(seed);
  } else {
    std::random_device random_device("default");
    rng.seed(random_device());
  }
}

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

double Forest::defaultPropVarRoot(uint64_t num_variables) {
  double p = static_cast<double>(num_variables) - 1;
  return std::max(0.1, std::sqrt(p) / p);
}

void Forest::markUnorderedVariables(const std::vector<std::string>& unordered_variable_names) {
  auto& is_ordered = data->getIsOrderedVariable();
  is_ordered.resize(num_variables, true);
  for (const auto& name : unordered_variable_names) {
    is_ordered[data->getVariableID(name)] = false;
  }
}

void Forest::permuteShadowRows() {
  auto& permuted_rows = data->getPermutedRows();
  permuted_rows.resize(num_samples);
  std::iota(permuted_rows.begin(), permuted_rows.end(), 0);
  std::mt19937_64 generator_copy = rng;
  std::shuffle(permuted_rows.begin(), permuted_rows.end(), generator_copy);
}

void Forest::fillIndependentVarIDs() {
  const auto& no_split_columns = data->getNoSplitColumns();
  independent_varIDs.clear();
  for (uint64_t varID = 0; varID < num_variables; ++varID) {
    if (!std::binary_search(no_split_columns.begin(), no_split_columns.end(), varID)) {
      independent_varIDs.push_back(varID);
    }
  }
}

uint64_t Forest::independentIndex(uint64_t varID) const {
  const auto& no_split_columns = data->getNoSplitColumns();
  uint64_t below = static_cast<uint64_t>(
      std::lower_bound(no_split_columns.begin(), no_split_columns.end(), varID) - no_split_columns.begin());
  return varID - below;
}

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

  if (num_independent_variables < always_split_varIDs.size() + mtry) {
    throw std::runtime_error("Number of variables to be always considered for splitting plus mtry cannot be larger "
                             "than number of independent variables.");
  }

  if (importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    uint64_t num_added = always_split_varIDs.size();
    for (uint64_t k = 0; k < num_added; ++k) {
      always_split_varIDs.push_back(shadowVarID(always_split_varIDs[k]));
    }
  }
}

void Forest::setSplitWeightVector(const std::vector<std::vector<double>>& weights) {
  const bool corrected = importance_mode == IMPORTANCE_IMPURITY_CORRECTED;
  const uint64_t num_weights = corrected ? 2 * num_independent_variables : num_independent_variables;
  const uint64_t half = num_weights / 2;

  if (weights.size() == 1) {
    split_select_weights[0].resize(num_weights, 0.0);
  } else if (weights.size() != num_trees) {
    throw std::runtime_error("Size of split select weights not equal to 1 or number of trees.");
  } else {
    split_select_weights.assign(num_trees, std::vector<double>(num_weights, 0.0));
  }

  split_select_varIDs.resize(num_weights, 0);
  always_split_varIDs.reserve(num_weights);

  uint64_t num_zero_weights = 0;
  for (uint64_t i = 0; i < weights.size(); ++i) {
    if (weights[i].size() != num_independent_variables) {
      throw std::runtime_error("Number of split select weights not equal to number of independent variables.");
    }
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

  if (num_weights < always_split_varIDs.size() + num_zero_weights + mtry) {
    throw std::runtime_error("Too many zeros or ones in split select weights. Need at least mtry variables to split at.");
  }
}

void Forest::checkGrowable() const {
  checkNumRootCandidates();
  checkSampleFractionPerClass();
  checkWeightedSamplingWithoutReplacement();
  checkManualInbag();
}

void Forest::checkNumRootCandidates() const {
  if (num_root_candidates == 0) {
    throw std::runtime_error("num_root_candidates must be at least 1.");
  }
}

void Forest::checkSampleFractionPerClass() const {
  if (sample_fraction.size() < 2) {
    return;
  }
  uint64_t num_classes = getNumSampleFractionClasses();
  if (num_classes == 0) {
    throw std::runtime_error("sample_fraction with more than one entry (one per class) is only possible for "
                             "classification and probability forests.");
  }
  if (sample_fraction.size() != num_classes) {
    throw std::runtime_error("Number of sample_fraction entries not equal to number of classes.");
  }
}

void Forest::checkWeightedSamplingWithoutReplacement() const {
  if (sample_with_replacement || case_weights.empty()) {
    return;
  }
  auto num_to_draw = static_cast<uint64_t>(static_cast<double>(num_samples) * sample_fraction[0]);
  auto num_positive = static_cast<uint64_t>(
      std::count_if(case_weights.begin(), case_weights.end(), [](double weight) { return weight > 0; }));
  if (num_to_draw > num_positive) {
    throw std::runtime_error("Fewer samples with positive case weight than samples to draw without replacement. "
                             "Reduce sample_fraction or sample with replacement.");
  }
}

void Forest::checkManualInbag() const {
  // Entry 0 always exists; it is empty unless the caller gave in-bag counts.
  if (manual_inbag.size() == 1 && manual_inbag[0].empty()) {
    return;
  }
  if (manual_inbag.size() != 1 && manual_inbag.size() != num_trees) {
    throw std::runtime_error("Size of manual_inbag not equal to 1 or number of trees.");
  }
  for (const auto& inbag : manual_inbag) {
    if (inbag.size() != num_samples) {
      throw std::runtime_error("Number of manual_inbag entries not equal to number of samples.");
    }
    if (std::all_of(inbag.begin(), inbag.end(), [](uint64_t count) { return count == 0; })) {
      throw std::runtime_error("manual_inbag without in-bag samples, no observations sampled.");
    }
  }
}

void Forest::checkSavedForest(uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& split_varIDs, const std::vector<std::vector<double>>& split_values,
    const std::vector<bool>& is_ordered) const {
  if (child_nodeIDs.size() < num_trees || split_varIDs.size() < num_trees || split_values.size() < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    const auto& children = child_nodeIDs[i];
    uint64_t num_nodes = split_varIDs[i].size();
    if (children.size() != 2 || children[0].size() != num_nodes || children[1].size() != num_nodes ||
        split_values[i].size() != num_nodes) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has node arrays of different lengths.");
    }
    if (num_nodes == 0) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has no nodes.");
    }
    for (uint64_t node = 0; node < num_nodes; ++node) {
      uint64_t left = children[0][node];
      uint64_t right = children[1][node];
      if (left == 0 && right == 0) {
        continue;
      }
      // Children are created after their parent, so a walk always moves to a
      // higher node ID and ends.
      if (left <= node || right <= node || left >= num_nodes || right >= num_nodes) {
        throw std::runtime_error("Saved tree " + std::to_string(i) + " has an invalid child node ID.");
      }
      if (split_varIDs[i][node] >= data->getNumCols() || split_varIDs[i][node] >= is_ordered.size()) {
        throw std::runtime_error("Saved tree " + std::to_string(i) + " splits on a variable not in the data.");
      }
    }
  }
}

void Forest::checkSavedRootBookkeeping(uint64_t num_trees, const std::vector<std::vector<uint64_t>>& split_varIDs,
    const std::vector<std::vector<uint64_t>>& nodeID_in_root,
    const std::vector<std::vector<uint64_t>>& inbag_counts) const {
  if (nodeID_in_root.size() < num_trees || inbag_counts.size() < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    if (nodeID_in_root[i].size() != split_varIDs[i].size()) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has node arrays of different lengths.");
    }
    if (!inbag_counts[i].empty() && inbag_counts[i].size() != num_samples) {
      throw std::runtime_error(
          "Saved tree " + std::to_string(i) + " has in-bag counts not equal to the number of samples.");
    }
  }
}

void Forest::setThreadTreeRanges() {
  thread_tree_ranges.clear();
  equalSplit(thread_tree_ranges, 0, static_cast<uint32_t>(num_trees - 1), num_threads);
}

// ---------------------------------------------------------------------------
// Run sequence

void Forest::run(bool compute_oob_error) {
  if (repr_tree_mode) {
    repr_trees();
  } else if (prediction_mode) {
    predict();
  } else {
    grow();
    if (compute_oob_error) {
      computePredictionError();
    }
    if (isMerrowFamily(importance_mode)) {
      computeMerrowVIM();
    }
  }
}

void Forest::equalSplit(std::vector<uint32_t>& result, uint32_t start, uint32_t end, uint32_t num_parts) {
  if (num_parts == 0) {
    return;
  }
  result.reserve(result.size() + num_parts + 1);

  if (num_parts == 1) {
    result.push_back(start);
    result.push_back(end + 1);
    return;
  }

  uint32_t length = end - start + 1;
  if (length < num_parts) {
    for (uint32_t i = start; i != end + 2; ++i) {
      result.push_back(i);
    }
    return;
  }

  uint32_t short_length = length / num_parts;
  auto long_length = static_cast<uint32_t>(std::ceil(length / static_cast<double>(num_parts)));
  uint32_t cut = length % num_parts;
  uint32_t long_end = start + cut * long_length;
  for (uint32_t i = start; i < long_end; i += long_length) {
    result.push_back(i);
  }
  for (uint64_t i = long_end; i <= static_cast<uint64_t>(end) + 1; i += short_length) {
    result.push_back(static_cast<uint32_t>(i));
  }
}

uint32_t Forest::treeSeed(uint64_t tree_idx) {
  if (seed != 0) {
    return seed * static_cast<uint32_t>(tree_idx + 1);
  }
  return static_cast<uint32_t>(rng() >> 32);
}

void Forest::initTree(uint64_t tree_idx) {
  const auto& weights = split_select_weights.size() > 1 ? split_select_weights[tree_idx] : split_select_weights[0];
  const auto& inbag = manual_inbag.size() > 1 ? manual_inbag[tree_idx] : manual_inbag[0];
  trees[tree_idx]->init(data.get(), mtry, prop_var_root, dependent_varID, num_samples, treeSeed(tree_idx),
      &always_split_varIDs, &split_select_varIDs, &weights, importance_mode, min_node_size, min_node_size_root,
      sample_with_replacement, low_memory_splitting, split_rule, &case_weights, &inbag, keep_inbag_counts,
      &sample_fraction, maxstat_alpha, maxstat_min_prop, zero_weight_holdout, extratrees_num_splits, max_depth,
      max_depth_root, num_root_candidates, repr_varIDs);
}

void Forest::grow() {
  setThreadTreeRanges();
  growInternal();
  for (uint64_t i = 0; i < num_trees; ++i) {
    initTree(i);
  }

  variable_importance.resize(num_independent_variables, 0.0);

  resetInterrupt();
  // Under the corrected mode the shadow copies have slots of their own after
  // the independent variables.
  const bool impurity = isImpurityFamily(importance_mode);
  const uint64_t num_slots = !impurity ? 0
      : importance_mode == IMPORTANCE_IMPURITY_CORRECTED ? 2 * num_independent_variables
                                                         : num_independent_variables;
  std::vector<std::vector<double>> accumulators(num_threads, std::vector<double>(num_slots, 0.0));
  runWorkers("Growing trees..", num_trees,
      [this, &accumulators](uint32_t thread_idx) { growTreesInThread(thread_idx, &accumulators[thread_idx]); });
  throwIfStopped();

  if (impurity) {
    addWorkerImportance(accumulators);
  }
}

void Forest::addWorkerImportance(const std::vector<std::vector<double>>& accumulators) {
  const bool corrected = importance_mode == IMPORTANCE_IMPURITY_CORRECTED;
  for (uint64_t j = 0; j < variable_importance.size(); ++j) {
    for (const auto& accumulator : accumulators) {
      variable_importance[j] += accumulator[j];
    }
    if (corrected) {
      for (const auto& accumulator : accumulators) {
        variable_importance[j] -= accumulator[num_independent_variables + j];
      }
    }
  }
  for (double& importance : variable_importance) {
    importance /= static_cast<double>(num_trees);
  }
}

// ---------------------------------------------------------------------------
// Merrow variable importance

void Forest::computeMerrowVIM() {
  resetInterrupt();
  runWorkers("Calculating split criterion values for variable importance..", num_trees,
      [this](uint32_t thread_idx) { computeSplitCriterionValuesInThread(thread_idx); });
  // Trees left without split scores by an interrupt cannot be collected.
  throwIfStopped();

  std::vector<std::vector<uint64_t>> best_trees(num_variables);
  determineAndMarkBestSplitsPerVariable(best_trees);

  progress = 0;
  std::vector<std::vector<double>> accumulators(num_threads, std::vector<double>(num_variables, 0.0));
  runWorkers("Computing permutation importance..", num_trees, [this, &accumulators](uint32_t thread_idx) {
    computeTreeImportanceInThread(thread_idx, accumulators[thread_idx]);
  });
  throwIfStopped();

  combineMerrowImportance(accumulators);
}

void Forest::determineAndMarkBestSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees) {
  std::vector<std::vector<SplitData>> splits_per_var(num_variables);
  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->collectSplits(i, splits_per_var);
  }

  std::vector<uint64_t> columns(num_variables);
  std::iota(columns.begin(), columns.end(), 0);
  std::vector<BestSplitSet> best_splits_per_var;
  chooseBestSplits(splits_per_var, columns, best_splits_per_var, best_trees);

  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->markBestSplits(i, best_splits_per_var);
  }
}

void Forest::chooseBestSplits(std::vector<std::vector<SplitData>>& splits_per_list,
    const std::vector<uint64_t>& list_columns, std::vector<BestSplitSet>& best_splits,
    std::vector<std::vector<uint64_t>>& best_trees) const {
  const uint64_t num_lists = splits_per_list.size();
  best_splits.assign(num_lists, BestSplitSet());
  best_trees.resize(num_lists);

  bool warning_due = false;
  for (uint64_t v = 0; v < num_lists; ++v) {
    std::vector<SplitData>& splits = splits_per_list[v];
    if (selectBestSplits(splits, prop_best_splits, isNoSplitColumn(list_columns[v]))) {
      warning_due = true;
    }
    for (const SplitData& split : splits) {
      best_splits[v].insert({split.treeID, split.nodeID});
    }
    best_trees[v] = uniqueTreeIDs(splits);
  }

  if (warning_due) {
    host().console() << "Warning: The specified prop.best.splits value would have resulted in fewer than 5 best "
                        "splits being used for some variables in the variable importance. For these, 5 best splits "
                        "were used. Consider increasing the number of trees or the value of prop.best.splits."
                     << std::endl;
  }
}

bool Forest::selectBestSplits(std::vector<SplitData>& splits, double prop_best_splits, bool exempt) {
  std::stable_sort(splits.begin(), splits.end(),
      [](const SplitData& a, const SplitData& b) { return a.criterion_value > b.criterion_value; });
  auto first_without_value = std::find_if(splits.begin(), splits.end(),
      [](const SplitData& split) { return split.criterion_value == -1; });
  splits.erase(first_without_value, splits.end());

  // A proportion of 1 or above keeps every split: there are no more to keep.
  const uint64_t n = splits.size();
  const double wanted = static_cast<double>(n) * prop_best_splits;
  uint64_t k = n;
  if (!(wanted >= static_cast<double>(n))) {
    k = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;
  }
  bool warning_due = false;
  if (k <= 4 && !exempt) {
    k = n < 5 ? n : 5;
    warning_due = true;
  }
  splits.resize(k);
  return warning_due;
}

std::vector<uint64_t> Forest::uniqueTreeIDs(const std::vector<SplitData>& splits) {
  std::vector<uint64_t> treeIDs;
  std::vector<uint64_t> seen;
  for (const SplitData& split : splits) {
    auto pos = std::lower_bound(seen.begin(), seen.end(), split.treeID);
    if (pos == seen.end() || *pos != split.treeID) {
      seen.insert(pos, split.treeID);
      treeIDs.push_back(split.treeID);
    }
  }
  return treeIDs;
}

void Forest::combineMerrowImportance(const std::vector<std::vector<double>>& accumulators) {
  std::vector<double> per_column(num_variables, 0.0);
  for (uint64_t j = 0; j < num_variables; ++j) {
    for (const auto& accumulator : accumulators) {
      per_column[j] += accumulator[j];
    }
  }

  variable_importance.clear();
  for (uint64_t j = 0; j < num_variables; ++j) {
    if (!isNoSplitColumn(j)) {
      variable_importance.push_back(per_column[j] / static_cast<double>(num_trees));
    }
  }
}

bool Forest::isNoSplitColumn(uint64_t varID) const {
  const auto& no_split_columns = data->getNoSplitColumns();
  return std::find(no_split_columns.begin(), no_split_columns.end(), varID) != no_split_columns.end();
}

// ---------------------------------------------------------------------------
// Representative tree roots

void Forest::repr_trees() {
  resetInterrupt();
  runWorkers("Calculating split criterion values for variable importance..", num_trees,
      [this](uint32_t thread_idx) { computeOOBSplitCriterionValuesInThread(thread_idx); });
  throwIfStopped();

  const uint64_t num_repr = repr_varIDs.size();
  std::vector<std::vector<uint64_t>> best_trees(num_repr);
  determineAndMarkBestOOBSplitsPerVariable(best_trees);
  for (auto& candidates : best_trees) {
    std::sort(candidates.begin(), candidates.end());
  }

  std::vector<uint64_t> all_treeIDs(trees.size());
  std::iota(all_treeIDs.begin(), all_treeIDs.end(), 0);
  const std::vector<double> overall_frequencies = rootSplitFrequencies(all_treeIDs);

  std::vector<uint64_t> chosen_treeIDs(num_repr);
  for (uint64_t r = 0; r < num_repr; ++r) {
    chosen_treeIDs[r] = getReprTree(best_trees[r]);
  }

  std::vector<std::vector<double>> scores(num_repr);
  for (uint64_t r = 0; r < num_repr; ++r) {
    scores[r] = reprScores(rootSplitFrequencies(best_trees[r]), overall_frequencies);
  }

  // A tree chosen for several variables keeps the scores set last; its
  // copies are made afterwards, by keep_trees.
  for (uint64_t r = 0; r < num_repr; ++r) {
    trees[chosen_treeIDs[r]]->setScoreVector(scores[r]);
  }

  keep_trees(chosen_treeIDs);
}

void Forest::determineAndMarkBestOOBSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees) {
  std::vector<std::vector<SplitData>> splits_per_repr(repr_varIDs.size());
  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->collectOOBSplits(i, splits_per_repr);
  }

  std::vector<BestSplitSet> best_splits_per_repr;
  chooseBestSplits(splits_per_repr, repr_varIDs, best_splits_per_repr, best_trees);

  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->markBestOOBSplits(i, best_splits_per_repr);
  }
}

uint64_t Forest::getReprTree(const std::vector<uint64_t>& candidates) const {
  std::vector<std::vector<double>> profiles(candidates.size(), std::vector<double>(num_variables, 0.0));
  for (uint64_t i = 0; i < candidates.size(); ++i) {
    trees[candidates[i]]->computeUv(i, profiles);
  }
  return closestCandidate(candidates, profiles);
}

uint64_t Forest::closestCandidate(const std::vector<uint64_t>& candidates,
    const std::vector<std::vector<double>>& profiles) {
  if (candidates.empty()) {
    return 0;
  }

  // Distances are symmetric: each pair is computed once and added to both
  // sums, each sum still receiving its terms in candidate order.
  const uint64_t m = candidates.size();
  std::vector<double> distance_sums(m, 0.0);
  for (uint64_t i = 0; i < m; ++i) {
    for (uint64_t j = i + 1; j < m; ++j) {
      double distance = 0;
      for (uint64_t col = 0; col < profiles[i].size(); ++col) {
        const double difference = profiles[i][col] - profiles[j][col];
        distance += difference * difference;
      }
      distance_sums[i] += distance;
      distance_sums[j] += distance;
    }
  }

  uint64_t chosen = candidates[0];
  double smallest_sum = std::numeric_limits<double>::max();
  for (uint64_t i = 0; i < m; ++i) {
    if (distance_sums[i] < smallest_sum) {
      smallest_sum = distance_sums[i];
      chosen = candidates[i];
    }
  }
  return chosen;
}

std::vector<double> Forest::rootSplitFrequencies(const std::vector<uint64_t>& treeIDs) const {
  std::vector<uint64_t> counts(num_variables, 0);
  for (uint64_t treeID : treeIDs) {
    trees[treeID]->countVariables(counts);
  }
  const uint64_t total = std::accumulate(counts.begin(), counts.end(), uint64_t(0));
  std::vector<double> frequencies(num_variables, 0.0);
  if (total != 0) {
    for (uint64_t col = 0; col < num_variables; ++col) {
      frequencies[col] = static_cast<double>(counts[col]) / static_cast<double>(total);
    }
  }
  return frequencies;
}

std::vector<double> Forest::reprScores(const std::vector<double>& candidate_frequencies,
    const std::vector<double>& overall_frequencies) {
  std::vector<double> scores(overall_frequencies.size(), 0.0);
  for (uint64_t col = 0; col < scores.size(); ++col) {
    const double overall = overall_frequencies[col];
    if (overall > 0) {
      scores[col] = candidate_frequencies[col] / (overall + candidate_frequencies[col]);
    }
  }
  return scores;
}

void Forest::keep_trees(const std::vector<uint64_t>& tree_IDs) {
  // Checked before anything moves, so that a refused list leaves the forest whole.
  for (uint64_t treeID : tree_IDs) {
    if (treeID >= trees.size()) {
      throw std::out_of_range("keep_trees(): index out of range");
    }
  }

  const uint64_t not_kept = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> kept_position(trees.size(), not_kept);
  std::vector<std::unique_ptr<Tree>> kept_trees;
  kept_trees.reserve(tree_IDs.size());
  for (uint64_t treeID : tree_IDs) {
    if (kept_position[treeID] == not_kept) {
      kept_position[treeID] = kept_trees.size();
      kept_trees.push_back(std::move(trees[treeID]));
    } else {
      kept_trees.push_back(kept_trees[kept_position[treeID]]->clone());
    }
  }

  trees = std::move(kept_trees);
  num_trees = trees.size();
}

void Forest::predict() {
  // Without a loaded forest the aggregation would read trees that do not exist.
  if (trees.size() != num_trees) {
    throw std::runtime_error("Number of loaded trees not equal to num_trees.");
  }

  resetInterrupt();
  runWorkers("Predicting..", num_trees,
      [this](uint32_t thread_idx) { predictTreesInThread(thread_idx, data.get(), false); });
  // Trees left unpredicted by an interrupt must not be aggregated.
  throwIfStopped();

  allocatePredictMemory();

  progress = 0;
  runWorkers("Aggregating predictions..", num_samples,
      [this](uint32_t thread_idx) { predictInternalInThread(thread_idx); });
  throwIfStopped();
}

void Forest::computePredictionError() {
  progress = 0;
  runWorkers("Computing prediction error..", num_trees,
      [this](uint32_t thread_idx) { predictTreesInThread(thread_idx, data.get(), true); });
  throwIfStopped();

  computePredictionErrorInternal();
}

void Forest::resetInterrupt() {
  interrupted = false;
  progress = 0;
  stopped_workers = 0;
}

void Forest::throwIfStopped() const {
  if (stopped_workers != 0) {
    throw std::runtime_error(USER_INTERRUPT);
  }
}

// ---------------------------------------------------------------------------
// Workers and progress

void Forest::runWorkers(const std::string& operation, uint64_t max_progress,
    const std::function<void(uint32_t)>& worker_entry) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    finished_workers = 0;
    worker_error = nullptr;
  }

  std::vector<std::thread> workers;
  workers.reserve(num_threads);
  auto join_all = [&workers]() {
    for (auto& worker : workers) {
      worker.join();
    }
  };

  try {
    for (uint32_t t = 0; t < num_threads; ++t) {
      workers.emplace_back(worker_entry, t);
    }
    showProgress(operation, max_progress);
  } catch (...) {
    interrupted = true;
    join_all();
    throw;
  }
  join_all();

  if (worker_error) {
    std::rethrow_exception(worker_error);
  }
}

void Forest::showProgress(const std::string& operation, uint64_t max_progress) {
  using clock = std::chrono::steady_clock;
  const auto start_time = clock::now();
  auto last_report_time = start_time;

  std::unique_lock<std::mutex> lock(progress_mutex);
  while (progress < max_progress && finished_workers < num_threads) {
    progress_signal.wait(lock);

    if (!interrupted && host().interruptRequested()) {
      interrupted = true;
    }

    if (finished_workers >= num_threads || progress == 0) {
      continue;
    }

    const auto now = clock::now();
    if (wholeSeconds(now - last_report_time) > 30) {
      if (log_stream != nullptr) {
        double relative_progress = static_cast<double>(progress) / static_cast<double>(max_progress);
        *log_stream << progressLine(operation, relative_progress, wholeSeconds(now - start_time)) << std::endl;
      }
      last_report_time = now;
    }
  }
}

std::string Forest::progressLine(const std::string& operation, double relative_progress, uint64_t elapsed_seconds) {
  auto percent = static_cast<uint64_t>(std::round(100 * relative_progress));
  auto remaining = static_cast<uint32_t>(static_cast<double>(elapsed_seconds) * (1 / relative_progress - 1));
  std::ostringstream line;
  line << operation << " Progress: " << percent << "%. Estimated remaining time: " << beautifyTime(remaining) << ".";
  return line.str();
}

void Forest::growTreesInThread(uint32_t thread_idx, std::vector<double>* variable_importance) {
  // Only the split scores of the Merrow VIM read a grown tree's sample and
  // node ranges; without them the trees give that memory back at once.
  const bool keep_sample_ranges = isMerrowFamily(importance_mode);
  workOnRange(thread_idx, thread_tree_ranges, [this, variable_importance, keep_sample_ranges](uint64_t tree_idx) {
    trees[tree_idx]->grow(variable_importance);
    if (!keep_sample_ranges) {
      trees[tree_idx]->releaseSampleRanges();
    }
  });
}

void Forest::predictTreesInThread(uint32_t thread_idx, const Data* prediction_data, bool oob_prediction) {
  workOnRange(thread_idx, thread_tree_ranges, [this, prediction_data, oob_prediction](uint64_t tree_idx) {
    trees[tree_idx]->predict(prediction_data, oob_prediction);
  });
}

void Forest::predictInternalInThread(uint32_t thread_idx) {
  std::vector<uint32_t> sample_ranges;
  equalSplit(sample_ranges, 0, static_cast<uint32_t>(num_samples - 1), num_threads);
  workOnRange(thread_idx, sample_ranges, [this](uint64_t sample_idx) { predictInternal(sample_idx); });
}

void Forest::computeSplitCriterionValuesInThread(uint32_t thread_idx) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this](uint64_t tree_idx) { trees[tree_idx]->computeSplitCriterionValues(); });
}

void Forest::computeOOBSplitCriterionValuesInThread(uint32_t thread_idx) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this](uint64_t tree_idx) { trees[tree_idx]->computeOOBSplitCriterionValues(); });
}

void Forest::computeTreeImportanceInThread(uint32_t thread_idx, std::vector<double>& importance) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this, &importance](uint64_t tree_idx) { trees[tree_idx]->computeMWImportance(importance); });
}

void Forest::workOnRange(uint32_t thread_idx, const std::vector<uint32_t>& ranges,
    const std::function<void(uint64_t)>& unit_of_work) {
  bool stopped = false;
  try {
    stopped = workUnits(thread_idx, ranges, unit_of_work);
  } catch (...) {
    recordWorkerError(std::current_exception());
  }

  std::lock_guard<std::mutex> lock(progress_mutex);
  if (stopped) {
    ++stopped_workers;
  }
  ++finished_workers;
  progress_signal.notify_one();
}

bool Forest::workUnits(uint32_t thread_idx, const std::vector<uint32_t>& ranges,
    const std::function<void(uint64_t)>& unit_of_work) {
  if (static_cast<uint64_t>(thread_idx) + 1 >= ranges.size()) {
    return false;
  }
  for (uint64_t i = ranges[thread_idx]; i < ranges[thread_idx + 1]; ++i) {
    unit_of_work(i);
    if (interrupted) {
      return true;
    }
    std::lock_guard<std::mutex> lock(progress_mutex);
    ++progress;
    progress_signal.notify_one();
  }
  return false;
}

void Forest::recordWorkerError(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(progress_mutex);
  if (!worker_error) {
    worker_error = std::move(error);
  }
  interrupted = true;
}

// ---------------------------------------------------------------------------
// Saved-forest contents

std::vector<std::vector<std::vector<uint64_t>>> Forest::getChildNodeIDs() const {
  std::vector<std::vector<std::vector<uint64_t>>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getChildNodeIDs());
  }
  return result;
}

std::vector<std::vector<uint64_t>> Forest::getSplitVarIDs() const {
  std::vector<std::vector<uint64_t>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getSplitVarIDs());
  }
  return result;
}

std::vector<std::vector<double>> Forest::getSplitValues() const {
  std::vector<std::vector<double>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getSplitValues());
  }
  return result;
}

std::vector<std::vector<uint64_t>> Forest::getNodeIDInRoot() const {
  std::vector<std::vector<uint64_t>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getNodeIDInRoot());
  }
  return result;
}

std::vector<std::vector<uint64_t>> Forest::getInbagCounts() const {
  std::vector<std::vector<uint64_t>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getInbagCounts());
  }
  return result;
}

std::vector<std::vector<bool>> Forest::getIsInBest() const {
  std::vector<std::vector<bool>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getIsInBest());
  }
  return result;
}

std::vector<std::vector<double>> Forest::getScoreValues() const {
  std::vector<std::vector<double>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(tree->getScoreValues());
  }
  return result;
}

}  // namespace quillmoor
