#ifndef QUILLMOOR_RANDOMROOTSTATE_H_
#define QUILLMOOR_RANDOMROOTSTATE_H_

#include <cstdint>
#include <random>
#include <vector>

#include "data/Data.h"
#include "tree/roots/RandomTreeCodes.h"
#include "tree/roots/randomTreeLeafSums.h"
#include "tree/search/SamplePartition.h"

namespace quillmoor {

// Bootstrap samples from this size on lay the codes of the random trees out
// by position (RandomTreeCodes::alignCodes): their rows' value index entries
// no longer fit the caches. Same results, faster; below, reading the codes
// through the rows costs less than moving them, even as short codes.
constexpr uint64_t kAlignedCodesSampleSize = 65536;

// Bootstrap samples from this size on screen their random trees by the
// terminal sums in the fixed order (fixedOrderResponses): their responses no
// longer fit the L2 cache, so that reading them through the rows costs more
// than the walk. Below, the walk costs as much as the sums it spares.
constexpr uint64_t kFixedOrderSampleSize = 131072;

// What the random-root phase of one growth knows besides the random tree
// under construction (the tree's random_* node arrays): the codes of the
// root variables, and per random-tree node what is known without reading
// its samples again.
//
// Invariants, for every node of the random tree under construction:
// - bit k of its constant mask is set only when root variable k has one code
//   in the node; a child inherits its parent's mask (a constant variable
//   stays constant in every part). The top node holds the whole sample in
//   every random tree of the growth, so what is found constant there is
//   kept for all of them.
// - its known list, when it has one, is the ascending list of the distinct
//   codes of one root variable in the node: the top node's list (collected
//   once), split at the drawn rank for the two children, and so on down.
//
// Life cycle: prepare once per growth (after the bootstrap), reserve,
// startRandomTree per random tree, addChildren per split, release once the
// root is chosen.
class RandomRootState {
 public:
  // Builds the codes of root_varIDs over the bootstrap sample; with
  // use_value_index the matrix is sorted and its value index serves as
  // codes. False when the random trees draw by sorting the node's values
  // instead (asked for, or a variable with more codes than 32 bits hold).
  bool prepare(const Data& data, const std::vector<uint32_t>& sampleIDs, const std::vector<uint64_t>& root_varIDs,
      bool use_value_index);
  bool usesCodes() const { return use_codes; }
  // Room for the bookkeeping of max_nodes random-tree nodes.
  void reserve(uint64_t max_nodes);
  void release();

  // The top node of a new random tree: what is known of the whole sample.
  void startRandomTree();
  // Whether root variable k takes two codes among the samples at positions
  // start .. end-1 (random-tree node nodeID); a variable found constant is
  // remembered for the node and its descendants.
  bool variesIn(uint64_t nodeID, uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end);
  // The random split of node nodeID on root variable k: the split value,
  // and the code threshold (ordered) or level mask (unordered) by which
  // partition routes the samples. False when no level mask can hold the
  // drawn partition exactly.
  bool drawSplit(uint64_t nodeID, uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end,
      std::mt19937_64& rng, double& split_value, uint64_t& code_limit);
  // Bookkeeping of the two children just appended for node nodeID, split on
  // root variable k by the last drawSplit, with its code limit.
  void addChildren(uint64_t nodeID, uint64_t k, uint64_t code_limit);
  // Partitions positions start .. end-1 of sampleIDs by the last drawSplit;
  // returns the first position of the right part.
  uint64_t partition(SamplePartition& sample_partition, std::vector<uint32_t>& sampleIDs, uint64_t start, uint64_t end,
      uint64_t k, uint64_t code_limit);

