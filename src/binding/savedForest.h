#ifndef QUILLMOOR_SAVEDFOREST_H_
#define QUILLMOOR_SAVEDFOREST_H_

#include <Rcpp.h>

#include <cstdint>

#include "binding/forestKind.h"
#include "forest/Forest.h"

namespace quillmoor {

// Reads the saved forest element by element, by name, and has the forest
// kind rebuild its trees: for prediction, or with the root bookkeeping for
// the selection of representative tree roots. With walk_only (a request
// that only walks rows through the trees), regression and classification
// trees are taken one at a time into the prediction walk's compact layout
// instead of their full node arrays.
void loadSavedForest(Forest& forest, ForestKind kind, const Rcpp::List& loaded_forest, uint64_t num_trees,
    bool repr_tree_mode, bool walk_only = false);

}  // namespace quillmoor

#endif  // QUILLMOOR_SAVEDFOREST_H_
