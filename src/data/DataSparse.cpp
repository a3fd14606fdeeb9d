#include "data/DataSparse.h"

#include <algorithm>
#include <utility>

namespace quillmoor {

DataSparse::DataSparse(SparseMatrix& matrix, std::vector<std::string> variable_names, uint64_t num_rows,
    uint64_t num_cols) {
  this->matrix.swap(matrix);
  this->variable_names = std::move(variable_names);
  this->num_rows = num_rows;
  this->num_cols = num_cols;
  this->num_plain_cols = num_cols;
}

double DataSparse::get(uint64_t row, uint64_t col) const {
  uint64_t c = col;
  uint64_t r = row;
  mapColumn(c, r);
  return getEntry(r, c);
}

// The column's stored row indices ascend. The last entry is tried first, then
// the others by bisection. Works on compressed and uncompressed storage alike.
double DataSparse::getEntry(uint64_t row, uint64_t col) const {
  const int32_t* outer = matrix.outerIndexPtr();
  const int32_t* non_zeros = matrix.innerNonZeroPtr();
  const int32_t begin = outer[col];
  const int32_t end = non_zeros != nullptr ? begin + non_zeros[col] : outer[col + 1];
  if (begin == end) {
    return 0.0;
  }
  const int32_t* inner = matrix.innerIndexPtr();
  const double* values = matrix.valuePtr();
  const int32_t target = static_cast<int32_t>(row);
  if (inner[end - 1] == target) {
    return values[end - 1];
  }
  const int32_t* found = std::lower_bound(inner + begin, inner + end - 1, target);
  if (found != inner + end - 1 && *found == target) {
    return values[found - inner];
  }
  return 0.0;
}

void DataSparse::reserveMemory() {
  matrix.resize(static_cast<Eigen::Index>(num_rows), static_cast<Eigen::Index>(num_cols));
}

void DataSparse::set(uint64_t col, uint64_t row, double value, bool& /*error*/) {
  matrix.coeffRef(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) = value;
}

}  // namespace quillmoor
