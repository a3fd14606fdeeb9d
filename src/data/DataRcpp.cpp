#include "data/DataRcpp.h"

#include <stdexcept>
#include <utility>

namespace quillmoor {

DataRcpp::DataRcpp(Rcpp::NumericMatrix& matrix, std::vector<std::string> variable_names, uint64_t num_rows,
    uint64_t num_cols)
    : matrix(matrix), values(nullptr), length(0), matrix_num_rows(0) {
  // ncol() reads the dimensions and throws "Not a matrix." without them.
  const uint64_t matrix_num_cols = static_cast<uint64_t>(this->matrix.ncol());
  matrix_num_rows = static_cast<uint64_t>(this->matrix.nrow());
  if (num_rows != matrix_num_rows || num_cols != matrix_num_cols) {
    throw std::runtime_error("Dimensions of the data matrix do not match its size.");
  }
  values = this->matrix.begin();
  length = static_cast<uint64_t>(this->matrix.size());

  this->variable_names = std::move(variable_names);
  this->num_rows = num_rows;
  this->num_cols = num_cols;
  this->num_plain_cols = num_cols;
  plain_cells = values;
  plain_cells_stride = matrix_num_rows;
}

double DataRcpp::get(uint64_t row, uint64_t col) const {
  return getFromColumns(values, matrix_num_rows, row, col);
}

void DataRcpp::reserveMemory() {
  // The cells are the R object's; there is nothing to size.
}

void DataRcpp::set(uint64_t col, uint64_t row, double value, bool& /*error*/) {
  values[col * matrix_num_rows + row] = value;
}

}  // namespace quillmoor
