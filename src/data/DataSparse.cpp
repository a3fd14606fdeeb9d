/*
 * Looks cells up in a sparse matrix and ranks the stored values of each column. Lookups go through
 * findEntry, which turns a cell into a position in the matrix's arrays; getEntry fetches the value
 * there, entryValueIndex its rank. The ranks exist only after sort has run and hold for the
 * entries as they were then, so a later set can leave them out of date.
 */
#include "data/DataSparse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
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
int64_t DataSparse::findEntry(uint64_t row, uint64_t col) const {
  const int32_t* outer = matrix.outerIndexPtr();
  const int32_t* non_zeros = matrix.innerNonZeroPtr();
  const int32_t begin = outer[col];
  // Uncompressed storage keeps a count per column, as free slots may follow its entries.
  // Compressed storage has no counts, and a column ends where the next begins.
  const int32_t end = non_zeros != nullptr ? begin + non_zeros[col] : outer[col + 1];
  if (begin == end) {
    return -1;
  }
  const int32_t* inner = matrix.innerIndexPtr();
  const int32_t target = static_cast<int32_t>(row);
  if (inner[end - 1] == target) {
    return end - 1;
  }
  // The last entry is already ruled out and bounds the search. With stored rows 2, 5, 9 and target
  // 7, the search passes 2 and 5 and stops at the bound, giving -1.
  const int32_t* found = std::lower_bound(inner + begin, inner + end - 1, target);
  if (found != inner + end - 1 && *found == target) {
    return found - inner;
  }
  return -1;
}

double DataSparse::getEntry(uint64_t row, uint64_t col) const {
  const int64_t pos = findEntry(row, col);
  return pos < 0 ? 0.0 : matrix.valuePtr()[pos];
}

uint64_t DataSparse::entryValueIndex(uint64_t row, uint64_t col) const {
  const int64_t pos = findEntry(row, col);
  return pos < 0 ? zero_value_index[col] : entry_value_index[static_cast<uint64_t>(pos)];
}

void DataSparse::sort() {
  // Ranks are 32-bit. A column has at most num_rows distinct values, so this limit keeps the
  // highest rank at 4294967295.
  if (num_rows > (uint64_t(1) << 32)) {
    throw std::runtime_error("Too many rows to index their values: at most 4294967296.");
  }
  // Entries set one by one leave gaps in the storage; the index runs
  // parallel to the packed entries.
  matrix.makeCompressed();
  const int32_t* outer = matrix.outerIndexPtr();
  const double* values = matrix.valuePtr();
  entry_value_index.assign(static_cast<uint64_t>(matrix.nonZeros()), 0);
  zero_value_index.assign(num_plain_cols, 0);
  unique_values.reserve(unique_values.size() + num_plain_cols);

  // The same distinct values, NaN last, as the sort of every cell finds:
  // the column's implicit zeros are one more value 0.
  std::vector<double> distinct;
  for (uint64_t col = 0; col < num_plain_cols; ++col) {
    const int32_t begin = outer[col];
    const int32_t end = outer[col + 1];
    distinct.clear();
    bool has_nan = false;
    for (int32_t pos = begin; pos < end; ++pos) {
      // NaN compares false with everything, which would break the ordering that sort and
      // lower_bound rely on, so it is kept out until the numbers are ranked.
      if (std::isnan(values[pos])) {
        has_nan = true;
      } else {
        distinct.push_back(values[pos]);
      }
    }
    // Fewer entries than rows means some cells are implicit zeros. A 0 that is also stored
    // explicitly merges with them in the unique step.
    const bool has_zeros = static_cast<uint64_t>(end - begin) < num_rows;
    if (has_zeros) {
      distinct.push_back(0.0);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // NaN ranks just after the numbers. A column of 4 rows storing 3, NaN, -1 has distinct values
    // -1, 0, 3: its entries get ranks 2, 3, 0 and its implicit zero gets 1.
    const uint32_t nan_entry = static_cast<uint32_t>(distinct.size());
    for (int32_t pos = begin; pos < end; ++pos) {
      entry_value_index[static_cast<uint64_t>(pos)] =
          std::isnan(values[pos])
              ? nan_entry
              : static_cast<uint32_t>(
                    std::lower_bound(distinct.begin(), distinct.end(), values[pos]) - distinct.begin());
    }
    if (has_zeros) {
      zero_value_index[col] =
          static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), 0.0) - distinct.begin());
    }
    if (has_nan) {
      distinct.push_back(std::numeric_limits<double>::quiet_NaN());
    }
    unique_values.emplace_back(distinct.begin(), distinct.end());
    if (distinct.size() > max_unique_count) {
      max_unique_count = distinct.size();
    }
  }
  indexed_by_entries = true;
}

void DataSparse::reserveMemory() {
  matrix.resize(static_cast<Eigen::Index>(num_rows), static_cast<Eigen::Index>(num_cols));
}

void DataSparse::set(uint64_t col, uint64_t row, double value, bool& /*error*/) {
  // coeffRef inserts an entry when the cell has none, even for a value of 0, and that can shift
  // the positions of other entries.
  matrix.coeffRef(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) = value;
}

}  // namespace quillmoor
