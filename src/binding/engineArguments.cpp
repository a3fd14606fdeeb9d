#include "engineArguments.h"

#include <stdexcept>

namespace quillmoor {

void requireDgCMatrix(SEXP x) {
  if (!Rf_isS4(x) || !Rf_inherits(x, "dgCMatrix")) {
    throw std::invalid_argument("Need S4 class dgCMatrix for a sparse matrix.");
  }
}

EngineArguments convertEngineArguments(const SEXP (&arguments)[kNumEngineArguments]) {
  EngineArguments converted;
  converted.tree_type = Rcpp::as<uint32_t>(arguments[0]);
  converted.dependent_variable_name = Rcpp::as<std::string>(arguments[1]);
  converted.data_matrix = Rcpp::as<Rcpp::NumericMatrix>(arguments[2]);
  converted.variable_names = Rcpp::as<std::vector<std::string>>(arguments[3]);
  converted.mtry = Rcpp::as<uint32_t>(arguments[4]);
  converted.num_trees = Rcpp::as<uint32_t>(arguments[5]);
  converted.verbose = Rcpp::as<bool>(arguments[6]);
  converted.seed = Rcpp::as<uint32_t>(arguments[7]);
  converted.num_threads = Rcpp::as<uint32_t>(arguments[8]);
  converted.write_forest = Rcpp::as<bool>(arguments[9]);
  converted.importance_mode = Rcpp::as<uint32_t>(arguments[10]);
  converted.min_node_size = Rcpp::as<uint32_t>(arguments[11]);
  converted.min_node_size_root = Rcpp::as<uint32_t>(arguments[12]);
  converted.split_select_weights = Rcpp::as<std::vector<std::vector<double>>>(arguments[13]);
  converted.use_split_select_weights = Rcpp::as<bool>(arguments[14]);
  converted.always_split_variable_names = Rcpp::as<std::vector<std::string>>(arguments[15]);
  converted.use_always_split_variable_names = Rcpp::as<bool>(arguments[16]);
  converted.aux_variable_name = Rcpp::as<std::string>(arguments[17]);
  converted.prediction_mode = Rcpp::as<bool>(arguments[18]);
  converted.loaded_forest = Rcpp::as<Rcpp::List>(arguments[19]);
  converted.snp_data = Rcpp::as<Rcpp::RawMatrix>(arguments[20]);
  converted.sample_with_replacement = Rcpp::as<bool>(arguments[21]);
  converted.probability = Rcpp::as<bool>(arguments[22]);
  converted.unordered_variable_names = Rcpp::as<std::vector<std::string>>(arguments[23]);
  converted.use_unordered_variable_names = Rcpp::as<bool>(arguments[24]);
  converted.low_memory_splitting = Rcpp::as<bool>(arguments[25]);
  converted.split_rule = Rcpp::as<uint32_t>(arguments[26]);
  converted.case_weights = Rcpp::as<std::vector<double>>(arguments[27]);
  converted.use_case_weights = Rcpp::as<bool>(arguments[28]);
  converted.class_weights = Rcpp::as<std::vector<double>>(arguments[29]);
  converted.predict_per_tree = Rcpp::as<bool>(arguments[30]);
  converted.keep_inbag_counts = Rcpp::as<bool>(arguments[31]);
  converted.sample_fraction = Rcpp::as<std::vector<double>>(arguments[32]);
  converted.maxstat_alpha = Rcpp::as<double>(arguments[33]);
  converted.maxstat_min_prop = Rcpp::as<double>(arguments[34]);
  converted.zero_weight_holdout = Rcpp::as<bool>(arguments[35]);
  converted.prediction_type = Rcpp::as<uint32_t>(arguments[36]);
  converted.extratrees_num_splits = Rcpp::as<uint32_t>(arguments[37]);
  requireDgCMatrix(arguments[38]);
  converted.sparse_data = Rcpp::as<Eigen::SparseMatrix<double>>(arguments[38]);
  converted.use_sparse_data = Rcpp::as<bool>(arguments[39]);
  converted.order_snp_levels = Rcpp::as<bool>(arguments[40]);
  converted.compute_oob_error = Rcpp::as<bool>(arguments[41]);
  converted.max_depth = Rcpp::as<uint32_t>(arguments[42]);
  converted.max_depth_root = Rcpp::as<uint32_t>(arguments[43]);
  converted.num_root_candidates = Rcpp::as<uint32_t>(arguments[44]);
  converted.manual_inbag = Rcpp::as<std::vector<std::vector<uint64_t>>>(arguments[45]);
  converted.use_manual_inbag = Rcpp::as<bool>(arguments[46]);
  converted.prop_var_root = Rcpp::as<double>(arguments[47]);
  converted.prop_best_splits = Rcpp::as<double>(arguments[48]);
  converted.repr_tree_mode = Rcpp::as<bool>(arguments[49]);
  converted.repr_variable_names = Rcpp::as<std::vector<std::string>>(arguments[50]);
  return converted;
}

EngineArguments convertEngineArguments(SEXP argument_list) {
  if (TYPEOF(argument_list) != VECSXP || Rf_xlength(argument_list) != kNumEngineArguments) {
    throw std::invalid_argument("The engine's arguments must be a list of 51 values.");
  }
  SEXP arguments[kNumEngineArguments];
  for (int i = 0; i < kNumEngineArguments; ++i) {
    arguments[i] = VECTOR_ELT(argument_list, i);
  }
  return convertEngineArguments(arguments);
}

}  // namespace quillmoor
