#ifndef QUILLMOOR_RESULTLIST_H_
#define QUILLMOOR_RESULTLIST_H_

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "binding/forestKind.h"
#include "forest/Forest.h"

namespace quillmoor {

// What the result list needs to know about the request besides the forest.
struct ResultRequest {
  ForestKind kind;
  bool prediction_mode;
  bool write_forest;
  bool repr_tree_mode;
  bool write_snp_order;      // SNP data present and its level order requested
  uint64_t num_snp_columns;  // columns of the caller's SNP matrix
  // The saved forest's IDs and counts (child and root node IDs, split
  // variable IDs, in-bag counts) as R integers where they fit: half the
  // bytes of a forest that travels to another process, which turns them
  // back into doubles.
  bool integer_ids = false;
  // The out-of-bag vote counts of a classification forest after the other
  // entries ("oob.votes"). Only the package's own routines ask for them, so
  // that the main routine's result list stays as its callers know it.
  bool oob_votes = false;
};

// Numbers as R receives them: every count, ID and value as a double.
template <typename T>
Rcpp::NumericVector toNumeric(const std::vector<T>& values) {
  // Allocated without Rcpp's zero fill: every entry is written below.
  Rcpp::NumericVector result(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size())));
  double* out = REAL(result);
  for (size_t i = 0; i < values.size(); ++i) {
    out[i] = static_cast<double>(values[i]);
  }
  return result;
}

Rcpp::LogicalVector toLogical(const std::vector<bool>& values);

// IDs or counts as R integers when `as_integers` is set and every value
// fits, else as doubles (toNumeric).
SEXP toIDs(const std::vector<uint64_t>& values, bool as_integers);

// Predictions as an R value: a numeric vector for one outer entry holding one
// middle entry, a list of numeric vectors for one outer entry, otherwise a
// list per outer entry of lists of numeric vectors.
SEXP predictionsToR(const std::vector<std::vector<std::vector<double>>>& predictions);

// Refuses a request for "snp.order" that the data matrix cannot provide,
// before any work is done.
void checkSnpOrderAvailable(const Forest& forest, const ResultRequest& request);

// Appends the entries of a successful request to `result`. A saved forest
// takes the trees out of `forest`, which holds none afterwards.
void collectResults(Rcpp::List& result, Forest& forest, const ResultRequest& request);

}  // namespace quillmoor

#endif  // QUILLMOOR_RESULTLIST_H_
