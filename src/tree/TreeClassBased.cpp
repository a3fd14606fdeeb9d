/*
 * Grows and scores classification trees from class counts. A node is first checked for stopping,
 * then its samples are counted per class, and a shared search tries split points while
 * SplitStatistics supplies the counts and scores. Splits are ranked by the class-weighted sum of
 * squared counts of each side divided by that side's size, where larger is better. The Gini
 * functions put the same idea on a per-sample scale for given or out-of-bag samples. Scratch
 * buffers belong to the tree and are reused from node to node, so allocateMemory must run before
 * the searches that use them. Class-wise bootstraps fill the in-bag and out-of-bag lists.
 */
#include "TreeClassBased.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SplitSearch.h"
#include "sampling.h"

namespace quillmoor {

namespace {




// Samples of one class drawn by a class-wise bootstrap: the class's fraction
// of all samples, rounded half away from zero.
uint64_t classDrawSize(uint64_t num_samples, double fraction) {
  // With 10 samples and a fraction of 0.25 the product 2.5 gives 3 draws. Each class is rounded by
  // itself, so two such classes give 6 draws and not 5.
  return static_cast<uint64_t>(std::round(static_cast<double>(num_samples) * fraction));
}

}  // namespace

// Keeps only the pointers, so the four vectors must outlive the tree. This is the one constructor
// that sets class_sampleIDs, which both class-wise bootstraps dereference.
TreeClassBased::TreeClassBased(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
    const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights)
    : class_values(class_values),
      sample_classIDs(sample_classIDs),
      class_sampleIDs(class_sampleIDs),
      class_weights(class_weights) {}

// Builds a tree from finished nodes. With class_weights null, the split scores, the Gini functions
// and evaluateRandomTree must not be called on it, since they read the weights unchecked.
TreeClassBased::TreeClassBased(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs)
    : Tree(child_nodeIDs, split_varIDs, split_values),
      class_values(class_values),
      sample_classIDs(sample_classIDs),
      class_sampleIDs(nullptr),
      class_weights(nullptr) {}

// Builds a tree from finished nodes together with data and class weights, which
// computeOOBCriterion needs. class_sampleIDs stays null, so the class-wise bootstraps are not
// available here.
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
  // The parameters hide the members of the same name, so without this-> each of these lines would
  // assign a parameter to itself.
  this->nodeID_in_root = nodeID_in_root;
  this->inbag_counts = inbag_counts;
  this->repr_varIDs = repr_varIDs;
}

// ---------------------------------------------------------------------------
// Buffers

void TreeClassBased::allocateMemory() {
  // The two scratch vectors hold one entry per class and are needed in either memory mode. The
  // split buffers are sized by what prepareSplitSearches returns.
  const uint64_t num_classes = numClasses();
  node_class_counts_scratch.assign(num_classes, 0);
  side_class_counts_scratch.assign(num_classes, 0);
  const uint64_t size = prepareSplitSearches();
  // The shared split buffers stay empty in this mode, so SplitStatistics::points must then be
  // called with members false and use its local vectors.
  if (low_memory_splitting) {
    return;
  }
  split_counts.assign(size, 0);
  // One row of num_classes entries per split point: with 3 classes, class 2 of split point 4 sits
  // at 4 * 3 + 2 = 14.
  split_class_counts.assign(size * num_classes, 0);
}

// clear alone keeps the capacity, so shrink_to_fit follows to ask for the memory back. After this
// the split searches have no buffers until allocateMemory runs again.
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
  // assign both sizes and zeroes the buffer, so counts left from another node cannot leak in. The
  // range is half-open and indexes sampleIDs, not the samples themselves.
  counts.assign(numClasses(), 0);
  for (uint64_t pos = start; pos < end; ++pos) {
    ++counts[classID(sampleIDs[pos])];
  }
}

// Returns true when the node has become terminal and false when it was split. The search functions
// follow the same sense: true means that no split was found.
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
  if (!no_split) {
    return false;
  }
  // The purity flag is false here because the node passed the stopping check and merely found no
  // usable split.
  makeTerminal(nodeID, false);
  return true;
}

