#ifndef QUILLMOOR_ENGINEARGUMENTS_H_
#define QUILLMOOR_ENGINEARGUMENTS_H_

#include <RcppEigen.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

// The 51 arguments of a request, converted from R to their native types, in
// the order of the registered routine _quillmoor_arbexCpp. The routines that
// grow a forest in chunks take the same arguments as an R list, so that a
// chunk is configured exactly as one request would be. The numeric matrix,
// the raw matrix and the list refer to the caller's R objects; everything
// else is a private copy.
struct EngineArguments {
  uint32_t tree_type;
  std::string dependent_variable_name;
  Rcpp::NumericMatrix data_matrix;
  std::vector<std::string> variable_names;
  uint32_t mtry;
  uint32_t num_trees;
  bool verbose;
  uint32_t seed;
  uint32_t num_threads;
  bool write_forest;
  uint32_t importance_mode;
  uint32_t min_node_size;
  uint32_t min_node_size_root;
  std::vector<std::vector<double>> split_select_weights;
  bool use_split_select_weights;
  std::vector<std::string> always_split_variable_names;
  bool use_always_split_variable_names;
  std::string aux_variable_name;
  bool prediction_mode;
  Rcpp::List loaded_forest;
  Rcpp::RawMatrix snp_data;
  bool sample_with_replacement;
  bool probability;
  std::vector<std::string> unordered_variable_names;
  bool use_unordered_variable_names;
  bool low_memory_splitting;
  uint32_t split_rule;
  std::vector<double> case_weights;
  bool use_case_weights;
  std::vector<double> class_weights;
  bool predict_per_tree;
  bool keep_inbag_counts;
  std::vector<double> sample_fraction;
  double maxstat_alpha;
  double maxstat_min_prop;
  bool zero_weight_holdout;
  uint32_t prediction_type;
  uint32_t extratrees_num_splits;
  Eigen::SparseMatrix<double> sparse_data;
  bool use_sparse_data;
  bool order_snp_levels;
  bool compute_oob_error;
  uint32_t max_depth;
  uint32_t max_depth_root;
  uint32_t num_root_candidates;
  std::vector<std::vector<uint64_t>> manual_inbag;
  bool use_manual_inbag;
  double prop_var_root;
  double prop_best_splits;
  bool repr_tree_mode;
  std::vector<std::string> repr_variable_names;
  // Settings of growth beyond the 51 arguments. The main routine keeps its
  // fixed table and grows with their defaults; the routines that take the
  // arguments as a list take these as optional entries after the 51.
  uint32_t root_score = 0;
};

constexpr int kNumEngineArguments = 51;
// The optional entries after the 51 of an argument list, in order:
// root_score (a RootScore code).
constexpr int kNumGrowthSettings = 1;

// The sparse conversion reads the slots of a "dgCMatrix"; anything else is
// refused before it is read.
void requireDgCMatrix(SEXP x);

// Checked conversions of one argument, named `name` in the message: a
// value that is not what the parameter takes (NA, NaN, infinite, negative,
// not whole, beyond the parameter's range) is refused with an R-level error
// before any work, rather than converted into some other value.
uint32_t convertCount(SEXP x, const std::string& name);
// A whole number from 0 to 2^32 - 1, kept as a double.
double convertWholeNumber(SEXP x, const std::string& name);
bool convertFlag(SEXP x, const std::string& name);
double convertFiniteNumber(SEXP x, const std::string& name);
std::vector<double> convertFiniteNumbers(SEXP x, const std::string& name);
std::vector<std::vector<double>> convertFiniteNumberLists(SEXP x, const std::string& name);
std::vector<std::vector<uint64_t>> convertCountLists(SEXP x, const std::string& name);

// Converts the arguments in order, each whatever the request uses; a value
// of the wrong kind throws the binding library's conversion error before
// any work starts.
EngineArguments convertEngineArguments(const SEXP (&arguments)[kNumEngineArguments]);

// The same from an R list of the 51 arguments in order, optionally followed
// by the growth settings beyond them (kNumGrowthSettings); refuses a list of
// another length.
EngineArguments convertEngineArguments(SEXP argument_list);

}  // namespace quillmoor

#endif  // QUILLMOOR_ENGINEARGUMENTS_H_
