/*
 * Builds the matrix a request works on, dense or sparse, and adds genotype columns to it. The
 * steps depend on one another: the matrix comes first, since its row count decides how many bytes
 * a genotype column must have, and a saved level order goes in last, since it is measured against
 * the attached columns. Each mismatch throws a std::runtime_error.
 */
#include "binding/dataMatrix.h"

#include <stdexcept>

#include "binding/listAccess.h"
#include "data/DataRcpp.h"
#include "data/DataSparse.h"
#include "utility/text.h"

namespace quillmoor {

namespace {

void checkNameCount(uint64_t num_names, uint64_t num_cols) {
  if (num_names != num_cols) {
    throw std::runtime_error("Number of variable names (" + std::to_string(num_names) +
                             ") not equal to number of data columns (" + std::to_string(num_cols) + ").");
  }
}

// Must run after addSnpData, because the SNP columns are counted as all columns minus the plain
// ones. A forest without "snp.order" leaves the data as it is.
void installSavedSnpOrder(Data& data, const Rcpp::List& loaded_forest) {
  if (!hasElement(loaded_forest, "snp.order")) {
    return;
  }
  auto snp_order = readCountLists(loaded_forest, "snp.order");
  uint64_t num_snp_cols = data.getNumCols() - data.getNumPlainCols();
  // A longer list is accepted, but the loop below still checks its surplus entries.
  if (snp_order.size() < num_snp_cols) {
    throw std::runtime_error("Saved snp.order does not cover every SNP column.");
  }
  for (const auto& levels : snp_order) {
    if (levels.size() != 3 || levels[0] > 2 || levels[1] > 2 || levels[2] > 2) {
      throw std::runtime_error("Saved snp.order entries must hold the three levels 0, 1 and 2.");
    }
  }
  data.getSnpOrder() = std::move(snp_order);
  data.setSnpLevelsOrdered(true);
}

}  // namespace

void checkVariableNames(const Data& data) {
  // With 5 plain and 3 genotype columns, 5 or 8 names pass and 6 are refused.
  uint64_t num_names = data.getVariableNames().size();
  // Genotype columns may go unnamed.
  if (num_names == data.getNumPlainCols() && data.hasSnpData()) {
    return;
  }
  checkNameCount(num_names, data.getNumCols());
}

std::unique_ptr<Data> buildDataMatrix(bool use_sparse_data, Eigen::SparseMatrix<double>& sparse_data,
    Rcpp::NumericMatrix& data_matrix, const std::vector<std::string>& variable_names) {
  if (use_sparse_data) {
    uint64_t num_rows = sparse_data.rows();
    uint64_t num_cols = sparse_data.cols();
    return std::make_unique<DataSparse>(sparse_data, variable_names, num_rows, num_cols);
  }
  if (!Rf_isMatrix(data_matrix)) {
    throw std::runtime_error("Not a matrix.");
  }
  uint64_t num_rows = data_matrix.nrow();
  uint64_t num_cols = data_matrix.ncol();
  return std::make_unique<DataRcpp>(data_matrix, variable_names, num_rows, num_cols);
}

void attachSnpData(Data& data, const Rcpp::RawMatrix& snp_data, bool use_sparse_data, bool prediction_mode,
    const Rcpp::List& loaded_forest) {
  if (use_sparse_data) {
    throw std::runtime_error("SNP data cannot be combined with sparse data.");
  }
  uint64_t num_snp_cols = snp_data.ncol();
  // A byte packs four samples and a part-filled last byte counts whole, so 10 rows need 12 / 4 = 3
  // bytes per column.
  uint64_t bytes_per_column = roundToNextMultiple(data.getNumRows(), 4) / 4;
  if (static_cast<uint64_t>(snp_data.nrow()) < bytes_per_column) {
    throw std::runtime_error("SNP data holds fewer rows than the data matrix needs (" +
                             std::to_string(bytes_per_column) + " bytes per SNP column).");
  }
  if (static_cast<uint64_t>(snp_data.nrow()) != bytes_per_column) {
    throw std::runtime_error("SNP data must hold one byte per four samples in every column.");
  }
  data.addSnpData(reinterpret_cast<const unsigned char*>(RAW(snp_data)), num_snp_cols);
  if (prediction_mode) {
    installSavedSnpOrder(data, loaded_forest);
  }
}

}  // namespace quillmoor
