#ifndef QUILLMOOR_BINDING_PERMUTATIONIMPORTANCECPP_H_
#define QUILLMOOR_BINDING_PERMUTATIONIMPORTANCECPP_H_

#include <RcppEigen.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

// Serves a permutation-importance request of the R side: loads the saved
// forest (with its in-bag counts) over its training data (response
// included, in the layout of a prediction request) and returns the list
// "importance", "standard.error" (one entry per independent variable, in
// column order) and "num.trees.used". Failures are reported as by arbexCpp:
// an error line and a list without these entries.
Rcpp::List permutationImportanceCpp(uint32_t tree_type, Rcpp::NumericMatrix& data_matrix,
    std::vector<std::string> variable_names, Rcpp::List loaded_forest, uint32_t num_trees, Rcpp::RawMatrix snp_data,
    bool probability, Eigen::SparseMatrix<double>& sparse_data, bool use_sparse_data, uint32_t seed,
    uint32_t num_threads, bool verbose);

}  // namespace quillmoor

#endif  // QUILLMOOR_BINDING_PERMUTATIONIMPORTANCECPP_H_
