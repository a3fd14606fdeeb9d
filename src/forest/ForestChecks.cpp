// Refusals of a configuration that no tree could grow with, and of saved
// forests whose arrays do not fit together, before any tree is touched.

#include "forest/Forest.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quillmoor {

// Each check throws std::runtime_error at the first misfit and changes nothing, so returning
// normally means all three passed.
void Forest::checkGrowable() const {
  checkSampleFractionPerClass();
  checkWeightedSamplingWithoutReplacement();
  checkManualInbag();
}

// Zero or one entry applies to the whole sample and needs no classes, so it returns before the
// class count is asked for.
void Forest::checkSampleFractionPerClass() const {
  if (sample_fraction.size() < 2) {
    return;
  }
  uint64_t num_classes = getNumSampleFractionClasses();
  if (num_classes == 0) {
    throw std::runtime_error(
        "sample_fraction with more than one entry (one per class) is only possible for "
        "classification and probability forests.");
  }
  // Entry k belongs to class ID k. With 3 classes and 2 entries, collectClassSamples would have
  // listed the rows of classes 0 and 1 only, and this refusal keeps such a forest from growing.
  if (sample_fraction.size() != num_classes) {
    throw std::runtime_error("Number of sample_fraction entries not equal to number of classes.");
  }
}

void Forest::checkWeightedSamplingWithoutReplacement() const {
  // With replacement one positively weighted sample can be drawn repeatedly, and without case
  // weights no sample is excluded, so neither case can run out of samples.
  if (tree_settings.sample_with_replacement || case_weights.empty()) {
    return;
  }
  // The cast cuts off the fraction: 150 samples at 0.632 give 94.8, so 94 are drawn.
  // sample_fraction must hold at least one entry here.
  auto num_to_draw = static_cast<uint64_t>(static_cast<double>(num_samples) * sample_fraction[0]);
  auto num_positive = static_cast<uint64_t>(
      std::count_if(case_weights.begin(), case_weights.end(), [](double weight) { return weight > 0; }));
  // Equality passes, as every positive sample is then drawn once: for 94 draws, 94 positive
  // weights are enough and 93 are refused.
  if (num_to_draw > num_positive) {
    throw std::runtime_error(
        "Fewer samples with positive case weight than samples to draw without replacement. "
        "Reduce sample_fraction or sample with replacement.");
  }
}

void Forest::checkManualInbag() const {
  // Entry 0 always exists; it is empty unless the caller gave in-bag counts.
  if (manual_inbag.size() == 1 && manual_inbag[0].empty()) {
    return;
  }
  // A single vector or one vector per tree is accepted; 3 vectors for 500 trees are refused
  // because they could not be assigned to trees.
  if (manual_inbag.size() != 1 && manual_inbag.size() != num_trees) {
    throw std::runtime_error("Size of manual_inbag not equal to 1 or number of trees.");
  }
  for (const auto& inbag : manual_inbag) {
    // An empty vector is excused above only when it stands alone; among several it fails here as
    // soon as the data has samples.
    if (inbag.size() != num_samples) {
      throw std::runtime_error("Number of manual_inbag entries not equal to number of samples.");
    }
    if (std::all_of(inbag.begin(), inbag.end(), [](uint64_t count) { return count == 0; })) {
      throw std::runtime_error("manual_inbag without in-bag samples, no observations sampled.");
    }
  }
}

void Forest::checkSavedForest(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& split_varIDs, const std::vector<std::vector<double>>& split_values,
    const std::vector<bool>& is_ordered) const {
  // The smallest of the three outer sizes is compared with num_trees, so the loop below can index
  // all three arrays up to num_trees - 1.
  checkSavedForestShape(dependent_varID, num_trees,
      std::min({child_nodeIDs.size(), split_varIDs.size(), split_values.size()}));
  for (uint64_t i = 0; i < num_trees; ++i) {
    checkSavedTree(dependent_varID, i, child_nodeIDs[i], split_varIDs[i], split_values[i], is_ordered);
  }
}

