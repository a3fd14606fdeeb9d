#ifndef QUILLMOOR_UNORDEREDLEVELS_H_
#define QUILLMOOR_UNORDEREDLEVELS_H_

#include <string>
#include <vector>

#include "data/Data.h"

namespace quillmoor {

// The input check of the unordered columns of a data matrix: empty when
// every named variable has at most MAX_UNORDERED_LEVELS levels, all whole
// numbers of at least 1 (a level mask has one bit per level); otherwise the
// message. An unknown name raises the data matrix's error.
std::string checkUnorderedVariables(const Data& data, const std::vector<std::string>& unordered_variable_names);

}  // namespace quillmoor

#endif  // QUILLMOOR_UNORDEREDLEVELS_H_
