#ifndef QUILLMOOR_CONCORDANCEINDEX_H_
#define QUILLMOOR_CONCORDANCEINDEX_H_

#include <cstdint>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// Harrell's concordance of predictions with the time and status columns of a
// data matrix, over all pairs of prediction positions; sample_IDs maps a
// position to its row (empty: the position is the row).
double computeConcordanceIndex(const Data& data, const std::vector<double>& sum_chf, uint64_t dependent_varID,
    uint64_t status_varID, const std::vector<uint64_t>& sample_IDs);

}  // namespace quillmoor

#endif  // QUILLMOOR_CONCORDANCEINDEX_H_
