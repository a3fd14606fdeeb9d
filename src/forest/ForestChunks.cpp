// A forest grown in chunks by several processes: the growth of one
// contiguous range of trees with their indices in the whole forest, the
// state each tree takes along, and the whole-forest steps (impurity
// importance, out-of-bag error, Merrow VIM) on the merged trees.

#include "Forest.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quillmoor {

std::vector<std::vector<double>> Forest::growChunk(uint64_t first_tree, uint64_t num_chunk_trees) {
  // Tree i's seed is seed * (i + 1); with seed 0 the seeds would be drawn
  // one after the other, which no chunk can do on its own.
  if (seed == 0) {
    throw std::runtime_error("Growing a forest in chunks needs a fixed seed.");
  }
  if (num_chunk_trees == 0 || first_tree >= num_trees || num_chunk_trees > num_trees - first_tree) {
    throw std::runtime_error("The trees of the chunk are not trees of the forest.");
  }
  num_trees = num_chunk_trees;
  std::vector<std::vector<double>> accumulators = growTrees(first_tree);
  if (isMerrowFamily(importance_mode)) {
    // The scores read the bootstrap sample in the order growth left it,
    // which only this process has.
    resetInterrupt();
    computeSplitCriterionValues();
  }
  return accumulators;
}

std::vector<GrownTreeState> Forest::exportGrownStates() const {
  const bool merrow = isMerrowFamily(importance_mode);
  std::vector<GrownTreeState> states;
  states.reserve(trees.size());
  for (const auto& tree : trees) {
    if (merrow) {
      states.push_back(tree->exportGrownState());
    } else {
      GrownTreeState state;
      state.num_samples_oob = tree->getNumSamplesOob();
      states.push_back(std::move(state));
    }
  }
  return states;
}

void Forest::runOnGrownTrees(bool compute_oob_error, GrownForestArrays arrays,
    const std::vector<GrownTreeState>& states, const std::vector<std::vector<double>>& importance_accumulators,
    uint32_t step_threads) {
  if (seed == 0) {
    throw std::runtime_error("The trees of a merged forest are configured from a fixed seed.");
  }
  if (arrays.split_varIDs.size() != num_trees) {
    throw std::runtime_error("The merged forest holds " + std::to_string(arrays.split_varIDs.size()) +
                             " trees, not num_trees.");
  }
  checkSavedForest(num_trees, arrays.child_nodeIDs, arrays.split_varIDs, arrays.split_values, arrays.is_ordered);
  const bool merrow = isMerrowFamily(importance_mode);
  // Only the Merrow VIM reads which nodes copy the root; without it the
  // trees may come without that map.
  if (merrow || !arrays.nodeID_in_root.empty()) {
    checkSavedRootBookkeeping(num_trees, arrays.split_varIDs, arrays.nodeID_in_root, arrays.inbag_counts);
  } else {
    checkSavedInbagCounts(num_trees, arrays.inbag_counts);
    arrays.nodeID_in_root.resize(num_trees);
  }

  const bool redraw = !states.empty();
  if (redraw && states.size() != num_trees) {
    throw std::runtime_error("The merged forest holds a grown state for another number of trees.");
  }
  if (merrow && !redraw) {
    throw std::runtime_error("The Merrow VIM of a merged forest needs the state of every tree's growth.");
  }
  const bool needs_oob = compute_oob_error || merrow;
  if (needs_oob && !redraw) {
    for (const auto& counts : arrays.inbag_counts) {
      if (counts.empty()) {
        throw std::runtime_error("The out-of-bag error of a merged forest needs the in-bag counts of every tree.");
      }
    }
  }
  const uint64_t num_slots = numImpuritySlots();
  for (const auto& accumulator : importance_accumulators) {
    if (accumulator.size() != num_slots) {
      throw std::runtime_error("An impurity importance accumulator of the merged forest has the wrong length.");
    }
  }

  data->getIsOrderedVariable() = std::move(arrays.is_ordered);
  const uint32_t forest_threads = num_threads;
  if (step_threads != 0) {
    num_threads = chooseNumThreads(step_threads);
  }
  setThreadTreeRanges();
  growInternal();
  for (uint64_t i = 0; i < num_trees; ++i) {
    initTree(i, i);
  }
  restoreTerminalValues(arrays);
  for (uint64_t i = 0; i < num_trees; ++i) {
    trees[i]->restoreNodes(std::move(arrays.child_nodeIDs[i]), std::move(arrays.split_varIDs[i]),
        std::move(arrays.split_values[i]), std::move(arrays.nodeID_in_root[i]));
  }

  variable_importance.resize(num_independent_variables, 0.0);
  if (isImpurityFamily(importance_mode)) {
    addWorkerImportance(importance_accumulators);
  }

  if (needs_oob) {
    resetInterrupt();
    runWorkers("Drawing bootstraps..", num_trees, [this, &arrays, &states, redraw, merrow](uint32_t thread_idx) {
      workOnRange(thread_idx, thread_tree_ranges, [this, &arrays, &states, redraw, merrow](uint64_t tree_idx) {
        Tree& tree = *trees[tree_idx];
        if (!redraw) {
          tree.setOobFromInbagCounts(std::move(arrays.inbag_counts[tree_idx]));
          return;
        }
        tree.redrawBootstrap();
        if (tree.getNumSamplesOob() != states[tree_idx].num_samples_oob) {
          throw std::runtime_error("Tree " + std::to_string(tree_idx) + " drew another bootstrap here than where it "
                                   "grew: the package versions or the settings differ.");
        }
        if (merrow) {
          tree.restoreGrownState(states[tree_idx]);
        }
      });
    });
    throwIfStopped();
  }

  if (compute_oob_error) {
    computePredictionError();
  }
  if (merrow) {
    num_threads = forest_threads;
    setThreadTreeRanges();
    resetInterrupt();
    computeMerrowVIMFromSplitScores();
  }
}

}  // namespace quillmoor
