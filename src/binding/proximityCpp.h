#ifndef QUILLMOOR_BINDING_PROXIMITYCPP_H_
#define QUILLMOOR_BINDING_PROXIMITYCPP_H_

#include <Rcpp.h>

#include <cstdint>

namespace quillmoor {

// Serves a proximity request of the R side from the terminal nodes of its
// rows (a rows x trees matrix of node IDs, as predictions of terminal nodes
// give them) and, for out-of-bag pairs only, a list of one logical vector of
// out-of-bag flags per tree (an empty list counts every tree). With k = 0 the
// list holds "proximity", the rows x rows matrix; otherwise "index" (1-based
// row numbers, NA where a row has fewer than k neighbours) and "proximity",
// rows x k each. num_threads 0 uses all cores. Failures are reported as by
// arbexCpp.
Rcpp::List proximityCpp(Rcpp::NumericMatrix terminal_nodes, Rcpp::List out_of_bag, double k, uint32_t num_threads);

}  // namespace quillmoor

#endif  // QUILLMOOR_BINDING_PROXIMITYCPP_H_
