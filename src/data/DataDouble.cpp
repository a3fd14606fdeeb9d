/*
 * Holds the cells as doubles in one vector, cell (row, col) at col * num_rows + row, so a value is
 * stored unrounded and set has no reason to raise the error flag.
 */
#include "data/DataDouble.h"

#include <utility>

namespace quillmoor {

DataDouble::DataDouble(std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols) {
  this->variable_names = std::move(variable_names);
  this->num_rows = num_rows;
  this->num_cols = num_cols;
  this->num_plain_cols = num_cols;
  reserveMemory();
}

DataDouble::DataDouble(const double* values, std::vector<std::string> variable_names, uint64_t num_rows,
    uint64_t num_cols)
    : DataDouble(std::move(variable_names), num_rows, num_cols) {
  data.assign(values, values + num_rows * num_cols);
  plain_cells = data.data();
}

double DataDouble::get(uint64_t row, uint64_t col) const {
  return getFromColumns(data.data(), num_rows, row, col);
}

void DataDouble::reserveMemory() {
  data.resize(num_rows * num_cols);
  // A resize can move the buffer, so the raw pointer is taken again here.
  plain_cells = data.data();
  plain_cells_stride = num_rows;
}

void DataDouble::set(uint64_t col, uint64_t row, double value, bool& /*error*/) {
  data[col * num_rows + row] = value;
}

}  // namespace quillmoor
