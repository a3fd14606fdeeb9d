#ifndef QUILLMOOR_DATADOUBLE_H_
#define QUILLMOOR_DATADOUBLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// Data matrix owning its plain cells as doubles, column-major.
class DataDouble : public Data {
 public:
  DataDouble() = default;
  // An all-zero matrix of the given size, to be filled with set.
  DataDouble(std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols);
  // A copy of num_rows x num_cols column-major values.
  DataDouble(const double* values, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols);
  ~DataDouble() override = default;

  double get(uint64_t row, uint64_t col) const override;
  void reserveMemory() override;
  void set(uint64_t col, uint64_t row, double value, bool& error) override;

 private:
  std::vector<double> data;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATADOUBLE_H_
