/*
 * Packs the arguments of an R call into one EngineArguments and serves it as a single run of the
 * forest engine, handing back an R list. arbexCpp does only the packing and then calls
 * serveRequest, which can also be entered directly with arguments converted elsewhere. There the
 * forest is configured, run and read out in that order, inside one guarded block, and released
 * afterwards.
 */
#include "binding/arbexCpp.h"

#include <utility>

#include "binding/engineArguments.h"
#include "binding/forestRequest.h"
#include "binding/resultList.h"
#include "common/globals.h"

namespace quillmoor {

// The braces fill EngineArguments by position, so the order here must match its declaration.
// Neighbours of the same type, such as max_depth and max_depth_root, would swap without a compile
// error. Vectors taken by reference are moved from as well, so a caller must not read them after
// the call.
Rcpp::List arbexCpp(uint32_t tree_type, std::string dependent_variable_name, Rcpp::NumericMatrix& data_matrix,
    std::vector<std::string> variable_names, uint32_t mtry, uint32_t num_trees, bool verbose, uint32_t seed,
    uint32_t num_threads, bool write_forest, uint32_t importance_mode, uint32_t min_node_size,
    uint32_t min_node_size_root, std::vector<std::vector<double>>& split_select_weights, bool use_split_select_weights,
    std::vector<std::string>& always_split_variable_names, bool use_always_split_variable_names,
    std::string aux_variable_name, bool prediction_mode, Rcpp::List loaded_forest, Rcpp::RawMatrix snp_data,
    bool sample_with_replacement, bool probability, std::vector<std::string>& unordered_variable_names,
    bool use_unordered_variable_names, bool low_memory_splitting, uint32_t split_rule,
    std::vector<double>& case_weights, bool use_case_weights, std::vector<double>& class_weights, bool predict_per_tree,
    bool keep_inbag_counts, std::vector<double>& sample_fraction, double maxstat_alpha, double maxstat_min_prop,
    bool zero_weight_holdout, uint32_t prediction_type, uint32_t extratrees_num_splits,
    Eigen::SparseMatrix<double>& sparse_data, bool use_sparse_data, bool order_snp_levels, bool compute_oob_error,
    uint32_t max_depth, uint32_t max_depth_root, uint32_t num_root_candidates,
    std::vector<std::vector<uint64_t>>& manual_inbag, bool use_manual_inbag, double prop_var_root,
    double prop_best_splits, bool repr_tree_mode, std::vector<std::string> repr_variable_names) {
  // The arguments are the call's private copies (the matrices and the list
  // refer to R's objects): moved, not copied, into one request.
  EngineArguments a{tree_type, std::move(dependent_variable_name), data_matrix, std::move(variable_names), mtry,
      num_trees, verbose, seed, num_threads, write_forest, importance_mode, min_node_size, min_node_size_root,
      std::move(split_select_weights), use_split_select_weights, std::move(always_split_variable_names),
      use_always_split_variable_names, std::move(aux_variable_name), prediction_mode, loaded_forest, snp_data,
      sample_with_replacement, probability, std::move(unordered_variable_names), use_unordered_variable_names,
      low_memory_splitting, split_rule, std::move(case_weights), use_case_weights, std::move(class_weights),
      predict_per_tree, keep_inbag_counts, std::move(sample_fraction), maxstat_alpha, maxstat_min_prop,
      zero_weight_holdout, prediction_type, extratrees_num_splits, std::move(sparse_data), use_sparse_data,
      order_snp_levels, compute_oob_error, max_depth, max_depth_root, num_root_candidates, std::move(manual_inbag),
      use_manual_inbag, prop_var_root, prop_best_splits, repr_tree_mode, std::move(repr_variable_names)};
  return serveRequest(a, false);
}

Rcpp::List serveRequest(EngineArguments& a, bool oob_votes) {
  Rcpp::List result;
  emptyUnusedLists(a);
  // Released on every path: the forest (with its data matrix) and the
  // private stream that takes the output of a silent request.
  PreparedForest prepared;
  // The lambda captures by reference: `result` and `prepared` live outside it, so both can still
  // be reached once the guarded steps end.
  guardRequest([&]() {
    prepareForest(a, prepared);
    // Needs the configured forest, hence after prepareForest; the flag set next replaces whatever
    // value resultRequest gave it.
    ResultRequest request = resultRequest(a, prepared);
    request.oob_votes = oob_votes;
    // Placed before the run, so that a request refused here costs no computing time.
    checkSnpOrderAvailable(*prepared.forest, request);

    prepared.forest->run(a.compute_oob_error);

    // Variables with larger weights are tried for splits more often and so get more chances to
    // collect importance. Weights without an importance measure, or the reverse, give no warning.
    if (a.importance_mode != IMPORTANCE_NONE && a.use_split_select_weights) {
      *prepared.log_stream << "Warning: Split select weights used. Variable importance measures are only comparable "
                              "for variables with equal weights."
                           << std::endl;
    }

    // Reads what the run left in the forest, so it must stay between run and release.
    collectResults(result, *prepared.forest, request);
  });
  prepared.release();
  return result;
}

}  // namespace quillmoor
