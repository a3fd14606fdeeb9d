#ifndef QUILLMOOR_DATAMATRIX_H_
#define QUILLMOOR_DATAMATRIX_H_

#include <RcppEigen.h>

#include <memory>
#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// The data matrix of a request: over a converted sparse matrix, or over the
// caller's numeric matrix in place.
std::unique_ptr<Data> buildDataMatrix(bool use_sparse_data, Eigen::SparseMatrix<double>& sparse_data,
    Rcpp::NumericMatrix& data_matrix, const std::vector<std::string>& variable_names);

// Attaches the packed genotype columns of `snp_data` (a raw matrix with more
// than one row) and, in prediction mode, installs a saved level order.
// Refuses genotypes with sparse data and a block too small for the rows.
void attachSnpData(Data& data, const Rcpp::RawMatrix& snp_data, bool use_sparse_data, bool prediction_mode,
    const Rcpp::List& loaded_forest);

// Refuses variable names that are not one per column (genotype columns may
// go unnamed): a name without a column would give a column ID outside the
// matrix.
void checkVariableNames(const Data& data);

inline bool hasSnpData(const Rcpp::RawMatrix& snp_data) {
  return snp_data.nrow() > 1;
}

}  // namespace quillmoor

#endif  // QUILLMOOR_DATAMATRIX_H_
