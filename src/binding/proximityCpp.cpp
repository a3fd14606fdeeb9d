/*
 * Computes how close rows are from the terminal nodes they share, as a full matrix or as the
 * nearest rows of each row. The R values are converted and the result matrices allocated first;
 * the guarded part then reports bad input, runs the counter and fills those matrices.
 */
#include "binding/proximityCpp.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "binding/requestGuard.h"
#include "forest/Forest.h"
#include "forest/Proximity.h"

namespace quillmoor {

Rcpp::List proximityCpp(Rcpp::NumericMatrix terminal_nodes, Rcpp::List out_of_bag, double k, uint32_t num_threads) {
  Rcpp::List result;
  const uint64_t num_rows = static_cast<uint64_t>(terminal_nodes.nrow());
  const uint64_t num_trees = static_cast<uint64_t>(terminal_nodes.ncol());
  // Converted before the guarded work: reading R objects may raise R errors,
  // which must not cross the engine's frames.
  std::vector<uint64_t> nodes(num_rows * num_trees);
  bool valid_nodes = true;
  // R stores a matrix by column, so cell runs through the rows of one tree before the next: with
  // 100 rows, cell 205 is row 5 of tree 2, both counted from 0.
  for (uint64_t cell = 0; cell < nodes.size(); ++cell) {
    const double value = terminal_nodes[cell];
    // Written as a negation so that NaN, for which the comparisons are false, is refused too.
    // Below 9.0e15 a double holds whole numbers exactly.
    if (!(value >= 0 && value < 9.0e15 && value == std::floor(value))) {
      valid_nodes = false;
      break;
    }
    nodes[cell] = static_cast<uint64_t>(value);
  }
  std::vector<std::vector<bool>> flags;
  flags.reserve(out_of_bag.size());
  for (R_xlen_t t = 0; t < out_of_bag.size(); ++t) {
    Rcpp::LogicalVector tree_flags(out_of_bag[t]);
    std::vector<bool> tree(tree_flags.size());
    for (R_xlen_t i = 0; i < tree_flags.size(); ++i) {
      // NA is not TRUE, so a missing flag counts as not out of bag.
      tree[i] = tree_flags[i] == TRUE;
    }
    flags.push_back(std::move(tree));
  }
  // k becomes a matrix dimension, which R holds as an int. An invalid k such as 2.5 is replaced by
  // 0 below, so that the cast stays defined.
  const bool valid_k = k >= 0 && k == std::floor(k) && k < 2147483647.0;
  const int neighbours = valid_k ? static_cast<int>(k) : 0;
  Rcpp::NumericMatrix dense;
  Rcpp::IntegerMatrix r_index;
  Rcpp::NumericMatrix r_proximity;
  if (valid_nodes && valid_k) {
    if (neighbours == 0) {
      dense = Rcpp::NumericMatrix(static_cast<int>(num_rows), static_cast<int>(num_rows));
    } else {
      r_index = Rcpp::IntegerMatrix(static_cast<int>(num_rows), neighbours);
      r_proximity = Rcpp::NumericMatrix(static_cast<int>(num_rows), neighbours);
    }
  }

  runGuardedRequest(false, [&](std::ostream* /*log_stream*/) {
    // The check was made outside, but the error is thrown here so that the guard reports it.
    if (!valid_nodes) {
      throw std::invalid_argument("The terminal nodes must be node numbers, without missing values.");
    }
    if (!valid_k) {
      throw std::invalid_argument("k must be a whole number of rows.");
    }
    ProximityCounter counter(num_rows, num_trees, nodes, flags, Forest::chooseNumThreads(num_threads));
    if (neighbours == 0) {
      counter.dense(dense.begin());
      result.push_back(dense, "proximity");
      return;
    }
    std::vector<uint64_t> index;
    std::vector<double> proximity;
    counter.nearest(static_cast<uint64_t>(neighbours), index, proximity);
    for (uint64_t cell = 0; cell < index.size(); ++cell) {
      // Row 0 becomes 1 for R, and a slot without a neighbour becomes NA.
      r_index[cell] = index[cell] == ProximityCounter::kNoRow ? NA_INTEGER : static_cast<int>(index[cell] + 1);
      r_proximity[cell] = proximity[cell];
    }
    result.push_back(r_index, "index");
    result.push_back(r_proximity, "proximity");
  });
  return result;
}

}  // namespace quillmoor
