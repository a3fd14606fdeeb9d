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

 private:
  double getEntry(uint64_t row, uint64_t col) const;

  SparseMatrix matrix;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATASPARSE_H_
