#ifndef QUILLMOOR_DATAFLOAT_H_
#define QUILLMOOR_DATAFLOAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// Data matrix owning its plain cells as 32-bit floats, column-major.
class DataFloat : public Data {
 public:
  DataFloat() = default;
  // A copy of num_rows x num_cols column-major values, narrowed to float.
  DataFloat(const double* values, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols);
  ~DataFloat() override = default;

  double get(uint64_t row, uint64_t col) const override;
  void reserveMemory() override;
  void set(uint64_t col, uint64_t row, double value, bool& error) override;

 private:
  std::vector<float> data;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATAFLOAT_H_
