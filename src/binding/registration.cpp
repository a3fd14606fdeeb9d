// Registration of the library with R and its .Call entry points.
#include <RcppEigen.h>

#include <R_ext/Rdynload.h>

#include <stdexcept>

#include "RHost.h"
#include "arbexCpp.h"
#include "numSmaller.h"
#include "permutationImportance.h"

namespace {

// The sparse conversion reads the slots of a "dgCMatrix"; anything else is
// refused before it is read.
void requireDgCMatrix(SEXP x) {
  if (!Rf_isS4(x) || !Rf_inherits(x, "dgCMatrix")) {
    throw std::invalid_argument("Need S4 class dgCMatrix for a sparse matrix.");
  }
}

}  // namespace

// Each wrapper enters Rcpp's random-number scope, converts every argument in
// order before any work starts, calls the native function and turns an
// escaping C++ exception into an R error.

extern "C" SEXP _quillmoor_arbexCpp(
    SEXP tree_typeSEXP,
    SEXP dependent_variable_nameSEXP,
    SEXP data_matrixSEXP,
    SEXP variable_namesSEXP,
    SEXP mtrySEXP,
    SEXP num_treesSEXP,
    SEXP verboseSEXP,
    SEXP seedSEXP,
    SEXP num_threadsSEXP,
    SEXP write_forestSEXP,
    SEXP importance_modeSEXP,
    SEXP min_node_sizeSEXP,
    SEXP min_node_size_rootSEXP,
    SEXP split_select_weightsSEXP,
    SEXP use_split_select_weightsSEXP,
    SEXP always_split_variable_namesSEXP,
    SEXP use_always_split_variable_namesSEXP,
    SEXP aux_variable_nameSEXP,
    SEXP prediction_modeSEXP,
    SEXP loaded_forestSEXP,
    SEXP snp_dataSEXP,
    SEXP sample_with_replacementSEXP,
    SEXP probabilitySEXP,
    SEXP unordered_variable_namesSEXP,
    SEXP use_unordered_variable_namesSEXP,
    SEXP low_memory_splittingSEXP,
    SEXP split_ruleSEXP,
    SEXP case_weightsSEXP,
    SEXP use_case_weightsSEXP,
    SEXP class_weightsSEXP,
    SEXP predict_per_treeSEXP,
    SEXP keep_inbag_countsSEXP,
    SEXP sample_fractionSEXP,
    SEXP maxstat_alphaSEXP,
    SEXP maxstat_min_propSEXP,
    SEXP zero_weight_holdoutSEXP,
    SEXP prediction_typeSEXP,
    SEXP extratrees_num_splitsSEXP,
    SEXP sparse_dataSEXP,
    SEXP use_sparse_dataSEXP,
    SEXP order_snp_levelsSEXP,
    SEXP compute_oob_errorSEXP,
    SEXP max_depthSEXP,
    SEXP max_depth_rootSEXP,
    SEXP num_root_candidatesSEXP,
    SEXP manual_inbagSEXP,
    SEXP use_manual_inbagSEXP,
    SEXP prop_var_rootSEXP,
    SEXP prop_best_splitsSEXP,
    SEXP repr_tree_modeSEXP,
    SEXP repr_variable_namesSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<uint32_t>::type tree_type(tree_typeSEXP);
  Rcpp::traits::input_parameter<std::string>::type dependent_variable_name(dependent_variable_nameSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix&>::type data_matrix(data_matrixSEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>>::type variable_names(variable_namesSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type mtry(mtrySEXP);
  Rcpp::traits::input_parameter<uint32_t>::type num_trees(num_treesSEXP);
  Rcpp::traits::input_parameter<bool>::type verbose(verboseSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type seed(seedSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type num_threads(num_threadsSEXP);
  Rcpp::traits::input_parameter<bool>::type write_forest(write_forestSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type importance_mode(importance_modeSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type min_node_size(min_node_sizeSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type min_node_size_root(min_node_size_rootSEXP);
  Rcpp::traits::input_parameter<std::vector<std::vector<double>>&>::type split_select_weights(split_select_weightsSEXP);
  Rcpp::traits::input_parameter<bool>::type use_split_select_weights(use_split_select_weightsSEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>&>::type always_split_variable_names(always_split_variable_namesSEXP);
  Rcpp::traits::input_parameter<bool>::type use_always_split_variable_names(use_always_split_variable_namesSEXP);
  Rcpp::traits::input_parameter<std::string>::type aux_variable_name(aux_variable_nameSEXP);
  Rcpp::traits::input_parameter<bool>::type prediction_mode(prediction_modeSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type loaded_forest(loaded_forestSEXP);
  Rcpp::traits::input_parameter<Rcpp::RawMatrix>::type snp_data(snp_dataSEXP);
  Rcpp::traits::input_parameter<bool>::type sample_with_replacement(sample_with_replacementSEXP);
  Rcpp::traits::input_parameter<bool>::type probability(probabilitySEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>&>::type unordered_variable_names(unordered_variable_namesSEXP);
  Rcpp::traits::input_parameter<bool>::type use_unordered_variable_names(use_unordered_variable_namesSEXP);
  Rcpp::traits::input_parameter<bool>::type low_memory_splitting(low_memory_splittingSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type split_rule(split_ruleSEXP);
  Rcpp::traits::input_parameter<std::vector<double>&>::type case_weights(case_weightsSEXP);
  Rcpp::traits::input_parameter<bool>::type use_case_weights(use_case_weightsSEXP);
  Rcpp::traits::input_parameter<std::vector<double>&>::type class_weights(class_weightsSEXP);
  Rcpp::traits::input_parameter<bool>::type predict_per_tree(predict_per_treeSEXP);
  Rcpp::traits::input_parameter<bool>::type keep_inbag_counts(keep_inbag_countsSEXP);
  Rcpp::traits::input_parameter<std::vector<double>&>::type sample_fraction(sample_fractionSEXP);
  Rcpp::traits::input_parameter<double>::type maxstat_alpha(maxstat_alphaSEXP);
  Rcpp::traits::input_parameter<double>::type maxstat_min_prop(maxstat_min_propSEXP);
  Rcpp::traits::input_parameter<bool>::type zero_weight_holdout(zero_weight_holdoutSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type prediction_type(prediction_typeSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type extratrees_num_splits(extratrees_num_splitsSEXP);
  requireDgCMatrix(sparse_dataSEXP);
  Rcpp::traits::input_parameter<Eigen::SparseMatrix<double>&>::type sparse_data(sparse_dataSEXP);
  Rcpp::traits::input_parameter<bool>::type use_sparse_data(use_sparse_dataSEXP);
  Rcpp::traits::input_parameter<bool>::type order_snp_levels(order_snp_levelsSEXP);
  Rcpp::traits::input_parameter<bool>::type compute_oob_error(compute_oob_errorSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type max_depth(max_depthSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type max_depth_root(max_depth_rootSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type num_root_candidates(num_root_candidatesSEXP);
  Rcpp::traits::input_parameter<std::vector<std::vector<uint64_t>>&>::type manual_inbag(manual_inbagSEXP);
  Rcpp::traits::input_parameter<bool>::type use_manual_inbag(use_manual_inbagSEXP);
  Rcpp::traits::input_parameter<double>::type prop_var_root(prop_var_rootSEXP);
  Rcpp::traits::input_parameter<double>::type prop_best_splits(prop_best_splitsSEXP);
  Rcpp::traits::input_parameter<bool>::type repr_tree_mode(repr_tree_modeSEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>>::type repr_variable_names(repr_variable_namesSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::arbexCpp(tree_type, dependent_variable_name, data_matrix, variable_names, mtry, num_trees, verbose, seed, num_threads, write_forest, importance_mode, min_node_size, min_node_size_root, split_select_weights, use_split_select_weights, always_split_variable_names, use_always_split_variable_names, aux_variable_name, prediction_mode, loaded_forest, snp_data, sample_with_replacement, probability, unordered_variable_names, use_unordered_variable_names, low_memory_splitting, split_rule, case_weights, use_case_weights, class_weights, predict_per_tree, keep_inbag_counts, sample_fraction, maxstat_alpha, maxstat_min_prop, zero_weight_holdout, prediction_type, extratrees_num_splits, sparse_data, use_sparse_data, order_snp_levels, compute_oob_error, max_depth, max_depth_root, num_root_candidates, manual_inbag, use_manual_inbag, prop_var_root, prop_best_splits, repr_tree_mode, repr_variable_names));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _quillmoor_numSmaller(SEXP valuesSEXP, SEXP referenceSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type values(valuesSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type reference(referenceSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::numSmaller(values, reference));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _quillmoor_permutationImportance(SEXP tree_typeSEXP, SEXP data_matrixSEXP, SEXP variable_namesSEXP,
    SEXP loaded_forestSEXP, SEXP num_treesSEXP, SEXP snp_dataSEXP, SEXP probabilitySEXP, SEXP sparse_dataSEXP,
    SEXP use_sparse_dataSEXP, SEXP seedSEXP, SEXP num_threadsSEXP, SEXP verboseSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<uint32_t>::type tree_type(tree_typeSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix&>::type data_matrix(data_matrixSEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>>::type variable_names(variable_namesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type loaded_forest(loaded_forestSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type num_trees(num_treesSEXP);
  Rcpp::traits::input_parameter<Rcpp::RawMatrix>::type snp_data(snp_dataSEXP);
  Rcpp::traits::input_parameter<bool>::type probability(probabilitySEXP);
  requireDgCMatrix(sparse_dataSEXP);
  Rcpp::traits::input_parameter<Eigen::SparseMatrix<double>&>::type sparse_data(sparse_dataSEXP);
  Rcpp::traits::input_parameter<bool>::type use_sparse_data(use_sparse_dataSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type seed(seedSEXP);
  Rcpp::traits::input_parameter<uint32_t>::type num_threads(num_threadsSEXP);
  Rcpp::traits::input_parameter<bool>::type verbose(verboseSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::permutationImportanceCpp(tree_type, data_matrix, variable_names,
      loaded_forest, num_trees, snp_data, probability, sparse_data, use_sparse_data, seed, num_threads, verbose));
  return rcpp_result_gen;
  END_RCPP
}

static const R_CallMethodDef CallEntries[] = {
    {"_quillmoor_arbexCpp", (DL_FUNC)&_quillmoor_arbexCpp, 51},
    {"_quillmoor_numSmaller", (DL_FUNC)&_quillmoor_numSmaller, 2},
    {"_quillmoor_permutationImportance", (DL_FUNC)&_quillmoor_permutationImportance, 12},
    {NULL, NULL, 0}};

extern "C" void R_init_quillmoor(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  quillmoor::installRHost();
}

extern "C" void R_unload_quillmoor(DllInfo* /*dll*/) {
  quillmoor::setHost(nullptr);
}
