#include "binding/numSmaller.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmoor {

Rcpp::IntegerVector numSmaller(Rcpp::NumericVector values, Rcpp::NumericVector reference) {
  // A private sorted copy; NaN has no place in an ascending order, so it is
  // left out and never counted.
  std::vector<double> sorted;
  sorted.reserve(reference.size());
  for (double r : reference) {
    if (!std::isnan(r)) {
      sorted.push_back(r);
    }
  }
  std::sort(sorted.begin(), sorted.end());

  Rcpp::IntegerVector result(values.size());
  for (R_xlen_t i = 0; i < values.size(); ++i) {
    double v = values[i];
    if (std::isnan(v)) {
      continue;
    }
    result[i] = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
  }
  return result;
}

}  // namespace quillmoor
