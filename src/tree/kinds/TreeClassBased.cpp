// What classification and probability trees share: construction, buffers,
// class counts and stopping, the random-tree score, and the class-weighted
// Gini criteria of split scores and importance.

#include "tree/kinds/TreeClassBased.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quillmoor {

namespace {

// Classes whose counts the random-tree score keeps on the stack (four sets
// of them in 512 bytes); more classes count in a buffer of the tree.
constexpr uint64_t kStackClasses = 16;

}  // namespace

TreeClassBased::TreeClassBased(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
    const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights)
    : class_values(class_values),
      sample_classIDs(sample_classIDs),
      class_sampleIDs(class_sampleIDs),
      class_weights(class_weights) {}

// Leaves class_weights and class_sampleIDs null, so nothing that reads the weights (both
// random-tree scores, the Gini criteria, the impurity decrease) may run on a tree built this way.
TreeClassBased::TreeClassBased(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values, const std::vector<double>* class_values,
    const std::vector<uint32_t>* sample_classIDs)
    : Tree(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values)),
      class_values(class_values),
      sample_classIDs(sample_classIDs),
      class_sampleIDs(nullptr),
      class_weights(nullptr) {}

// Unlike the prediction constructor, this one keeps class_weights, which computeOOBCriterion needs
// through giniFromCounts. class_sampleIDs stays null.
TreeClassBased::TreeClassBased(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<double>* class_values, const std::vector<double>* class_weights,
    const std::vector<uint32_t>* sample_classIDs, const std::vector<uint64_t>& nodeID_in_root,
    const std::vector<uint64_t>& inbag_counts, const std::vector<uint64_t>& repr_varIDs, const Data* data)
    : Tree(child_nodeIDs, split_varIDs, split_values, data),
      class_values(class_values),
      sample_classIDs(sample_classIDs),
      class_sampleIDs(nullptr),
      class_weights(class_weights) {
  // These members are inherited, so they cannot stand in the initializer list, and the parameters
  // of the same name hide them, hence `this->`.
  this->nodeID_in_root = nodeID_in_root;
  this->inbag_counts = inbag_counts;
  this->repr_varIDs = repr_varIDs;
}

// ---------------------------------------------------------------------------
// Buffers

void TreeClassBased::allocateMemory() {
  const uint64_t num_classes = numClasses();
  // Both scratch vectors are sized before the low-memory return because nodes are counted in
  // either mode.
  node_class_counts_scratch.assign(num_classes, 0);
  side_class_counts_scratch.assign(num_classes, 0);
  // Runs in low-memory mode too, although its result only sizes the buffers below.
  const uint64_t size = prepareSplitSearches();
  // The per-split-point buffers are not allocated here, so in a new tree
  // SplitStatistics::memberRoom() reports 0.
  if (low_memory_splitting) {
    return;
  }
  split_counts.assign(size, 0);
  // One row of num_classes entries per split point: with 3 classes, class 1 of split point 2 is
  // entry 2 * 3 + 1 = 7.
  split_class_counts.assign(size * num_classes, 0);
}

// clear() alone would keep the capacity, so each vector is also asked to shrink.
void TreeClassBased::cleanUpInternal() {
  split_counts.clear();
  split_counts.shrink_to_fit();
  split_class_counts.clear();
  split_class_counts.shrink_to_fit();
  node_class_counts_scratch.clear();
  node_class_counts_scratch.shrink_to_fit();
  side_class_counts_scratch.clear();
  side_class_counts_scratch.shrink_to_fit();
  lane_class_counts_scratch = std::vector<uint64_t>();
}

// ---------------------------------------------------------------------------
// Stopping and the random-tree score

void TreeClassBased::countClasses(uint64_t start, uint64_t end, std::vector<uint64_t>& counts) const {
  // Sizes and zeroes the vector, so callers can hand in a scratch vector with any old content.
  counts.assign(numClasses(), 0);
  // sample_classes is indexed by position, which spares the lookup through the sample ID. It has
  // to follow the same order as sample_rows for both branches to give equal counts.
  if (!sample_classes.empty()) {
    const uint32_t* classes = sample_classes.data();
    for (uint64_t pos = start; pos < end; ++pos) {
      ++counts[classes[pos]];
    }
    return;
  }
  for (uint64_t pos = start; pos < end; ++pos) {
    ++counts[classID(sample_rows[pos])];
  }
}

