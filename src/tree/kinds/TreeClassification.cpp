/*
 * Gives each terminal node of a classification tree one class value, stored in the node's entry of
 * split_values. The base class grows the tree and calls makeTerminal where splitting stops; a
 * mixed node then goes through estimate, which sums class weights over its samples and lets
 * majorityClass pick the winner. The votes and the tied classes live in scratch vectors of the
 * tree that each call overwrites.
 */
#include "tree/kinds/TreeClassification.h"

#include <stdexcept>
#include <utility>

#include "utility/sampling.h"

namespace quillmoor {

TreeClassification::TreeClassification(const std::vector<double>* class_values,
    const std::vector<uint32_t>* sample_classIDs, const std::vector<std::vector<uint64_t>>* class_sampleIDs,
    const std::vector<double>* class_weights)
    : TreeClassBased(class_values, sample_classIDs, class_sampleIDs, class_weights) {}

TreeClassification::TreeClassification(std::vector<std::vector<uint64_t>> child_nodeIDs,
    std::vector<uint64_t> split_varIDs, std::vector<double> split_values, const std::vector<double>* class_values,
    const std::vector<uint32_t>* sample_classIDs)
    : TreeClassBased(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values), class_values,
          sample_classIDs) {}

TreeClassification::TreeClassification(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<double>* class_values, const std::vector<double>* class_weights,
    const std::vector<uint32_t>* sample_classIDs, const std::vector<uint64_t>& nodeID_in_root,
    const std::vector<uint64_t>& inbag_counts, const std::vector<uint64_t>& repr_varIDs, const Data* data)
    : TreeClassBased(child_nodeIDs, split_varIDs, split_values, class_values, class_weights, sample_classIDs,
          nodeID_in_root, inbag_counts, repr_varIDs, data) {}

std::unique_ptr<Tree> TreeClassification::clone() const {
  return std::make_unique<TreeClassification>(*this);
}

void TreeClassification::makeTerminal(uint64_t nodeID, bool pure) {
  // In a pure node any response will do, so the first is taken without a vote or a random draw.
  split_values[nodeID] = pure ? sample_responses[start_pos[nodeID]] : estimate(nodeID);
}

double TreeClassification::estimate(uint64_t nodeID) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  // Without samples both rounds of voting would return num_classes, an index past the end of
  // class_values.
  if (start == end) {
    throw std::runtime_error("Error: Empty node.");
  }
  const uint64_t num_classes = numClasses();
  const std::vector<double>& weights = *class_weights;

  std::vector<double>& votes = class_votes_scratch;
  votes.assign(num_classes, 0);
  // Each sample votes with its class's weight, so a minority can win: classes 0, 0, 1 with weights
  // (1, 3) give votes (2, 3) and class 1.
  for (uint64_t pos = start; pos < end; ++pos) {
    const uint32_t k = sample_classes[pos];
    votes[k] += weights[k];
  }
  uint64_t winner = majorityClass(votes);

  // Every class of the node has weight 0: the plain counts decide, so the
  // winner is still a class of the node.
  if (winner == num_classes) {
    votes.assign(num_classes, 0);
    for (uint64_t pos = start; pos < end; ++pos) {
      votes[sample_classes[pos]] += 1;
    }
    winner = majorityClass(votes);
  }
  return (*class_values)[winner];
}

// Returns votes.size() when no vote is above 0. Zero votes enter the tied list at first, but the
// first positive vote clears them: (0, 2, 2) leaves classes 1 and 2.
uint64_t TreeClassification::majorityClass(const std::vector<double>& votes) {
  std::vector<uint64_t>& tied = tied_classes_scratch;
  tied.clear();
  double max_vote = 0;
  for (uint64_t k = 0; k < votes.size(); ++k) {
    if (votes[k] > max_vote) {
      max_vote = votes[k];
      tied.clear();
      tied.push_back(k);
    } else if (votes[k] == max_vote) {
      tied.push_back(k);
    }
  }
  if (max_vote == 0) {
    return votes.size();
  }
  if (tied.size() == 1) {
    return tied[0];
  }
  // Drawing from a copy leaves the tree's own generator where it was, so a tie does not shift
  // later draws; until that generator moves on, the same tie resolves the same way.
  std::mt19937_64 rng_copy = rng;
  return tied[drawUniformInteger(rng_copy, 0, tied.size() - 1)];
}

}  // namespace quillmoor