// Averages over the samples the weighted squared class counts of the terminal nodes, each divided
// by its node size. With unit weights, nodes with counts (3, 1) and (4, 0) give 10 / 4 + 16 / 4 =
// 6.5, and 6.5 / 8 = 0.8125; nodes that are all pure would give 1.
double TreeClassBased::evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) {
  const uint64_t num_classes = numClasses();
  const double* weights = class_weights->data();

  // Class counts of one node at a time, on the stack for up to 16 classes,
  // in four sets that successive samples take in turn (so that increments
  // of one class do not wait on each other) and that are added up after.
  uint64_t stack_counts[4 * 16];
  uint64_t* lane_counts = stack_counts;
  // The stack array has room for 4 * 16 = 64 counts; from 17 classes on, the four sets need the
  // heap buffer, which is kept for later calls.
  if (num_classes > 16) {
    lane_class_counts_scratch.resize(4 * num_classes);
    lane_counts = lane_class_counts_scratch.data();
  }
  // Points at the first of the four sets, so the sum below adds only the other three to it.
  uint64_t* counts = lane_counts;
  const uint32_t* class_of = sample_classIDs->data();

  double score_sum = 0;
  uint64_t total = 0;
  for (uint64_t nodeID : terminal_nodeIDs) {
    const uint64_t start = random_start_pos[nodeID];
    const uint64_t end = random_end_pos[nodeID];
    // An empty node would divide zero by zero below and spoil the whole sum.
    if (end == start) {
      continue;
    }
    // All four sets must be cleared, since they still hold the previous node's counts.
    std::fill_n(lane_counts, 4 * num_classes, 0);
    const uint64_t* ids = sampleIDs.data();
    uint64_t pos = start;
    for (; pos + 4 <= end; pos += 4) {
      ++lane_counts[class_of[ids[pos]]];
      ++lane_counts[num_classes + class_of[ids[pos + 1]]];
      ++lane_counts[2 * num_classes + class_of[ids[pos + 2]]];
      ++lane_counts[3 * num_classes + class_of[ids[pos + 3]]];
    }
    // The last one to three samples go into the first set. A node of 7 samples takes one round of
    // four and then three single steps.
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

// ---------------------------------------------------------------------------
// Statistics of the split search: per split point the samples counted, in
// all and per class (entry j * num_classes + k).

TreeClassBased::SplitStatistics::SplitStatistics(TreeClassBased& tree, uint64_t nodeID)
    : tree(tree),
      num_classes(tree.numClasses()),
      node_class_counts(tree.node_class_counts_scratch),
      node_size(tree.end_pos[nodeID] - tree.start_pos[nodeID]) {
  // The initialiser list names the tree's scratch buffer before it is filled; the counts arrive
  // here. Since the tree has one such buffer, making another SplitStatistics this way for a
  // different node overwrites them.
  tree.countClasses(tree.start_pos[nodeID], tree.end_pos[nodeID], tree.node_class_counts_scratch);
}

// Takes class counts the caller already has and counts nothing. node_size must be their sum,
// because the size of the left side is derived from it.
TreeClassBased::SplitStatistics::SplitStatistics(TreeClassBased& tree, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size)
    : tree(tree), num_classes(num_classes), node_class_counts(node_class_counts), node_size(node_size) {}

TreeClassBased::SplitStatistics::Points TreeClassBased::SplitStatistics::points(uint64_t num_points, bool members) {
  // Only the part this variable uses is cleared, which is cheaper than wiping buffers sized for
  // the largest search. Entries past num_points keep old values and must not be read, and
  // num_points must not exceed the allocated size.
  if (members) {
    std::fill_n(tree.split_counts.begin(), num_points, 0);
    std::fill_n(tree.split_class_counts.begin(), num_points * num_classes, 0);
    return memberPoints();
  }
  // These pointers lead into the object's own vectors, so another call with members false
  // invalidates or resets what an earlier one returned.
  local_counts.assign(num_points, 0);
  local_class_counts.assign(num_points * num_classes, 0);
  return {local_counts.data(), local_class_counts.data()};
}

void TreeClassBased::SplitStatistics::countRanks(const Points& points, const uint64_t* ids, const uint64_t* ranks,
    uint64_t size, uint64_t num_values) {
  // Samples per rank and class, then per split point those of the ranks
  // above it.
  for (uint64_t i = 0; i < size; ++i) {
    // Counts are added to what is there, so the points must start at zero. Each rank must be below
    // num_values, or the pass below leaves it out.
    const uint64_t rank = ranks[i];
    ++points.counts[rank];
    ++points.class_counts[rank * num_classes + tree.classID(ids[i])];
  }
  countsAbove(points.counts, num_values);
  for (uint64_t k = 0; k < num_classes; ++k) {
    uint64_t class_above = 0;
    // Walks from the highest rank down and stores the running sum before adding the rank itself.
    // Per-rank counts 2, 1, 3 of one class become 4, 3, 0: the last split point has nothing on its
    // right. The test j-- > 0 ends the loop without an unsigned index passing below zero.
    for (uint64_t j = num_values; j-- > 0;) {
      const uint64_t at_rank = points.class_counts[j * num_classes + k];
      points.class_counts[j * num_classes + k] = class_above;
      class_above += at_rank;
    }
  }
}

// Expects points already turned into counts above each split point by countRanks; the offset
// selects the row of split point j.
double TreeClassBased::SplitStatistics::rightDecrease(const Points& points, uint64_t j, uint64_t n_right) const {
  return tree.splitDecrease(points.class_counts + j * num_classes, node_class_counts, num_classes, n_right,
      node_size);
}

// Adds to what side_counts already holds, so successive calls build up one side. The row must hold
// the samples of entry i alone, not the counts above it.
void TreeClassBased::SplitStatistics::moveLeft(const Points& points, uint64_t i) {
  for (uint64_t k = 0; k < num_classes; ++k) {
    side_counts[k] += points.class_counts[i * num_classes + k];
  }
}

double TreeClassBased::SplitStatistics::leftDecrease(uint64_t n_left, uint64_t n_right) const {
  // The right side is what the node has besides the left.
  const double* weights = tree.class_weights->data();
  // Here side_counts is read as the left side. It must not exceed the node's count in any class,
  // or the unsigned difference below wraps around, and both sizes must be above zero.
  double sum_left = 0;
  double sum_right = 0;
  for (uint64_t k = 0; k < num_classes; ++k) {
    const double left = static_cast<double>(side_counts[k]);
    const double right = static_cast<double>(node_class_counts[k] - side_counts[k]);
    sum_left += weights[k] * left * left;
    sum_right += weights[k] * right * right;
  }
  return sum_left / static_cast<double>(n_left) + sum_right / static_cast<double>(n_right);
}

// Reads the same side_counts as the right side, the opposite of leftDecrease, so the search has to
// gather the matching side before calling it.
double TreeClassBased::SplitStatistics::sideDecrease(uint64_t n_right) const {
  return tree.splitDecrease(side_counts.data(), node_class_counts, num_classes, n_right, node_size);
}

// ---------------------------------------------------------------------------
// Best-split searches: the class statistics over the one search of
// SplitSearch.h.

double TreeClassBased::splitDecrease(const uint64_t* right_class_counts,
    const std::vector<uint64_t>& node_class_counts, uint64_t num_classes, uint64_t n_right,
    uint64_t node_size) const {
  // The node's own term is left out because it is the same for all splits of a node and cannot
  // change their order. For unit weights and node counts (4, 4), a right side of (3, 1) scores 10
  // / 4 + 10 / 4 = 5, and (4, 0) scores 4 + 4 = 8. n_right must lie strictly between 0 and
  // node_size, or a division by zero follows.
  const double* weights = class_weights->data();
  double sum_left = 0;
  double sum_right = 0;
  for (uint64_t k = 0; k < num_classes; ++k) {
    const double right = static_cast<double>(right_class_counts[k]);
    const double left = static_cast<double>(node_class_counts[k] - right_class_counts[k]);
    sum_left += weights[k] * left * left;
    sum_right += weights[k] * right * right;
  }
  return sum_left / static_cast<double>(node_size - n_right) + sum_right / static_cast<double>(n_right);
}

bool TreeClassBased::findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  // Counts the node's classes once, before the search, so that the candidate variables share the
  // result.
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, false, stats);
}

