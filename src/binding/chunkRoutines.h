#ifndef QUILLMOOR_CHUNKROUTINES_H_
#define QUILLMOOR_CHUNKROUTINES_H_

#include <Rcpp.h>

#include <string>

#include "binding/engineArguments.h"

namespace quillmoor {

// The two routines of a forest grown in chunks by several R processes. The
// arguments are those of a training request of the whole forest
// (_quillmoor_arbexCpp), so every chunk is configured as that request is.

// Grows trees first_tree .. first_tree + num_chunk_trees - 1 (0-based) of
// the forest and returns the result list of a training request for these
// trees alone ("num.trees" is their count, "forest" their saved forest with
// its IDs and counts as R integers where they fit, no out-of-bag error), followed by "tree.states" (what the
// whole-forest steps need of each tree: "root.split.values", "root.split.sizes" and "generator.states" under the Merrow
// VIM, always "oob.counts", and with the out-of-bag error "oob.sampleIDs" and "oob.nodeIDs", where each out-of-bag
// sample ends) and "importance.accumulators" (the impurity importance of the chunk's worker threads). Failures are
// reported as by _quillmoor_arbexCpp. The chunk stops as after a user interrupt once a file named `stop_file` exists
// (none when empty): the calling process asks its workers to stop so.
Rcpp::List growChunkCpp(EngineArguments& arguments, double first_tree, double num_chunk_trees,
    const std::string& stop_file);

// The whole-forest steps on the merged forest given as the arguments'
// loaded_forest: the impurity importance from the chunks' accumulators,
// the out-of-bag error (if asked for) and the Merrow VIM. With the chunks'
// tree states, the out-of-bag error adds the terminal nodes the chunks
// walked, or every tree draws its bootstrap again from its seed; with an
// empty list (forests grown apart), the out-of-bag sets come from the saved
// in-bag counts. Returns "predictions" (out of bag), "num.trees",
// "num.independent.variables", "mtry", "min.node.size",
// "variable.importance" (with an importance mode), "prediction.error" and,
// under the Merrow VIM, "is.in.best" (per tree, the flags of its best
// splits, which replace the saved ones), and "forest": the merged forest
// with the integers the chunks sent as doubles, as one process saves them
// (made on the step threads once the engine's trees are freed). The
// bootstraps and the out-of-bag
// error run on `step_threads` threads (0: the arguments' num_threads), as
// their values do not depend on it; the Merrow VIM on num_threads.
Rcpp::List wholeForestStepsCpp(EngineArguments& arguments, const Rcpp::List& tree_states,
    const Rcpp::List& importance_accumulators, double step_threads);

}  // namespace quillmoor

#endif  // QUILLMOOR_CHUNKROUTINES_H_
