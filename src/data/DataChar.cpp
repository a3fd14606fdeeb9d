#include "data/DataChar.h"

#include <cmath>
#include <utility>

namespace quillmoor {

namespace {

bool fitsInByte(double value) {
  return value >= -128 && value <= 127 && std::floor(value) == std::ceil(value);
}

// The value truncated toward zero and reduced to its low 8 bits, as an
// integer narrowing would do. NaN and infinities, which have no integer
// value, give 0.
int8_t toByte(double value) {
  if (!std::isfinite(value)) {
    return 0;
  }
  double low_bits = std::fmod(std::trunc(value), 256.0);
  int32_t wrapped = static_cast<int32_t>(low_bits) & 0xFF;
  return static_cast<int8_t>(wrapped > 127 ? wrapped - 256 : wrapped);
}

}  // namespace

DataChar::DataChar(const double* values, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols,
    bool& error) {
  this->variable_names = std::move(variable_names);
  this->num_rows = num_rows;
  this->num_cols = num_cols;
  this->num_plain_cols = num_cols;
  reserveMemory();
  for (uint64_t i = 0; i < data.size(); ++i) {
    if (!fitsInByte(values[i])) {
      error = true;
    }
    data[i] = toByte(values[i]);
  }
}

double DataChar::get(uint64_t row, uint64_t col) const {
  return getFromColumns(data.data(), num_rows, row, col);
}

void DataChar::reserveMemory() {
  data.resize(num_rows * num_cols);
}

void DataChar::set(uint64_t col, uint64_t row, double value, bool& error) {
  if (!fitsInByte(value)) {
    error = true;
  }
  data[col * num_rows + row] = toByte(value);
}

}  // namespace quillmoor
