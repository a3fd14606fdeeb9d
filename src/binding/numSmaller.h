#ifndef QUILLMOOR_NUMSMALLER_H_
#define QUILLMOOR_NUMSMALLER_H_

#include <Rcpp.h>

namespace quillmoor {

// For each value, the number of reference values strictly smaller than it.
// NaN reference values are never counted; a NaN value gives 0.
Rcpp::IntegerVector numSmaller(Rcpp::NumericVector values, Rcpp::NumericVector reference);

}  // namespace quillmoor

#endif  // QUILLMOOR_NUMSMALLER_H_
