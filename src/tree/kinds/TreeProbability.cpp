/*
 * Grows a tree as the class-based kind does, but stores a vector of class shares for each terminal
 * node instead of one value. terminal_class_counts runs parallel to the node arrays: the
 * empty-node hook appends an entry for each new node, makeTerminal fills it through
 * addToTerminalNodes, and the entries of inner nodes stay empty. The shares are read from
 * start_pos, end_pos and sample_classes, so a node must be filled while its sample range is still
 * in place.
 */
#include "tree/kinds/TreeProbability.h"

#include <utility>

namespace quillmoor {

TreeProbability::TreeProbability(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
    const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights)
    : TreeClassBased(class_values, sample_classIDs, class_sampleIDs, class_weights) {}

TreeProbability::TreeProbability(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values, const std::vector<double>* class_values,
    const std::vector<uint32_t>* sample_classIDs, std::vector<std::vector<double>> terminal_class_counts)
    : TreeClassBased(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values), class_values,
          sample_classIDs),
      terminal_class_counts(std::move(terminal_class_counts)) {}

TreeProbability::TreeProbability(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<double>* class_values, const std::vector<double>* class_weights,
    const std::vector<uint32_t>* sample_classIDs, const std::vector<std::vector<double>>& terminal_class_counts,
    const std::vector<uint64_t>& nodeID_in_root, const std::vector<uint64_t>& inbag_counts,
    const std::vector<uint64_t>& repr_varIDs, const Data* data)
    : TreeClassBased(child_nodeIDs, split_varIDs, split_values, class_values, class_weights, sample_classIDs,
          nodeID_in_root, inbag_counts, repr_varIDs, data),
      terminal_class_counts(terminal_class_counts) {}

std::unique_ptr<Tree> TreeProbability::clone() const {
  return std::make_unique<TreeProbability>(*this);
}

void TreeProbability::createEmptyNodeFullTreeInternal() {
  // Has to grow by exactly one entry per node, since addToTerminalNodes indexes this vector by
  // nodeID.
  terminal_class_counts.emplace_back();
}

void TreeProbability::cleanUpInternal() {
  TreeClassBased::cleanUpInternal();
  // Gives back spare capacity only; the frequencies themselves are the tree's result and stay.
  terminal_class_counts.shrink_to_fit();
}

// Purity makes no difference here: a pure node still needs its full vector, with 1 for its class
// and 0 for the others.
void TreeProbability::makeTerminal(uint64_t nodeID, bool /*pure*/) {
  addToTerminalNodes(nodeID);
}

void TreeProbability::addToTerminalNodes(uint64_t nodeID) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  std::vector<double>& frequencies = terminal_class_counts[nodeID];
  // Sizes the entry and zeroes it, so that filling a node again starts from scratch.
  frequencies.assign(numClasses(), 0);
  for (uint64_t pos = start; pos < end; ++pos) {
    frequencies[sample_classes[pos]] += 1;
  }
  // Ten samples with 7 of class 0 and 3 of class 1 give 0.7 and 0.3.
  const double node_size = static_cast<double>(end - start);
  for (double& frequency : frequencies) {
    frequency /= node_size;
  }
}

}  // namespace quillmoor
