#ifndef QUILLMOOR_ARBEXCPP_H_
#define QUILLMOOR_ARBEXCPP_H_

#include <RcppEigen.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/engineArguments.h"

namespace quillmoor {

// Serves one request of the R side: grows a forest, predicts with a saved
// one, or selects representative tree roots, and returns the result list.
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
    double prop_best_splits, bool repr_tree_mode, std::vector<std::string> repr_variable_names);

// The request of arbexCpp from converted arguments, which may carry the
// growth settings beyond its table (engineArguments.h). With `oob_votes`, a
// classification forest's training result ends with "oob.votes" (the
// list-taking routine asks for them; the main routine's list stays as
// specified for its callers).
Rcpp::List serveRequest(EngineArguments& arguments, bool oob_votes);

}  // namespace quillmoor

#endif  // QUILLMOOR_ARBEXCPP_H_
