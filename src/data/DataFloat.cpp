/*
 * Holds the cells as 32-bit floats, so a double is rounded when it is stored: 0.1 becomes about
 * 0.100000001. The error flag is not raised for this.
 */
#include "data/DataFloat.h"

#include <utility>

namespace quillmoor {

DataFloat::DataFloat(const double* values, std::vector<std::string> variable_names, uint64_t num_rows,
    uint64_t num_cols) {
  this->variable_names = std::move(variable_names);
  this->num_rows = num_rows;
  this->num_cols = num_cols;
  this->num_plain_cols = num_cols;
  reserveMemory();
  for (uint64_t i = 0; i < data.size(); ++i) {
    // The loop runs over num_rows * num_cols cells, so values must hold that many.
    data[i] = static_cast<float>(values[i]);
  }
}

double DataFloat::get(uint64_t row, uint64_t col) const {
  return getFromColumns(data.data(), num_rows, row, col);
}

void DataFloat::reserveMemory() {
  data.resize(num_rows * num_cols);
}

void DataFloat::set(uint64_t col, uint64_t row, double value, bool& /*error*/) {
  data[col * num_rows + row] = static_cast<float>(value);
}

}  // namespace quillmoor