// Returns true when the node became terminal and false when it was split. `pure` is read only
// after stopsBeforeSearch has returned true.
bool TreeClassBased::splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  bool pure;
  if (stopsBeforeSearch(nodeID, pure)) {
    makeTerminal(nodeID, pure);
    return true;
  }

  // The maximally selected rank statistics have no classification form:
  // every rule but the randomised one searches exhaustively.
  const bool no_split = split_rule == SPLITRULE_EXTRATREES ? findBestSplitExtraTrees(nodeID, candidate_varIDs)
                                                           : findBestSplit(nodeID, candidate_varIDs);
  // Both searches return true when they found no split, so false means the node now has children.
  if (!no_split) {
    return false;
  }
  // Not marked as pure, so the kind works out its own value for the node instead of copying one
  // response.
  makeTerminal(nodeID, false);
  return true;
}

// Adds sum_k w_k c_k^2 / n over the terminal nodes and divides by the samples in all of them, so
// purer nodes score higher. With weights of 1, nodes with class counts (3, 1) and (0, 4) give 10 /
// 4 + 16 / 4 = 6.5, and 6.5 / 8 = 0.8125.
double TreeClassBased::evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) {
  const uint64_t num_classes = numClasses();
  const double* weights = class_weights->data();

  // Class counts of one node at a time, on the stack for up to
  // kStackClasses classes, in four sets that successive samples take in turn
  // (so that increments of one class do not wait on each other) and that
  // are added up after.
  uint64_t stack_counts[4 * kStackClasses];
  uint64_t* lane_counts = stack_counts;
  if (num_classes > kStackClasses) {
    // resize() may leave counts of an earlier call in place; the fill at the start of each node
    // clears them.
    lane_class_counts_scratch.resize(4 * num_classes);
    lane_counts = lane_class_counts_scratch.data();
  }
  // The same memory as the first of the four sets, so adding the other three to it leaves the
  // node's totals there.
  uint64_t* counts = lane_counts;
  const uint32_t* class_of = sample_classIDs->data();

  double score_sum = 0;
  uint64_t total = 0;
  for (uint64_t nodeID : terminal_nodeIDs) {
    const uint64_t start = random_start_pos[nodeID];
    const uint64_t end = random_end_pos[nodeID];
    // An empty node has no share in the score, and its division by end - start would be 0 / 0.
    if (end == start) {
      continue;
    }
    std::fill_n(lane_counts, 4 * num_classes, 0);
    const uint32_t* ids = sample_rows.data();
    uint64_t pos = start;
    // Takes whole groups of four only: a node of 10 samples makes two rounds, and the loop below
    // puts the last 2 into the first set.
    for (; pos + 4 <= end; pos += 4) {
      ++lane_counts[class_of[ids[pos]]];
      ++lane_counts[num_classes + class_of[ids[pos + 1]]];
      ++lane_counts[2 * num_classes + class_of[ids[pos + 2]]];
      ++lane_counts[3 * num_classes + class_of[ids[pos + 3]]];
    }
    for (; pos < end; ++pos) {
      ++lane_counts[class_of[ids[pos]]];
    }
    for (uint64_t k = 0; k < num_classes; ++k) {
      counts[k] += lane_counts[num_classes + k] + lane_counts[2 * num_classes + k] + lane_counts[3 * num_classes + k];
    }
    double weighted_squares = 0;
    for (uint64_t k = 0; k < num_classes; ++k) {
      const double count = static_cast<double>(counts[k]);
      weighted_squares += weights[k] * count * count;
    }
    score_sum += weighted_squares / static_cast<double>(end - start);
    total += end - start;
  }
  return total == 0 ? 0 : score_sum / static_cast<double>(total);
}

