#ifndef QUILLMOOR_DATARCPP_H_
#define QUILLMOOR_DATARCPP_H_

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// Data matrix reading the caller's R numeric matrix in place, without a copy.
// The matrix handle is kept as a member so that the R object stays protected
// from R's garbage collector for the lifetime of this object. get reads the
// doubles directly and never calls into R, so worker threads may use it.
class DataRcpp : public Data {
 public:
  // Fails with "Not a matrix." when `matrix` has no dimensions.
  DataRcpp(Rcpp::NumericMatrix& matrix, std::vector<std::string> variable_names, uint64_t num_rows, uint64_t num_cols);
  ~DataRcpp() override = default;

  double get(uint64_t row, uint64_t col) const override;
  void reserveMemory() override;
  void set(uint64_t col, uint64_t row, double value, bool& error) override;

 private:
  Rcpp::NumericMatrix matrix;
  double* values;
  uint64_t length;
  uint64_t matrix_num_rows;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_DATARCPP_H_
