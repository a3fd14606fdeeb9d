#ifndef QUILLMOOR_LISTACCESS_H_
#define QUILLMOOR_LISTACCESS_H_

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

// Reading the elements of a saved forest. A missing element raises Rcpp's
// index error naming it; an element of the wrong type or holding a value
// that is not a count or ID raises an error naming the element, so that a
// damaged forest ends the request with a message instead of reading out of
// bounds.

bool hasElement(const Rcpp::List& list, const std::string& name);

SEXP getElement(const Rcpp::List& list, const std::string& name);

uint64_t readCount(const Rcpp::List& list, const std::string& name);
std::vector<double> readDoubles(const Rcpp::List& list, const std::string& name);
std::vector<uint64_t> readCounts(const Rcpp::List& list, const std::string& name);
std::vector<bool> readFlags(const Rcpp::List& list, const std::string& name);
// The readers of lists of vectors convert the vectors on up to num_threads
// threads (the request's own threads): for a large saved forest this is
// most of the time of loading it.
// A list with one vector of counts or IDs per entry.
std::vector<std::vector<uint64_t>> readCountLists(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads = 1);
std::vector<std::vector<double>> readDoubleLists(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads = 1);
// Per tree, the two child ID vectors.
std::vector<std::vector<std::vector<uint64_t>>> readChildNodeIDs(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads = 1);
// Per tree, per node, the class frequencies.
std::vector<std::vector<std::vector<double>>> readTerminalClassCounts(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads = 1);

// For reading a list of vectors one entry at a time, without a copy of the
// whole list: checkCountLists, checkDoubleLists and checkChildNodeIDs refuse
// exactly what readCountLists, readDoubleLists and readChildNodeIDs refuse,
// with the same errors, and return the number of entries; the entries of a
// list they accepted are then converted by readCountsEntry and
// readDoublesEntry into vectors the caller reuses.
R_xlen_t checkCountLists(const Rcpp::List& list, const std::string& name);
R_xlen_t checkDoubleLists(const Rcpp::List& list, const std::string& name);
R_xlen_t checkChildNodeIDs(const Rcpp::List& list, const std::string& name);
void readCountsEntry(SEXP vector, std::vector<uint64_t>& out);
void readDoublesEntry(SEXP vector, std::vector<double>& out);

}  // namespace quillmoor

#endif  // QUILLMOOR_LISTACCESS_H_
