// A tree grown in another process: the state it takes along after growth,
// and its rebuilding in the process that merges the forest, where the
// whole-forest steps (out-of-bag error, Merrow VIM) need it as growth left
// it.

#include "tree/model/Tree.h"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace quillmoor {

GrownTreeState Tree::exportGrownState() const {
  GrownTreeState state;
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      state.root_split_criterion_values.push_back(split_criterion_values[nodeID]);
      state.root_split_inbag_sizes.push_back(end_pos[nodeID] - start_pos[nodeID]);
    }
  }
  std::ostringstream generator;
  generator << rng;
  state.generator_state = generator.str();
  state.num_samples_oob = num_samples_oob;
  return state;
}

void Tree::restoreNodes(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values, std::vector<uint64_t> nodeID_in_root) {
  this->child_nodeIDs = std::move(child_nodeIDs);
  this->split_varIDs = std::move(split_varIDs);
  this->split_values = std::move(split_values);
  this->nodeID_in_root = std::move(nodeID_in_root);
  // Nothing is partitioned here, so the trees hold no node ranges: for a
  // large forest they would be hundreds of megabytes, touched for nothing.
  // The Merrow VIM's node sizes come with restoreGrownState.
  start_pos = std::vector<uint64_t>();
  end_pos = std::vector<uint64_t>();
}

void Tree::redrawBootstrap() {
  chooseAndRunBootstrap();
  sampleIDs = std::vector<uint64_t>();
}

void Tree::setOobFromInbagCounts(std::vector<uint64_t> saved_inbag_counts) {
  inbag_counts = std::move(saved_inbag_counts);
  oob_sampleIDs.clear();
  collectOobFromInbagCounts();
}

void Tree::restoreGrownState(const GrownTreeState& state) {
  const uint64_t num_nodes = split_varIDs.size();
  split_criterion_values.assign(num_nodes, kNoCriterionValue);
  start_pos.assign(num_nodes, 0);
  end_pos.assign(num_nodes, 0);
  uint64_t k = 0;
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (!isRootSplitNode(nodeID)) {
      continue;
    }
    if (k >= state.root_split_criterion_values.size() || k >= state.root_split_inbag_sizes.size()) {
      throw std::runtime_error("A grown tree's split scores do not fit its root splits.");
    }
    split_criterion_values[nodeID] = state.root_split_criterion_values[k];
    // Only the node's in-bag size is read after growth, as end minus start;
    // the other nodes' sizes are never read.
    end_pos[nodeID] = state.root_split_inbag_sizes[k];
    ++k;
  }
  if (k != state.root_split_criterion_values.size() || k != state.root_split_inbag_sizes.size()) {
    throw std::runtime_error("A grown tree's split scores do not fit its root splits.");
  }
  std::istringstream generator(state.generator_state);
  generator >> rng;
  if (generator.fail()) {
    throw std::runtime_error("A grown tree's generator state cannot be read.");
  }
}

}  // namespace quillmoor