// Surplus saved trees are accepted: with 500 saved and num_trees 400, only trees 0 to 399 are
// checked.
void Forest::checkSavedForestShape(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees) const {
  if (num_saved_trees < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  if (dependent_varID >= data->getNumCols()) {
    throw std::runtime_error("Saved forest element dependent.varID is not a column of the data.");
  }
}

// Checks one tree's parallel node arrays, where index n describes node n in each. tree_idx serves
// only the error messages.
void Forest::checkSavedTree(uint64_t dependent_varID, uint64_t tree_idx,
    const std::vector<std::vector<uint64_t>>& children, const std::vector<uint64_t>& split_varIDs,
    const std::vector<double>& split_values, const std::vector<bool>& is_ordered) const {
  // A split variable indexes both the data columns and the is_ordered flags, so the shorter one
  // sets the limit: 10 columns with 8 flags allow IDs 0 to 7.
  const uint64_t num_cols = std::min<uint64_t>(data->getNumCols(), is_ordered.size());
  const uint64_t i = tree_idx;
  uint64_t num_nodes = split_varIDs.size();
  // The count of child lists is tested first; short-circuiting then guarantees that children[0]
  // and children[1] exist when their sizes are read.
  if (children.size() != 2 || children[0].size() != num_nodes || children[1].size() != num_nodes ||
      split_values.size() != num_nodes) {
    throw std::runtime_error("Saved tree " + std::to_string(i) + " has node arrays of different lengths.");
  }
  if (num_nodes == 0) {
    throw std::runtime_error("Saved tree " + std::to_string(i) + " has no nodes.");
  }
  for (uint64_t node = 0; node < num_nodes; ++node) {
    // Leaves are checked too: the walk over data without plain columns
    // (sparse, genotypes) reads the node's column at every step.
    const uint64_t varID = split_varIDs[node];
    if (varID >= num_cols) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " splits on a variable not in the data.");
    }
    uint64_t left = children[0][node];
    uint64_t right = children[1][node];
    // Two zeros mark a leaf, whose split value and response column need no test. A single zero is
    // no leaf: it fails the next test, since 0 is not above any node ID.
    if (left == 0 && right == 0) {
      continue;
    }
    // Children are created after their parent, so a walk always moves to a
    // higher node ID and ends.
    if (left <= node || right <= node || left >= num_nodes || right >= num_nodes) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has an invalid child node ID.");
    }
    if (varID == dependent_varID) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " splits on the response.");
    }
    // An infinite value is a split of data with infinite values (-Inf
    // between -Inf and the next value); no split is grown at NaN.
    if (std::isnan(split_values[node])) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has a split value that is not a number.");
    }
  }
}

// Reads split_varIDs[i] without testing its outer size, so checkSavedForest has to pass first, as
// it does in runOnGrownTrees.
void Forest::checkSavedRootBookkeeping(uint64_t num_trees, const std::vector<std::vector<uint64_t>>& split_varIDs,
    const std::vector<std::vector<uint64_t>>& nodeID_in_root,
    const std::vector<std::vector<uint64_t>>& inbag_counts) const {
  if (nodeID_in_root.size() < num_trees || inbag_counts.size() < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    if (nodeID_in_root[i].size() != split_varIDs[i].size()) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has node arrays of different lengths.");
    }
    checkSavedTreeInbagCounts(i, inbag_counts[i]);
  }
}

// Stands in for checkSavedRootBookkeeping when the trees come without nodeID_in_root. The outer
// vector still needs an entry per tree, even if those entries are empty.
void Forest::checkSavedInbagCounts(uint64_t num_trees, const std::vector<std::vector<uint64_t>>& inbag_counts) const {
  if (inbag_counts.size() < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    checkSavedTreeInbagCounts(i, inbag_counts[i]);
  }
}

void Forest::checkSavedTreeInbagCounts(uint64_t tree_idx, const std::vector<uint64_t>& inbag_counts) const {
  // Empty counts pass as not supplied. runOnGrownTrees refuses them later if it must derive the
  // out-of-bag samples from them instead of redrawing the bootstraps.
  if (!inbag_counts.empty() && inbag_counts.size() != num_samples) {
    throw std::runtime_error(
        "Saved tree " + std::to_string(tree_idx) + " has in-bag counts not equal to the number of samples.");
  }
}

}  // namespace quillmoor
