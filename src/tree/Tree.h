#ifndef QUILLMOOR_TREE_H_
#define QUILLMOOR_TREE_H_

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Data.h"
#include "SplitData.h"
#include "globals.h"

namespace quillmoor {

// Level mask held by the split value of a node split on an unordered
// variable. Values that cannot be a mask (negative, NaN, 2^64 and above)
// give the empty mask.
inline uint64_t levelMaskFromValue(double split_value) {
  if (!(split_value >= 0.0) || split_value >= 18446744073709551616.0) {
    return 0;
  }
  return static_cast<uint64_t>(split_value);
}

// Bit of the level mask that a value of an unordered variable tests: level
// floor(x) tests bit floor(x) - 1. Values whose level lies outside 1 .. 64
// (NaN included) test no bit and return 64.
inline uint64_t levelBit(double value) {
  double level = std::floor(value);
  if (!(level >= 1.0 && level <= 64.0)) {
    return 64;
  }
  return static_cast<uint64_t>(level) - 1;
}

// True when the set bits of `mask` survive the conversion to double: they
// span at most 53 positions.
inline bool isExactLevelMask(uint64_t mask) {
  if (mask == 0) {
    return true;
  }
  uint64_t low = mask & (~mask + 1);
  return (mask / low) < (uint64_t(1) << 53);
}

// The one rule that sends a sample from a node to its right child, used by
// growth, prediction and every split score. Ordered variables: right when the
// value is above the split value (NaN goes right). Unordered variables: right
// when the mask held by the split value has the bit of the value's level.
inline bool goesRight(double value, double split_value, bool ordered) {
  if (ordered) {
    return !(value <= split_value);
  }
  uint64_t bit = levelBit(value);
  return bit < 64 && ((levelMaskFromValue(split_value) >> bit) & 1) != 0;
}

class TreeTestAccess;

// One tree of a forest: a set of parallel per-node vectors grown in two
// stages. Many small random trees are grown on the bootstrap sample and the
// best one becomes the tree root; the full tree copies the root's splits and
// continues with the kind's best-split search below them.
class Tree {
 public:
  Tree();
  Tree(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values);
  Tree(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const Data* data);
  Tree(const Tree&);
  Tree& operator=(const Tree&) = delete;
  virtual ~Tree();

  virtual std::unique_ptr<Tree> clone() const = 0;

  void init(const Data* data, uint32_t mtry, double prop_var_root, uint64_t dependent_varID, uint64_t num_samples,
      uint32_t seed, const std::vector<uint64_t>* always_split_varIDs, const std::vector<uint64_t>* split_select_varIDs,
      const std::vector<double>* split_select_weights, ImportanceMode importance_mode, uint32_t min_node_size,
      uint32_t min_node_size_root, bool sample_with_replacement, bool low_memory_splitting, SplitRule split_rule,
      const std::vector<double>* case_weights, const std::vector<uint64_t>* manual_inbag, bool keep_inbag_counts,
      const std::vector<double>* sample_fraction, double maxstat_alpha, double maxstat_min_prop,
      bool zero_weight_holdout, uint32_t extratrees_num_splits, uint32_t max_depth, uint32_t max_depth_root,
      uint32_t num_root_candidates, std::vector<uint64_t> repr_varIDs);
  void setIndependentVarIDs(const std::vector<uint64_t>* independent_varIDs);
  // Response column of a tree restored from a saved forest; the loading
  // constructors leave it at column 0.
  void setDependentVarID(uint64_t dependent_varID) { this->dependent_varID = dependent_varID; }

  void grow(std::vector<double>* variable_importance);
  void predict(const Data* prediction_data, bool oob_prediction);
  void countVariables(std::vector<uint64_t>& counts) const;