double TreeClassBased::evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
    const std::vector<uint64_t>& oob_slots) {
  // The out-of-bag counterpart of evaluateRandomTree: the in-bag score is
  // the mean over the in-bag samples of their class's weight times its
  // share in their node; here the mean over the out-of-bag samples of the
  // same, with the shares of the node's in-bag samples.
  const uint64_t num_classes = numClasses();
  // Row t of the share table belongs to terminal_nodeIDs[t], and oob_slots[i] is the row of the
  // node that oob_sampleIDs[i] falls into. The two out-of-bag vectors must therefore run in
  // parallel.
  const uint64_t num_terminal = terminal_nodeIDs.size();
  if (num_classes == 0 || oob_slots.empty()) {
    return 0;
  }
  const double* weights = class_weights->data();
  std::vector<double>& shares = oob_class_shares_scratch;
  // Nodes without in-bag samples keep shares of 0: an out-of-bag sample landing there adds nothing
  // to the sum but still counts in the mean.
  shares.assign(num_terminal * num_classes, 0.0);
  std::vector<uint64_t> counts;
  for (uint64_t t = 0; t < num_terminal; ++t) {
    const uint64_t nodeID = terminal_nodeIDs[t];
    const uint64_t size = random_end_pos[nodeID] - random_start_pos[nodeID];
    if (size == 0) {
      continue;
    }
    countClasses(random_start_pos[nodeID], random_end_pos[nodeID], counts);
    for (uint64_t k = 0; k < num_classes; ++k) {
      // With weights of 1 and in-bag counts (3, 1), an out-of-bag sample of class 0 later adds
      // 0.75 and one of class 1 adds 0.25.
      shares[t * num_classes + k] = weights[k] * static_cast<double>(counts[k]) / static_cast<double>(size);
    }
  }
  double sum = 0;
  for (uint64_t i = 0; i < oob_slots.size(); ++i) {
    sum += shares[oob_slots[i] * num_classes + classID(oob_sampleIDs[i])];
  }
  return sum / static_cast<double>(oob_slots.size());
}

// ---------------------------------------------------------------------------
// Split criteria

double TreeClassBased::giniFromCounts(const std::vector<uint64_t>& counts, uint64_t n) const {
  // n must be above 0 when there are classes, since the shares divide by it; with no classes the
  // loop is skipped and the result is 1. Counts (3, 1) with weights (1, 1) give 1 - 10 / 16 =
  // 0.375, while weights (2, 1) give 1 - 19 / 16 = -0.1875, so the value can fall below 0.
  const double size = static_cast<double>(n);
  double sum = 0;
  for (uint64_t k = 0; k < counts.size(); ++k) {
    const double share = static_cast<double>(counts[k]) / size;
    sum += share * ((*class_weights)[k] * share);
  }
  return 1 - sum;
}

double TreeClassBased::computeGiniImpurity(std::vector<uint64_t> sampleIDs) {
  const uint64_t num_classes = numClasses();
  if (num_classes == 0) {
    return 1;
  }
  std::vector<uint64_t> counts(num_classes, 0);
  for (uint64_t sampleID : sampleIDs) {
    ++counts[classID(sampleID)];
  }
  return giniFromCounts(counts, sampleIDs.size());
}

// Impurity of all samples less that of the sides, each weighted by its share of the samples. With
// weights of 1, left counts (3, 0) and right counts (1, 4) give 0.5 - 3/8 * 0 - 5/8 * 0.32 = 0.3.
double TreeClassBased::computeSplitCriterion(std::vector<uint64_t> left_sampleIDs,
    std::vector<uint64_t> right_sampleIDs) {
  const uint64_t n_left = left_sampleIDs.size();
  const uint64_t n_right = right_sampleIDs.size();
  const uint64_t n = n_left + n_right;
  const uint64_t num_classes = numClasses();
  if (n == 0 || num_classes == 0) {
    // Without samples the impurity is 1 and neither side removes any of it;
    // without classes every impurity is 1 and the split removes nothing.
    return n == 0 ? 1 : 0;
  }

  std::vector<uint64_t> left_counts(num_classes, 0);
  std::vector<uint64_t> right_counts(num_classes, 0);
  std::vector<uint64_t> all_counts(num_classes, 0);
  for (uint64_t sampleID : left_sampleIDs) {
    ++left_counts[classID(sampleID)];
  }
  for (uint64_t sampleID : right_sampleIDs) {
    ++right_counts[classID(sampleID)];
  }
  for (uint64_t k = 0; k < num_classes; ++k) {
    all_counts[k] = left_counts[k] + right_counts[k];
  }

  const double gini = giniFromCounts(all_counts, n);
  // An empty side is set to 0 here because giniFromCounts would return NaN for it, and a factor of
  // 0 does not remove a NaN.
  const double gini_left = n_left == 0 ? 0 : giniFromCounts(left_counts, n_left);
  const double gini_right = n_right == 0 ? 0 : giniFromCounts(right_counts, n_right);
  return gini - static_cast<double>(n_left) / static_cast<double>(n) * gini_left -
         static_cast<double>(n_right) / static_cast<double>(n) * gini_right;
}

