#ifndef QUILLMOOR_DATASPARSE_H_
#define QUILLMOOR_DATASPARSE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Sparse>

#include "data/Data.h"

namespace quillmoor {

// Data matrix over a column-major sparse matrix of doubles; cells without an
// entry read as 0. Every column, shadow columns included, is read from the
// sparse matrix: genotype columns cannot be attached.
//
// The value index is kept per stored entry, with one entry per column for
// all its implicit zeros: a matrix of a few entries in billions of cells
// needs memory and sorting time for its entries only, not 4 bytes per cell.
class DataSparse : public Data {
 public:
  using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;

  DataSparse() = default;
  // Takes over the storage of `matrix`, which is left empty.
  DataSparse(SparseMatrix& matrix, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols);
  ~DataSparse() override = default;

  double get(uint64_t row, uint64_t col) const override;
  void reserveMemory() override;
  void set(uint64_t col, uint64_t row, double value, bool& error) override;

  // Sorts each column's stored values and its zero, if it has implicit
  // zeros, into the distinct values and indexes them per entry.
  void sort() override;

 protected:
  uint64_t entryValueIndex(uint64_t row, uint64_t col) const override;

 private:
  double getEntry(uint64_t row, uint64_t col) const;
  // Position of the stored entry (row, col) in the matrix's arrays, or -1.
  int64_t findEntry(uint64_t row, uint64_t col) const;

  SparseMatrix matrix;
  // Per stored entry (parallel to the matrix's values), the position of its
  // value among its column's distinct values; per column, that of 0.
  std::vector<uint32_t> entry_value_index;
  std::vector<uint32_t> zero_value_index;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATASPARSE_H_