// Differs from findBestSplit only in the flag, which selects the randomised search.
bool TreeClassBased::findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, true, stats);
}

// The search returns nothing, so its outcome reaches the caller through the three best_ references
// handed to BestSplit. The other findBestSplitValue functions work the same way.
void TreeClassBased::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchSmallQ(nodeID, varID, stats, best);
}

// Works on the caller's buffers, whose names hide the tree's own split_counts and
// split_class_counts.
void TreeClassBased::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease, const std::vector<double>& candidate_values,
    std::vector<uint64_t>& split_class_counts, std::vector<uint64_t>& split_counts) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  // Points takes the totals first and the class counts second, the reverse of the parameter order;
  // both are uint64_t pointers, so the compiler would not notice a swap.
  searchRankedPoints(nodeID, varID, stats, SplitStatistics::Points{split_counts.data(), split_class_counts.data()},
      candidate_values, best);
}

void TreeClassBased::findBestSplitValueLargeQ(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchLargeQ(nodeID, varID, stats, best);
}

void TreeClassBased::findBestSplitValueUnordered(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchUnordered(nodeID, varID, stats, best);
}

void TreeClassBased::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchExtraTrees(nodeID, varID, stats, best);
}

// Like the ranked overload with caller's buffers, but for drawn split points: candidate_values and
// both buffers come from outside and bypass SplitStatistics::points, so they are not cleared here.
void TreeClassBased::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease, const std::vector<double>& candidate_values,
    std::vector<uint64_t>& split_class_counts, std::vector<uint64_t>& split_counts) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchDrawnPoints(nodeID, varID, stats, SplitStatistics::Points{split_counts.data(), split_class_counts.data()},
      candidate_values, best);
}