// The class of entry i comes from node_oob_sampleIDs and its side from routing_sampleIDs, so the
// second list must be at least as long as the first. The counts of the whole node do not depend on
// the routing; only the two sides do.
double TreeClassBased::computeOOBCriterion(uint64_t nodeID, const std::vector<uint64_t>& node_oob_sampleIDs,
    const std::vector<uint64_t>& routing_sampleIDs) {
  const uint64_t num_classes = numClasses();
  const uint64_t varID = split_varIDs[nodeID];
  const double split_value = split_values[nodeID];
  const bool ordered = data->isOrderedColumn(varID);

  std::vector<uint64_t> left_counts(num_classes, 0);
  std::vector<uint64_t> right_counts(num_classes, 0);
  std::vector<uint64_t> all_counts(num_classes, 0);
  uint64_t n_left = 0;
  uint64_t n_right = 0;
  for (uint64_t i = 0; i < node_oob_sampleIDs.size(); ++i) {
    // Without classes no class ID is read, but the side sizes are still counted because they
    // weight the impurities below.
    const uint64_t k = num_classes == 0 ? 0 : classID(node_oob_sampleIDs[i]);
    const bool right = goesRight(data->get(routing_sampleIDs[i], varID), split_value, ordered);
    if (num_classes != 0) {
      ++(right ? right_counts : left_counts)[k];
      ++all_counts[k];
    }
    ++(right ? n_right : n_left);
  }

  const double n = static_cast<double>(node_oob_sampleIDs.size());
  const double gini = giniFromCounts(all_counts, node_oob_sampleIDs.size());
  const double gini_left = n_left == 0 ? 0 : giniFromCounts(left_counts, n_left);
  const double gini_right = n_right == 0 ? 0 : giniFromCounts(right_counts, n_right);
  return gini - static_cast<double>(n_left) / n * gini_left - static_cast<double>(n_right) / n * gini_right;
}

// With the same list in both roles, each sample is routed by its own value.
double TreeClassBased::computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, node_oob_sampleIDs);
}

// Each sample keeps its class but is routed by the value of the sample at the same place in the
// shuffled list, which breaks the link between variable and response.
double TreeClassBased::computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
    std::vector<uint64_t> shuffled_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, shuffled_sampleIDs);
}

double TreeClassBased::weightedSquaredClassCounts(uint64_t start, uint64_t end) {
  if (start == end) {
    return 0;
  }
  // Overwrites the scratch that SplitStatistics uses as side_counts, so this must not be called
  // while a search is still building up a side there.
  countClasses(start, end, side_class_counts_scratch);
  const std::vector<double>& weights = *class_weights;
  double sum = 0;
  for (uint64_t k = 0; k < side_class_counts_scratch.size(); ++k) {
    const double count = static_cast<double>(side_class_counts_scratch[k]);
    sum += weights[k] * count * count;
  }
  return sum / static_cast<double>(end - start);
}

// Needs the children's position ranges, so it can run only once the node's samples have been
// divided. Node counts (4, 4) split into (3, 0) and (1, 4) give 9 / 3 + 17 / 5 - 32 / 8 = 2.4 with
// weights of 1, which is 8 samples times the 0.3 computeSplitCriterion finds for the same split.
double TreeClassBased::computeImpurityDecrease(uint64_t nodeID) {
  const uint64_t left = child_nodeIDs[0][nodeID];
  const uint64_t right = child_nodeIDs[1][nodeID];
  return weightedSquaredClassCounts(start_pos[left], end_pos[left]) +
         weightedSquaredClassCounts(start_pos[right], end_pos[right]) -
         weightedSquaredClassCounts(start_pos[nodeID], end_pos[nodeID]);
}

}  // namespace quillmoor