  // Split scores of the root splits and the best-split flags. The compute
  // operations run on a worker, one tree at a time; the collect and mark
  // operations on the calling thread.
  void computeSplitCriterionValues();
  void computeOOBSplitCriterionValues();
  void collectSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_var) const;
  void collectOOBSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_oob_var) const;
  void markBestSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_var);
  void markBestOOBSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_oob_var);
  void setScoreVector(std::vector<double> variable_scores);

  // Tree-level importance: the permutation importance of the flagged splits,
  // added per split variable, and the depth-weighted profile of the root.
  void computeMWImportance(std::vector<double>& importance);
  double computeMWNodeImportance(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs);
  void computeUv(uint64_t row, std::vector<std::vector<double>>& uv_rows) const;

  const std::vector<std::vector<uint64_t>>& getChildNodeIDs() const { return child_nodeIDs; }
  const std::vector<uint64_t>& getSplitVarIDs() const { return split_varIDs; }
  const std::vector<double>& getSplitValues() const { return split_values; }
  const std::vector<uint64_t>& getNodeIDInRoot() const { return nodeID_in_root; }
  const std::vector<uint64_t>& getInbagCounts() const { return inbag_counts; }
  const std::vector<uint64_t>& getOobSampleIDs() const { return oob_sampleIDs; }
  uint64_t getNumSamplesOob() const { return num_samples_oob; }
  const std::vector<uint64_t>& getPredictionTerminalNodeIDs() const { return prediction_terminal_nodeIDs; }
  uint64_t getPredictionTerminalNodeID(uint64_t sample_idx) const { return prediction_terminal_nodeIDs[sample_idx]; }
  const std::vector<double>& getSplitCriterionValues() const { return split_criterion_values; }
  const std::vector<bool>& getIsInBest() const { return is_in_best; }
  const std::vector<double>& getScoreValues() const { return score_values; }

 protected:
  friend class TreeTestAccess;

  // Hooks of the tree kinds, in slot order after clone.
  virtual void allocateMemory() {}
  virtual double computeSplitCriterion(std::vector<uint64_t> left_sampleIDs, std::vector<uint64_t> right_sampleIDs);
  virtual double computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs);
  virtual double computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
      std::vector<uint64_t> shuffled_sampleIDs);
  virtual double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) = 0;
  virtual bool splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) = 0;
  virtual void createEmptyNodeRandomTreeInternal() {}
  virtual void createEmptyNodeFullTreeInternal() {}
  virtual bool checkWhetherFinalRandom(uint64_t nodeID) = 0;
  virtual void clearRandomTreeInternal() {}
  virtual void bootstrapClassWise() {}
  virtual void bootstrapWithoutReplacementClassWise() {}
  virtual void cleanUpInternal() {}
  // Impurity decrease of the split just made at nodeID, from the in-bag
  // samples of its two children (bootstrap repeats counted).
  virtual double computeImpurityDecrease(uint64_t nodeID);

  // Bootstraps.
  void chooseAndRunBootstrap();
  void bootstrap();
  void bootstrapWeighted();
  void bootstrapWithoutReplacement();
  void bootstrapWithoutReplacementWeighted();
  void setManualInbag();
  double bootstrapFraction() const;
  uint64_t bootstrapDrawSize() const;
  void collectOobFromInbagCounts();
  void collectOobFromCaseWeights();
  void releaseInbagCountsUnlessKept();

  // Growth steps.
  void drawRootVarIDs(std::vector<uint64_t>& root_varIDs);
  void growRandomTree(const std::vector<uint64_t>& root_varIDs, std::vector<uint64_t>& terminal_nodeIDs);
  void keepRandomTreeAsRoot();
  void growFullTree();
  bool splitNodeRandom(uint64_t nodeID, const std::vector<uint64_t>& root_varIDs);
  bool splitNodeFullTree(uint64_t nodeID);
  void createPossibleSplitVarSubset(std::vector<uint64_t>& result);
  void createEmptyNodeRandomTree();
  void createEmptyNodeFullTree();
  void clearRandomTree();
  bool twoDifferentValues(uint64_t nodeID, uint64_t varID) const;

  // Random split of a random-tree node on an ordered variable with at least
  // two distinct values: the split point between two neighbouring values.
  double drawRandomSplitValue(uint64_t nodeID, uint64_t varID);
  double drawRandomSplitValueFromIndex(uint64_t start, uint64_t end, uint64_t varID);
  double drawRandomSplitValueBySorting(uint64_t start, uint64_t end, uint64_t varID);
  // Random split of a random-tree node on an unordered variable with at
  // least two distinct levels: the node's levels above a random cut go right.
  // False when no level mask can hold the drawn partition exactly.
  bool drawRandomLevelMask(uint64_t nodeID, uint64_t varID, double& split_value);
  // Split value between the distinct node values lower < upper: their
  // midpoint, or lower when the midpoint does not lie below upper.
  static double midpointSplitValue(double lower, double upper);
  // Bit of a level in a level mask; 0 for a level outside 1 .. 64.
  static uint64_t levelMaskBit(double value);
  // Level mask for a split of a node's levels into the groups with masks
  // right_mask and left_mask: the right group's mask, or the left group's
  // (the same partition, children swapped) when a double cannot hold the
  // former exactly. 0 when neither works or the groups share a level.
  static uint64_t separatingLevelMask(uint64_t right_mask, uint64_t left_mask);

  // True for an inner node copied from the tree root: its left child exists
  // and maps to a node of the root.
  bool isRootSplitNode(uint64_t nodeID) const;
  // Per node, the listed samples that pass it on their way from the top node;
  // the walk ends below the root splits, where no criterion is computed.
  std::vector<std::vector<uint64_t>> routeThroughRootSplits(const std::vector<uint64_t>& samples) const;
  // Child a sample goes to from an inner node.
  uint64_t childOf(uint64_t nodeID, uint64_t sampleID) const;
  // The in-bag criterion value of a root split, weighted by its sample count.
  double weightedSplitCriterion(uint64_t nodeID, const std::vector<std::vector<uint64_t>>& node_samples);
  // First position of varID in repr_varIDs, or its size when absent.
  uint64_t reprIndex(uint64_t varID) const;

  // Adds the impurity decrease of the split just made at nodeID to the
  // accumulator slot of split_varID, the variable as the search wrote it.
  void addImpurityImportance(uint64_t nodeID, uint64_t split_varID);
  // Accumulator slot of a variable: its independent index, or for a shadow
  // column the number of independent variables plus that index.
  uint64_t impurityImportanceSlot(uint64_t varID) const;

  // Moves the samples of positions start .. end-1 that go right (by the
  // routing rule) behind those that go left; returns the first right position.
  uint64_t partitionSamples(uint64_t start, uint64_t end, uint64_t varID, double split_value);

  // Depth bookkeeping after node nodeID was split; num_nodes counts the
  // nodes including the two new children.
  void advanceDepth(uint64_t nodeID, uint64_t num_nodes, uint64_t& boundary_nodeID);

  // Number of variables that may be drawn as split candidates, shadow
  // columns included.
  uint64_t numCandidateColumns() const;

  uint64_t dependent_varID;
  uint32_t mtry;
  double prop_var_root;
  uint64_t num_samples;
  uint64_t num_samples_oob;
  uint32_t min_node_size;
  uint32_t min_node_size_root;
  std::vector<uint64_t> repr_varIDs;
  const std::vector<uint64_t>* always_split_varIDs;
  const std::vector<uint64_t>* split_select_varIDs;
  const std::vector<double>* split_select_weights;
  const std::vector<double>* case_weights;
  const std::vector<uint64_t>* manual_inbag;
  std::vector<uint64_t> split_varIDs;
  std::vector<double> split_values;
  std::vector<uint64_t> random_split_varIDs;
  std::vector<double> random_split_values;
  std::vector<uint64_t> random_start_pos;
  std::vector<uint64_t> random_end_pos;
  std::vector<uint64_t> root_split_varIDs;
  std::vector<double> root_split_values;
  std::vector<std::vector<uint64_t>> root_child_nodeIDs;
  std::vector<std::vector<uint64_t>> random_child_nodeIDs;
  std::vector<double> random_value_scratch;
  std::vector<std::vector<uint64_t>> child_nodeIDs;
  std::vector<uint64_t> sampleIDs;
  std::vector<uint64_t> start_pos;
  std::vector<uint64_t> end_pos;
  std::vector<uint64_t> oob_sampleIDs;
  bool zero_weight_holdout;
  bool keep_inbag_counts;
  std::vector<uint64_t> inbag_counts;
  std::mt19937_64 rng;
  const Data* data;
  // Importance accumulator handed to grow. Impurity importance adds the
  // decrease of every full-tree split here, copied root splits included.
  std::vector<double>* variable_importance;
  ImportanceMode importance_mode;
  std::vector<uint64_t> prediction_terminal_nodeIDs;
  bool sample_with_replacement;
  const std::vector<double>* sample_fraction;
  bool low_memory_splitting;
  SplitRule split_rule;
  double maxstat_alpha;
  double maxstat_min_prop;
  uint32_t extratrees_num_splits;
  uint32_t max_depth;
  uint32_t max_depth_root;
  uint32_t num_root_candidates;
  uint32_t depth;
  uint64_t depth_boundary_nodeID;
  uint64_t random_depth_boundary_nodeID;
  std::vector<uint64_t> nodeID_in_root;
  std::vector<double> split_criterion_values;
  std::vector<bool> is_in_best;
  std::vector<double> score_values;
  const std::vector<uint64_t>* independent_varIDs;

  // Working buffers of the random split-point draw from the sorted value
  // index, sized once per growth: a mark per distinct-value position and the
  // list of a node's distinct positions.
  std::vector<unsigned char> random_index_marks;
  std::vector<uint64_t> random_index_scratch;
  // Candidate variables of the full-tree node being split.
  std::vector<uint64_t> possible_split_varIDs;
  // Draw random split points by sorting the node's values even when the
  // value index is available (same result, slower).
  bool sort_random_split_values;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREE_H_