void TreeClassBased::findBestSplitValueExtraTreesUnordered(uint64_t nodeID, uint64_t varID, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size, double& best_split_value,
    uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchExtraTreesUnordered(nodeID, varID, stats, best);
}

// ---------------------------------------------------------------------------
// Split criteria

double TreeClassBased::giniFromCounts(const std::vector<uint64_t>& counts, uint64_t n) const {
  // One minus the weighted squared class shares. Counts (3, 1) with unit weights give 1 - (0.5625
  // + 0.0625) = 0.375. Weights above 1 can push the result below zero. n must be above zero when
  // there are classes, since each share is divided by it.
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
  // Matches giniFromCounts, where an empty sum also leaves 1.
  if (num_classes == 0) {
    return 1;
  }
  std::vector<uint64_t> counts(num_classes, 0);
  for (uint64_t sampleID : sampleIDs) {
    ++counts[classID(sampleID)];
  }
  return giniFromCounts(counts, sampleIDs.size());
}

// The impurity of both sides together minus the impurity of each side weighted by its share of the
// samples. Sides (3, 1) and (1, 3) with unit weights give 0.5 - 0.5 * 0.375 - 0.5 * 0.375 = 0.125.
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
  // An empty side is set to 0 instead of being computed: its shares would be 0 / 0, and that NaN
  // would survive the multiplication by a zero weight.
  const double gini_left = n_left == 0 ? 0 : giniFromCounts(left_counts, n_left);
  const double gini_right = n_right == 0 ? 0 : giniFromCounts(right_counts, n_right);
  return gini - static_cast<double>(n_left) / static_cast<double>(n) * gini_left
      - static_cast<double>(n_right) / static_cast<double>(n) * gini_right;
}

double TreeClassBased::computeOOBCriterion(uint64_t nodeID, const std::vector<uint64_t>& node_oob_sampleIDs,
    const std::vector<uint64_t>& routing_sampleIDs) {
  // The two lists run in parallel: entry i of node_oob_sampleIDs supplies the class, entry i of
  // routing_sampleIDs the value that picks the side. routing_sampleIDs must therefore be at least
  // as long.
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
    // Without classes the count vectors are empty, so neither the class lookup nor the increments
    // may happen; the side sizes are still counted.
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

// Each sample is routed by its own value, which gives the baseline for the permuted variant.
double TreeClassBased::computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, node_oob_sampleIDs);
}

// Samples keep their class but are routed by the value of the shuffled partner, which breaks the
// link between the split variable and the class.
double TreeClassBased::computeOOBSplitCriterionValuePermuted(uint64_t nodeID,
    std::vector<uint64_t> node_oob_sampleIDs, std::vector<uint64_t> shuffled_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, shuffled_sampleIDs);
}