  // The responses of the bootstrap sample in the order it had when prepared
  // (fixed for the whole growth), read from `column` on first use, and the
  // largest magnitude among them. False when they are not all finite, or no
  // codes serve, or the sample is smaller than the fixed order pays for, or
  // the CPU has no vector walk.
  bool fixedOrderResponses(const double* column, const double*& responses, double& max_magnitude);
  // The largest magnitude among the responses of the bootstrap sample
  // (`rows`, in any order), found on first use in a growth. False when they
  // are not all finite, or the screen by gathered sums is off, or the CPU
  // has no kernel for the sums (sumGatheredResponses).
  bool gatheredResponseBound(const double* column, const uint32_t* rows, uint64_t n, double& max_magnitude);

  // The response sums of the terminal nodes of the random tree under
  // construction (child_nodeIDs its two child lists, terminal_nodeIDs in the
  // order of `sums`), every sample routed by its codes in the fixed order
  // (sumLeavesInFixedOrder): sums of the right samples in another order than
  // their nodes'. False when the tree is too large for it or splits an
  // unordered variable.
  bool sumTerminalsInFixedOrder(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
      const std::vector<uint64_t>& terminal_nodeIDs, const double* responses, double* sums);

  // Short aligned codes: where the CPU moves them by vectors (the default),
  // wherever they fit, or never.
  enum class ShortCodes { BY_CPU, WHERE_FIT, NEVER };

 private:
  // Tests set the switches below (drawing by sorting as the reference the
  // codes are checked against, the sample sizes from which the codes are
  // laid out by position and the responses read in the fixed order, short
  // codes, the gathered screen) through their one access point.
  friend class TreeTestAccess;

  RandomTreeCodes codes;
  bool use_codes = false;

  // The fixed order of the bootstrap sample (its rows as prepared), and in
  // that order the responses and, on first use per root variable, the codes
  // (short where the aligned codes are: the walk reads half the bytes).
  std::vector<uint32_t> fixed_rows;
  std::vector<double> fixed_responses;
  double fixed_max_magnitude = 0;
  bool fixed_responses_finite = false;
  // The bootstrap sample's largest response magnitude, once known in this
  // growth (gathered_known), and whether all its responses are finite.
  bool gathered_screen = true;
  bool gathered_known = false;
  bool gathered_finite = false;
  double gathered_max_magnitude = 0;
  std::vector<std::vector<uint32_t>> fixed_codes;
  std::vector<std::vector<uint16_t>> fixed_short_codes;
  std::vector<LeafSumNode> walk_nodes;
  // Per random-tree node: its split's root variable and code limit, for the
  // walk in the fixed order.
  struct NodeSplit {
    uint64_t k = 0;
    uint64_t limit = 0;
  };
  std::vector<NodeSplit> node_splits;
  bool draw_by_sorting = false;
  uint64_t aligned_codes_sample_size = kAlignedCodesSampleSize;
  ShortCodes short_codes_setting = ShortCodes::BY_CPU;
  uint64_t fixed_order_sample_size = kFixedOrderSampleSize;

  // Per random-tree node: bit k set when root variable k is constant there.
  std::vector<uint64_t> constant_masks;
  uint64_t whole_sample_constant_mask = 0;
  // Per random-tree node: the root variable with a known list of distinct
  // codes (kNoKnownCodes when none), the list and its length.
  std::vector<uint64_t> known_vars;
  std::vector<const uint64_t*> known_codes;
  std::vector<uint64_t> known_counts;
  // Per random-tree node: the splits of its ancestors, for a count by the
  // orders of RandomTreeCodes; num_conditions is kNoPath when the node
  // cannot be counted so (deeper than kMaxPathConditions, or below a split
  // on an unordered variable).
  static constexpr uint64_t kMaxPathConditions = 3;
  static constexpr uint64_t kNoPath = ~uint64_t(0);
  struct Path {
    uint64_t num_conditions = 0;
    RandomTreeCodes::Condition conditions[kMaxPathConditions];
  };
  std::vector<Path> paths;
  // The known list the last split was drawn from (null after a count), its
  // length and the drawn rank.
  const uint64_t* drawn_from_codes = nullptr;
  uint64_t drawn_from_count = 0;
  uint64_t drawn_rank = 0;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_RANDOMROOTSTATE_H_
