#ifndef QUILLMOOR_DATACHAR_H_
#define QUILLMOOR_DATACHAR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// Data matrix owning its plain cells as signed 8-bit integers, column-major.
// A value that is not a whole number in -128 .. 127 raises the error flag and
// is stored truncated toward zero, narrowed to 8 bits.
class DataChar : public Data {
 public:
  DataChar() = default;
  // A copy of num_rows x num_cols column-major values; `error` is raised when
  // one of them cannot be held exactly.
  DataChar(const double* values, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols,
      bool& error);
  ~DataChar() override = default;

  double get(uint64_t row, uint64_t col) const override;
  void reserveMemory() override;
  void set(uint64_t col, uint64_t row, double value, bool& error) override;

 private:
  std::vector<int8_t> data;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATACHAR_H_