double TreeClassBased::weightedSquaredClassCounts(uint64_t start, uint64_t end) {
  // An empty side contributes nothing, and returning early avoids dividing by zero.
  if (start == end) {
    return 0;
  }
  // Overwrites the shared side buffer. computeImpurityDecrease can still call this three times in
  // one expression, because each call returns a finished number.
  countClasses(start, end, side_class_counts_scratch);
  const std::vector<double>& weights = *class_weights;
  double sum = 0;
  for (uint64_t k = 0; k < side_class_counts_scratch.size(); ++k) {
    const double count = static_cast<double>(side_class_counts_scratch[k]);
    sum += weights[k] * count * count;
  }
  return sum / static_cast<double>(end - start);
}

// Unlike splitDecrease this subtracts the node's own term. With unit weights, a (4, 4) node split
// into (4, 0) and (0, 4) gives 4 + 4 - 32 / 8 = 4, which is the Gini decrease 0.5 times the 8
// samples. The children's position ranges must already be set.
double TreeClassBased::computeImpurityDecrease(uint64_t nodeID) {
  const uint64_t left = child_nodeIDs[0][nodeID];
  const uint64_t right = child_nodeIDs[1][nodeID];
  return weightedSquaredClassCounts(start_pos[left], end_pos[left])
      + weightedSquaredClassCounts(start_pos[right], end_pos[right])
      - weightedSquaredClassCounts(start_pos[nodeID], end_pos[nodeID]);
}

// ---------------------------------------------------------------------------
// Class-wise bootstraps

void TreeClassBased::bootstrapClassWise() {
  const std::vector<double>& fractions = *sample_fraction;
  inbag_counts.assign(num_samples, 0);

  uint64_t num_draws = 0;
  for (double fraction : fractions) {
    // Uses the same rounding as the draws below, so the reserved room covers them even though the
    // total can differ from the rounded sum of the fractions.
    num_draws += classDrawSize(num_samples, fraction);
  }
  sampleIDs.reserve(num_draws);

  for (uint64_t k = 0; k < fractions.size() && k < class_sampleIDs->size(); ++k) {
    const std::vector<uint64_t>& class_samples = (*class_sampleIDs)[k];
    // For an empty class, size() - 1 would wrap around to the largest unsigned value and the draw
    // would index past the end.
    if (class_samples.empty()) {
      continue;
    }
    const uint64_t num_class_draws = classDrawSize(num_samples, fractions[k]);
    for (uint64_t i = 0; i < num_class_draws; ++i) {
      // Drawn with replacement, so one sample may appear several times in sampleIDs; inbag_counts
      // records how often.
      const uint64_t sampleID = class_samples[drawUniformInteger(rng, 0, class_samples.size() - 1)];
      sampleIDs.push_back(sampleID);
      ++inbag_counts[sampleID];
    }
  }

  // The out-of-bag samples are derived from the counts, so this must come before the counts may be
  // released.
  collectOobFromInbagCounts();
  releaseInbagCountsUnlessKept();
}

void TreeClassBased::bootstrapWithoutReplacementClassWise() {
  const std::vector<double>& fractions = *sample_fraction;
  for (uint64_t k = 0; k < fractions.size() && k < class_sampleIDs->size(); ++k) {
    const std::vector<uint64_t>& class_samples = (*class_sampleIDs)[k];
    // Without replacement a class gives at most all of its samples.
    const uint64_t num_class_draws = std::min<uint64_t>(classDrawSize(num_samples, fractions[k]),
        class_samples.size());
    // Runs once per class and appends, so both lists grow class by class; the number of out-of-bag
    // samples is therefore taken only after the loop.
    shuffleAndSplitAppend(sampleIDs, oob_sampleIDs, class_samples.size(), num_class_draws, class_samples, rng);
  }
  num_samples_oob = oob_sampleIDs.size();

  if (keep_inbag_counts) {
    // Without replacement a count is either 1 or 0, so new entries start at 1 and the out-of-bag
    // ones are then set to 0. resize gives the value 1 only to entries it adds.
    inbag_counts.resize(num_samples, 1);
    for (uint64_t sampleID : oob_sampleIDs) {
      inbag_counts[sampleID] = 0;
    }
  }
}

}  // namespace quillmoor
