// A forest grown in chunks by several processes: the growth of one
// contiguous range of trees with their indices in the whole forest, the
// state each tree takes along, and the whole-forest steps (impurity
// importance, out-of-bag error, Merrow VIM) on the merged trees.

#include "forest/Forest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  if (isMerrowFamily(tree_settings.importance_mode)) {
    // The scores read the bootstrap sample in the order growth left it,
    // which only this process has.
    resetInterrupt();
    computeSplitCriterionValues();
  }
  return accumulators;
}

std::vector<GrownTreeState> Forest::exportGrownStates(bool walk_oob) {
  const bool merrow = isMerrowFamily(tree_settings.importance_mode);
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
  // Sample and node IDs travel in 32 bits; a forest beyond that (never met
  // in practice) has its bootstraps drawn again where it is merged.
  const bool fits = num_samples <= UINT32_MAX && std::all_of(trees.begin(), trees.end(), [](const auto& tree) {
    return tree->getSplitValues().size() <= UINT32_MAX;
  });
  if (walk_oob && fits) {
    resetInterrupt();
    runWorkers("Walking out-of-bag samples..", num_trees,
        [this, &states](uint32_t thread_idx) { walkOobInThread(thread_idx, states); });
    throwIfStopped();
  }
  return states;
}

void Forest::walkOobInThread(uint32_t thread_idx, std::vector<GrownTreeState>& states) {
  PredictionWalk walk(data.get());
  std::vector<uint64_t> terminal_nodeIDs;
  workOnRange(thread_idx, thread_tree_ranges, [&](uint64_t tree_idx) {
    const Tree& tree = *trees[tree_idx];
    const auto& oob_sampleIDs = tree.getOobSampleIDs();
    const uint64_t count = tree.getNumSamplesOob();
    terminal_nodeIDs.resize(count);
    if (count > 0) {
      walk.pack(tree);
      walk.walkRows(oob_sampleIDs.data(), count, terminal_nodeIDs.data());
    }
    GrownTreeState& state = states[tree_idx];
    state.oob_sampleIDs.assign(oob_sampleIDs.begin(), oob_sampleIDs.begin() + static_cast<std::ptrdiff_t>(count));
    state.oob_terminal_nodeIDs.assign(terminal_nodeIDs.begin(), terminal_nodeIDs.end());
    state.oob_walked = true;
  });
}

namespace {

// The walked out-of-bag samples of a merged tree must be those of its
// bootstrap and end in its terminal nodes, or adding their values would
// read outside the tree.
void checkWalkedOob(const GrownTreeState& state, uint64_t tree_idx, uint64_t num_samples, const Tree& tree) {
  const std::string tree_name = "Tree " + std::to_string(tree_idx);
  if (state.oob_sampleIDs.size() != state.num_samples_oob ||
      state.oob_terminal_nodeIDs.size() != state.num_samples_oob) {
    throw std::runtime_error(tree_name + " of the merged forest brought another number of out-of-bag samples.");
  }
  // A tree restored with its terminal values only has no children to
  // check against; its nodes are bounded by its values.
  const auto& left = tree.getChildNodeIDs()[0];
  const auto& right = tree.getChildNodeIDs()[1];
  const bool with_children = !left.empty();
  const uint64_t num_nodes = tree.getSplitValues().size();
  for (uint64_t k = 0; k < state.oob_sampleIDs.size(); ++k) {
    const uint64_t node = state.oob_terminal_nodeIDs[k];
    if (state.oob_sampleIDs[k] >= num_samples || node >= num_nodes ||
        (with_children && (left[node] != 0 || right[node] != 0))) {
      throw std::runtime_error(tree_name +
                               " of the merged forest brought an out-of-bag sample that is not in the "
                               "data or a node that is not one of its terminal nodes.");
    }
  }
}

}  // namespace

void Forest::runOnGrownTrees(bool compute_oob_error, GrownForestArrays arrays,
    const std::vector<GrownTreeState>& states, const std::vector<std::vector<double>>& importance_accumulators,
    uint32_t step_threads) {
  if (seed == 0) {
    throw std::runtime_error("The trees of a merged forest are configured from a fixed seed.");
  }
  const bool merrow = isMerrowFamily(tree_settings.importance_mode);
  const bool redraw = !states.empty();
  // Terminal nodes walked where the trees grew spare the bootstraps and the
  // walks here; the Merrow VIM needs every tree's bootstrap all the same,
  // but its trees may hold no more than their root splits and the terminal
  // nodes their out-of-bag samples reached.
  const bool walked =
      redraw && std::all_of(states.begin(), states.end(), [](const auto& state) { return state.oob_walked; });
  // Nothing then walks a tree here: the terminal values are all the trees
  // need, and the node children and split variables may be left out.
  const bool values_only = walked && arrays.child_nodeIDs.empty();
  const uint64_t num_merged = values_only ? arrays.split_values.size() : arrays.split_varIDs.size();
  if (num_merged != num_trees) {
    throw std::runtime_error("The merged forest holds " + std::to_string(num_merged) + " trees, not num_trees.");
  }
  if (values_only) {
    for (uint64_t i = 0; i < num_trees; ++i) {
      if (arrays.split_values[i].empty()) {
        throw std::runtime_error("Saved tree " + std::to_string(i) + " has no nodes.");
      }
    }
    arrays.child_nodeIDs.assign(num_trees, std::vector<std::vector<uint64_t>>(2));
    arrays.split_varIDs.resize(num_trees);
    arrays.nodeID_in_root.resize(num_trees);
  } else {
    checkSavedForest(dependent_varID, num_trees, arrays.child_nodeIDs, arrays.split_varIDs, arrays.split_values,
        arrays.is_ordered);
    // Only the Merrow VIM reads which nodes copy the root; without it the
    // trees may come without that map.
    if (merrow || !arrays.nodeID_in_root.empty()) {
      checkSavedRootBookkeeping(num_trees, arrays.split_varIDs, arrays.nodeID_in_root, arrays.inbag_counts);
    } else {
      checkSavedInbagCounts(num_trees, arrays.inbag_counts);
      arrays.nodeID_in_root.resize(num_trees);
    }
  }

  if (redraw && states.size() != num_trees) {
    throw std::runtime_error("The merged forest holds a grown state for another number of trees.");
  }
  if (merrow && !redraw) {
    throw std::runtime_error("The Merrow VIM of a merged forest needs the state of every tree's growth.");
  }
  const bool needs_oob = (compute_oob_error && !walked) || merrow;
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
  if (isImpurityFamily(tree_settings.importance_mode)) {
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
          throw std::runtime_error("Tree " + std::to_string(tree_idx) +
                                   " drew another bootstrap here than where it "
                                   "grew: the package versions or the settings differ.");
        }
        if (merrow) {
          tree.restoreGrownState(states[tree_idx]);
        }
      });
    });
    throwIfStopped();
  }

  if (compute_oob_error && walked) {
    for (uint64_t i = 0; i < num_trees; ++i) {
      checkWalkedOob(states[i], i, num_samples, *trees[i]);
    }
    computePredictionError(&states);
  } else if (compute_oob_error) {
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
