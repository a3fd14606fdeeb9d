// Registration of the library with R and its .Call entry points.
#include <RcppEigen.h>

#include <R_ext/Rdynload.h>

#include "binding/RHost.h"
#include "binding/arbexCpp.h"
#include "binding/chunkRoutines.h"
#include "binding/engineArguments.h"
#include "binding/forestCheck.h"
#include "binding/numSmaller.h"
#include "binding/permutationImportanceCpp.h"
#include "binding/proximityCpp.h"
#include "forest/Forest.h"

// Each wrapper enters Rcpp's random-number scope, converts every argument in
// order before any work starts, calls the native function and turns an
// escaping C++ exception into an R error. Counts, flags and numbers are
// checked as they are converted: a value the parameter cannot hold (NA, NaN,
// infinite, negative or fractional counts, counts beyond their range) is an
// R error there, never a plausible other value.

extern "C" SEXP _quillmoor_arbexCpp(SEXP tree_typeSEXP, SEXP dependent_variable_nameSEXP, SEXP data_matrixSEXP,
    SEXP variable_namesSEXP, SEXP mtrySEXP, SEXP num_treesSEXP, SEXP verboseSEXP, SEXP seedSEXP, SEXP num_threadsSEXP,
    SEXP write_forestSEXP, SEXP importance_modeSEXP, SEXP min_node_sizeSEXP, SEXP min_node_size_rootSEXP,
    SEXP split_select_weightsSEXP, SEXP use_split_select_weightsSEXP, SEXP always_split_variable_namesSEXP,
    SEXP use_always_split_variable_namesSEXP, SEXP aux_variable_nameSEXP, SEXP prediction_modeSEXP,
    SEXP loaded_forestSEXP, SEXP snp_dataSEXP, SEXP sample_with_replacementSEXP, SEXP probabilitySEXP,
    SEXP unordered_variable_namesSEXP, SEXP use_unordered_variable_namesSEXP, SEXP low_memory_splittingSEXP,
    SEXP split_ruleSEXP, SEXP case_weightsSEXP, SEXP use_case_weightsSEXP, SEXP class_weightsSEXP,
    SEXP predict_per_treeSEXP, SEXP keep_inbag_countsSEXP, SEXP sample_fractionSEXP, SEXP maxstat_alphaSEXP,
    SEXP maxstat_min_propSEXP, SEXP zero_weight_holdoutSEXP, SEXP prediction_typeSEXP, SEXP extratrees_num_splitsSEXP,
    SEXP sparse_dataSEXP, SEXP use_sparse_dataSEXP, SEXP order_snp_levelsSEXP, SEXP compute_oob_errorSEXP,
    SEXP max_depthSEXP, SEXP max_depth_rootSEXP, SEXP num_root_candidatesSEXP, SEXP manual_inbagSEXP,
    SEXP use_manual_inbagSEXP, SEXP prop_var_rootSEXP, SEXP prop_best_splitsSEXP, SEXP repr_tree_modeSEXP,
    SEXP repr_variable_namesSEXP) {
  // BEGIN_RCPP opens a try block that END_RCPP closes. A C++ exception is caught there and raised
  // as an R error after the locals of the block have been destroyed, so no destructor is jumped
  // over.
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  // Reads R's random-number state now and writes it back on leaving. It is declared after
  // rcpp_result_gen and so destroyed before it, which keeps the result protected from R's garbage
  // collector during the write.
  Rcpp::RNGScope rcpp_rngScope_gen;
  // The array carries no names, so its order alone tells convertEngineArguments which value is
  // which. An entry too many would not compile, while one too few would leave a null pointer at
  // the end.
  const SEXP arguments[quillmoor::kNumEngineArguments] = {tree_typeSEXP, dependent_variable_nameSEXP, data_matrixSEXP,
      variable_namesSEXP, mtrySEXP, num_treesSEXP, verboseSEXP, seedSEXP, num_threadsSEXP, write_forestSEXP,
      importance_modeSEXP, min_node_sizeSEXP, min_node_size_rootSEXP, split_select_weightsSEXP,
      use_split_select_weightsSEXP, always_split_variable_namesSEXP, use_always_split_variable_namesSEXP,
      aux_variable_nameSEXP, prediction_modeSEXP, loaded_forestSEXP, snp_dataSEXP, sample_with_replacementSEXP,
      probabilitySEXP, unordered_variable_namesSEXP, use_unordered_variable_namesSEXP, low_memory_splittingSEXP,
      split_ruleSEXP, case_weightsSEXP, use_case_weightsSEXP, class_weightsSEXP, predict_per_treeSEXP,
      keep_inbag_countsSEXP, sample_fractionSEXP, maxstat_alphaSEXP, maxstat_min_propSEXP, zero_weight_holdoutSEXP,
      prediction_typeSEXP, extratrees_num_splitsSEXP, sparse_dataSEXP, use_sparse_dataSEXP, order_snp_levelsSEXP,
      compute_oob_errorSEXP, max_depthSEXP, max_depth_rootSEXP, num_root_candidatesSEXP, manual_inbagSEXP,
      use_manual_inbagSEXP, prop_var_rootSEXP, prop_best_splitsSEXP, repr_tree_modeSEXP, repr_variable_namesSEXP};
  quillmoor::EngineArguments a = quillmoor::convertEngineArguments(arguments);
  // The converted fields are passed on one by one in the same order. Swapping two plain numbers
  // such as a.seed and a.num_threads would still compile and change the request.
  rcpp_result_gen = Rcpp::wrap(quillmoor::arbexCpp(a.tree_type, a.dependent_variable_name, a.data_matrix,
      a.variable_names, a.mtry, a.num_trees, a.verbose, a.seed, a.num_threads, a.write_forest, a.importance_mode,
      a.min_node_size, a.min_node_size_root, a.split_select_weights, a.use_split_select_weights,
      a.always_split_variable_names, a.use_always_split_variable_names, a.aux_variable_name, a.prediction_mode,
      a.loaded_forest, a.snp_data, a.sample_with_replacement, a.probability, a.unordered_variable_names,
      a.use_unordered_variable_names, a.low_memory_splitting, a.split_rule, a.case_weights, a.use_case_weights,
      a.class_weights, a.predict_per_tree, a.keep_inbag_counts, a.sample_fraction, a.maxstat_alpha, a.maxstat_min_prop,
      a.zero_weight_holdout, a.prediction_type, a.extratrees_num_splits, a.sparse_data, a.use_sparse_data,
      a.order_snp_levels, a.compute_oob_error, a.max_depth, a.max_depth_root, a.num_root_candidates, a.manual_inbag,
      a.use_manual_inbag, a.prop_var_root, a.prop_best_splits, a.repr_tree_mode, a.repr_variable_names));
  return rcpp_result_gen;
  END_RCPP
}

