#include "arbexCpp.h"

#include <memory>
#include <ostream>
#include <utility>

#include "Forest.h"
#include "ForestClassification.h"
#include "ForestProbability.h"
#include "dataMatrix.h"
#include "forestKind.h"
#include "globals.h"
#include "requestGuard.h"
#include "resultList.h"
#include "savedForest.h"

namespace quillmoor {

namespace {

void emptyUnusedLists(std::vector<std::vector<double>>& split_select_weights, bool use_split_select_weights,
    std::vector<std::string>& always_split_variable_names, bool use_always_split_variable_names,
    std::vector<std::string>& unordered_variable_names, bool use_unordered_variable_names,
    std::vector<double>& case_weights, bool use_case_weights, std::vector<std::vector<uint64_t>>& manual_inbag,
    bool use_manual_inbag) {
  if (!use_split_select_weights) {
    split_select_weights.clear();
  }
  if (!use_always_split_variable_names) {
    always_split_variable_names.clear();
  }
  if (!use_unordered_variable_names) {
    unordered_variable_names.clear();
  }
  if (!use_case_weights) {
    case_weights.clear();
  }
  if (!use_manual_inbag) {
    manual_inbag.clear();
  }
}

void setClassWeights(Forest& forest, ForestKind kind, const std::vector<double>& class_weights) {
  if (kind == ForestKind::CLASSIFICATION) {
    static_cast<ForestClassification&>(forest).setClassWeights(class_weights);
  } else if (kind == ForestKind::PROBABILITY) {
    static_cast<ForestProbability&>(forest).setClassWeights(class_weights);
  }
}

}  // namespace

Rcpp::List arbexCpp(uint32_t tree_type, std::string dependent_variable_name, Rcpp::NumericMatrix& data_matrix,
    std::vector<std::string> variable_names, uint32_t mtry, uint32_t num_trees, bool verbose, uint32_t seed,
    uint32_t num_threads, bool write_forest, uint32_t importance_mode, uint32_t min_node_size,
    uint32_t min_node_size_root, std::vector<std::vector<double>>& split_select_weights,
    bool use_split_select_weights, std::vector<std::string>& always_split_variable_names,
    bool use_always_split_variable_names, std::string aux_variable_name, bool prediction_mode,
    Rcpp::List loaded_forest, Rcpp::RawMatrix snp_data, bool sample_with_replacement, bool probability,
    std::vector<std::string>& unordered_variable_names, bool use_unordered_variable_names,
    bool low_memory_splitting, uint32_t split_rule, std::vector<double>& case_weights, bool use_case_weights,
    std::vector<double>& class_weights, bool predict_per_tree, bool keep_inbag_counts,
    std::vector<double>& sample_fraction, double maxstat_alpha, double maxstat_min_prop, bool zero_weight_holdout,
    uint32_t prediction_type, uint32_t extratrees_num_splits, Eigen::SparseMatrix<double>& sparse_data,
    bool use_sparse_data, bool order_snp_levels, bool compute_oob_error, uint32_t max_depth,
    uint32_t max_depth_root, uint32_t num_root_candidates, std::vector<std::vector<uint64_t>>& manual_inbag,
    bool use_manual_inbag, double prop_var_root, double prop_best_splits, bool repr_tree_mode,
    std::vector<std::string> repr_variable_names) {
  Rcpp::List result;
  emptyUnusedLists(split_select_weights, use_split_select_weights, always_split_variable_names,
      use_always_split_variable_names, unordered_variable_names, use_unordered_variable_names, case_weights,
      use_case_weights, manual_inbag, use_manual_inbag);

  // The forest (with its data matrix) lives inside the guarded work, so that
  // it is released on every path.
  runGuardedRequest(verbose, [&](std::ostream* log_stream) {
    std::unique_ptr<Data> data = buildDataMatrix(use_sparse_data, sparse_data, data_matrix, variable_names);
    bool with_snp_data = hasSnpData(snp_data);
    if (with_snp_data) {
      attachSnpData(*data, snp_data, use_sparse_data, prediction_mode, loaded_forest);
    }
    checkVariableNames(*data);

    ForestKind kind = effectiveForestKind(tree_type, probability);
    std::unique_ptr<Forest> forest = createForest(kind);
    forest->initR(dependent_variable_name, std::move(data), mtry, num_trees, log_stream, seed, num_threads,
        static_cast<ImportanceMode>(importance_mode), min_node_size, min_node_size_root, split_select_weights,
        always_split_variable_names, aux_variable_name, prediction_mode, sample_with_replacement,
        unordered_variable_names, low_memory_splitting, static_cast<SplitRule>(split_rule), case_weights,
        manual_inbag, predict_per_tree, keep_inbag_counts, sample_fraction, prop_var_root, maxstat_alpha,
        maxstat_min_prop, zero_weight_holdout, static_cast<PredictionType>(prediction_type), extratrees_num_splits,
        order_snp_levels, max_depth, max_depth_root, num_root_candidates, prop_best_splits, repr_tree_mode,
        repr_variable_names);

    if (!prediction_mode) {
      if (hasClasses(kind) && !class_weights.empty()) {
        setClassWeights(*forest, kind, class_weights);
      }
    } else {
      loadSavedForest(*forest, kind, loaded_forest, num_trees, repr_tree_mode);
    }

    ResultRequest request{kind, prediction_mode, write_forest, repr_tree_mode,
        with_snp_data && order_snp_levels, static_cast<uint64_t>(snp_data.ncol())};
    checkSnpOrderAvailable(*forest, request);

    forest->run(compute_oob_error);

    if (importance_mode != IMPORTANCE_NONE && use_split_select_weights) {
      *log_stream << "Warning: Split select weights used. Variable importance measures are only comparable for "
                     "variables with equal weights."
                  << std::endl;
    }

    collectResults(result, *forest, request);
  });
  return result;
}

}  // namespace quillmoor
