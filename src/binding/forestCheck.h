#ifndef QUILLMOOR_FORESTCHECK_H_
#define QUILLMOOR_FORESTCHECK_H_

#include <Rcpp.h>

namespace quillmoor {

// The node-by-node part of the R side's check of a saved forest, over the R
// vectors as they are (no conversion, so that it costs little next to a
// prediction). The R side has checked the shapes first: one numeric vector
// per tree in every list, the node vectors of a tree of one length, and one
// entry per node in `terminal_class_counts` (probability forests; NULL
// otherwise). `partition_levels` holds per data column the number of levels
// of a factor split by level partitions, 0 for other columns; `leaf_kind` is
// 0 (regression), 1 (classification) or 2 (probability). `nodeID_in_root`
// and `inbag_counts` may be NULL when the caller reads neither. Returns what
// is damaged, in the model's terms, or NULL for a forest as grown.
SEXP forestNodeDamage(SEXP left_childIDs, SEXP right_childIDs, SEXP split_varIDs, SEXP split_values,
    SEXP partition_levels, int leaf_kind, SEXP class_values, SEXP terminal_class_counts, SEXP nodeID_in_root,
    SEXP inbag_counts);

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTCHECK_H_