// The main routine with its arguments in one list, as the chunk routines
// take them: the 51 in order, then the growth settings that the main
// routine's fixed table has no place for (engineArguments.h). Its result
// adds the out-of-bag votes of a classification forest ("oob.votes").
extern "C" SEXP _quillmoor_arbexListCpp(SEXP argumentsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  // The list itself goes in here, which picks the overload of convertEngineArguments for a single
  // R object instead of the one for an array.
  quillmoor::EngineArguments arguments = quillmoor::convertEngineArguments(argumentsSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::serveRequest(arguments, true));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _quillmoor_growChunkCpp(SEXP argumentsSEXP, SEXP first_treeSEXP, SEXP num_chunk_treesSEXP,
    SEXP stop_fileSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  quillmoor::EngineArguments arguments = quillmoor::convertEngineArguments(argumentsSEXP);
  // Whole numbers stay doubles, so positions beyond the range of an R integer are kept exactly, up
  // to 2^53.
  const double first_tree = quillmoor::convertWholeNumber(first_treeSEXP, "first_tree");
  const double num_chunk_trees = quillmoor::convertWholeNumber(num_chunk_treesSEXP, "num_trees");
  // input_parameter keeps the R object and converts it when the call below reads it, so an
  // unusable stop_file raises its error after the two numbers were checked, but before
  // growChunkCpp starts.
  Rcpp::traits::input_parameter<std::string>::type stop_file(stop_fileSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::growChunkCpp(arguments, first_tree, num_chunk_trees, stop_file));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _quillmoor_wholeForestStepsCpp(SEXP argumentsSEXP, SEXP tree_statesSEXP,
    SEXP importance_accumulatorsSEXP, SEXP step_threadsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  quillmoor::EngineArguments arguments = quillmoor::convertEngineArguments(argumentsSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type tree_states(tree_statesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type importance_accumulators(importance_accumulatorsSEXP);
  // This thread count is separate from the num_threads held in the argument list.
  const double step_threads = quillmoor::convertWholeNumber(step_threadsSEXP, "step_threads");
  rcpp_result_gen =
      Rcpp::wrap(quillmoor::wholeForestStepsCpp(arguments, tree_states, importance_accumulators, step_threads));
  return rcpp_result_gen;
  END_RCPP
}

// For values 3 and 6 against the reference 1, 3, 5 the result is 1 and 3, because an equal
// reference value does not count.
extern "C" SEXP _quillmoor_numSmaller(SEXP valuesSEXP, SEXP referenceSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  // A double vector is wrapped without a copy, while an integer vector is converted into a new
  // one.
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type values(valuesSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type reference(referenceSEXP);
  rcpp_result_gen = Rcpp::wrap(quillmoor::numSmaller(values, reference));
  return rcpp_result_gen;
  END_RCPP
}

// Passes the vectors of the forest on as plain R objects; leaf_kind is the one argument converted
// here. The result goes straight back to R, with no Rcpp scope object to destroy in between, so it
// needs no holder to protect it.
extern "C" SEXP _quillmoor_forestNodeDamage(SEXP left_childIDsSEXP, SEXP right_childIDsSEXP, SEXP split_varIDsSEXP,
    SEXP split_valuesSEXP, SEXP partition_levelsSEXP, SEXP leaf_kindSEXP, SEXP class_valuesSEXP,
    SEXP terminal_class_countsSEXP, SEXP nodeID_in_rootSEXP, SEXP inbag_countsSEXP) {
  BEGIN_RCPP
  // Compared as a double before any conversion, which a value out of the
  // range of int would make undefined.
  const bool numeric =
      (TYPEOF(leaf_kindSEXP) == REALSXP || TYPEOF(leaf_kindSEXP) == INTSXP) && Rf_xlength(leaf_kindSEXP) == 1;
  // Minus one stands for a value of the wrong type or length, which then meets the same error as a
  // wrong number. NA equals none of the three accepted values, and 1.5 or a logical TRUE is
  // refused as well.
  const double kind = numeric ? Rf_asReal(leaf_kindSEXP) : -1;
  if (!(kind == 0 || kind == 1 || kind == 2)) {
    throw std::invalid_argument("leaf_kind must be 0, 1 or 2.");
  }
  const int leaf_kind = static_cast<int>(kind);
  return quillmoor::forestNodeDamage(left_childIDsSEXP, right_childIDsSEXP, split_varIDsSEXP, split_valuesSEXP,
      partition_levelsSEXP, leaf_kind, class_valuesSEXP, terminal_class_countsSEXP, nodeID_in_rootSEXP,
      inbag_countsSEXP);
  END_RCPP
}

// The number of threads a request for all cores gets; the R side needs it
// before a request without starting a process to count the processors.
extern "C" SEXP _quillmoor_hardwareThreads() {
  // proximityCpp asks the same function, so the number given to R is the one a proximity request
  // with num_threads 0 runs with.
  BEGIN_RCPP
  return Rcpp::wrap(static_cast<double>(quillmoor::Forest::chooseNumThreads(0)));
  END_RCPP
}

extern "C" SEXP _quillmoor_permutationImportance(SEXP tree_typeSEXP, SEXP data_matrixSEXP, SEXP variable_namesSEXP,
    SEXP loaded_forestSEXP, SEXP num_treesSEXP, SEXP snp_dataSEXP, SEXP probabilitySEXP, SEXP sparse_dataSEXP,
    SEXP use_sparse_dataSEXP, SEXP seedSEXP, SEXP num_threadsSEXP, SEXP verboseSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  const uint32_t tree_type = quillmoor::convertCount(tree_typeSEXP, "tree_type");
  // A reference parameter is converted right here and kept in this frame, because
  // permutationImportanceCpp works on the matrix by reference until it returns.
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix&>::type data_matrix(data_matrixSEXP);
  Rcpp::traits::input_parameter<std::vector<std::string>>::type variable_names(variable_namesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type loaded_forest(loaded_forestSEXP);
  const uint32_t num_trees = quillmoor::convertCount(num_treesSEXP, "num_trees");
  Rcpp::traits::input_parameter<Rcpp::RawMatrix>::type snp_data(snp_dataSEXP);
  const bool probability = quillmoor::convertFlag(probabilitySEXP, "probability");
  // Has to come before the next line, which converts the object into an Eigen matrix at once and
  // reads the slots of a dgCMatrix. It runs whatever use_sparse_data says, so dense requests pass
  // through it as well.
  quillmoor::requireDgCMatrix(sparse_dataSEXP);
  Rcpp::traits::input_parameter<Eigen::SparseMatrix<double>&>::type sparse_data(sparse_dataSEXP);
  const bool use_sparse_data = quillmoor::convertFlag(use_sparse_dataSEXP, "use_sparse_data");
  const uint32_t seed = quillmoor::convertCount(seedSEXP, "seed");
  const uint32_t num_threads = quillmoor::convertCount(num_threadsSEXP, "num_threads");
  const bool verbose = quillmoor::convertFlag(verboseSEXP, "verbose");
  rcpp_result_gen = Rcpp::wrap(quillmoor::permutationImportanceCpp(tree_type, data_matrix, variable_names,
      loaded_forest, num_trees, snp_data, probability, sparse_data, use_sparse_data, seed, num_threads, verbose));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _quillmoor_proximity(SEXP terminal_nodesSEXP, SEXP out_of_bagSEXP, SEXP kSEXP, SEXP num_threadsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type terminal_nodes(terminal_nodesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type out_of_bag(out_of_bagSEXP);
  // k stays a double, which proximityCpp checks against the range of int before using it as a
  // matrix dimension; 0 asks for the full matrix.
  const double k = quillmoor::convertWholeNumber(kSEXP, "k");
  const uint32_t num_threads = quillmoor::convertCount(num_threadsSEXP, "num_threads");
  rcpp_result_gen = Rcpp::wrap(quillmoor::proximityCpp(terminal_nodes, out_of_bag, k, num_threads));
  return rcpp_result_gen;
  END_RCPP
}

// R compares the number of arguments in a .Call with the number given here. The cast to DL_FUNC
// hides the real signature from the compiler, so a changed parameter list needs its number changed
// by hand. The row of nulls ends the table.
static const R_CallMethodDef CallEntries[] = {{"_quillmoor_arbexCpp", (DL_FUNC)&_quillmoor_arbexCpp, 51},
    {"_quillmoor_numSmaller", (DL_FUNC)&_quillmoor_numSmaller, 2},
    {"_quillmoor_hardwareThreads", (DL_FUNC)&_quillmoor_hardwareThreads, 0},
    {"_quillmoor_arbexListCpp", (DL_FUNC)&_quillmoor_arbexListCpp, 1},
    {"_quillmoor_growChunkCpp", (DL_FUNC)&_quillmoor_growChunkCpp, 4},
    {"_quillmoor_wholeForestStepsCpp", (DL_FUNC)&_quillmoor_wholeForestStepsCpp, 4},
    {"_quillmoor_permutationImportance", (DL_FUNC)&_quillmoor_permutationImportance, 12},
    {"_quillmoor_forestNodeDamage", (DL_FUNC)&_quillmoor_forestNodeDamage, 10},
    {"_quillmoor_proximity", (DL_FUNC)&_quillmoor_proximity, 4}, {NULL, NULL, 0}};

// R finds this function by its name and runs it when the library is loaded, so the part after
// R_init_ has to match the library's name.
extern "C" void R_init_quillmoor(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  // With dynamic lookup off, .Call by name finds the registered routines and no other symbols of
  // the library.
  R_useDynamicSymbols(dll, FALSE);
  // prepareForest reaches R's console through host(), so the host has to be in place before the
  // first request.
  quillmoor::installRHost();
}

// R runs this when the library is unloaded. The host's code goes away with the library, so no
// pointer to it may stay behind.
extern "C" void R_unload_quillmoor(DllInfo* /*dll*/) {
  quillmoor::setHost(nullptr);
}
