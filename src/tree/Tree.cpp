/*
 * Grows one tree in two stages and afterwards answers prediction, criterion and importance
 * requests from its node arrays. grow sets up a bootstrap sample, grows random candidate trees on
 * it, keeps the best-scoring one as the root layer, then builds the full tree from node 0, copying
 * the kept splits and searching for splits below them. Nodes live in parallel arrays indexed by
 * node ID; a split reorders the node's range of sampleIDs so that each child gets a contiguous
 * part. init comes before grow, and methods that read the in-bag sample must run before
 * releaseSampleRanges.
 */
#include "Tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "SplitSearch.h"
#include "sampling.h"

namespace quillmoor {

namespace {

// Random-tree variable draws tried per node before the node is left terminal.
constexpr uint32_t kMaxVariableDraws = 500;

// Empty lists with static lifetime, so that orEmpty can hand out a reference to them wherever an
// optional list was not given.
const std::vector<uint64_t> kNoIDs;
const std::vector<double> kNoWeights;

// Lets callers treat a null pointer and an empty list alike. The result refers to one of the two
// arguments, so a temporary passed as empty would dangle once the calling statement ends.
template <typename T>
const std::vector<T>& orEmpty(const std::vector<T>* list, const std::vector<T>& empty) {
  return list == nullptr ? empty : *list;
}

// Node count of the last tree the thread grew: the next full tree reserves
// about as many nodes, so that its node arrays rarely grow by copying.
thread_local uint64_t expected_num_nodes = 0;

}  // namespace

// Null pointers stand for options not given; the code reads such lists through orEmpty or tests
// them first. The other constructors delegate here, so a new field needs its default in this list
// only.
Tree::Tree()
    : dependent_varID(0), mtry(0), prop_var_root(0), num_samples(0), num_samples_oob(0), min_node_size(0),
      min_node_size_root(0), always_split_varIDs(nullptr), split_select_varIDs(nullptr),
      split_select_weights(nullptr), case_weights(nullptr), manual_inbag(nullptr), zero_weight_holdout(false),
      keep_inbag_counts(false), data(nullptr), variable_importance(nullptr), importance_mode(IMPORTANCE_NONE),
      sample_with_replacement(true), sample_fraction(nullptr), low_memory_splitting(false),
      split_rule(SPLITRULE_STANDARD), maxstat_alpha(0.5), maxstat_min_prop(0.1), extratrees_num_splits(1),
      max_depth(0), max_depth_root(3), num_root_candidates(200), depth(0), depth_boundary_nodeID(0),
      random_depth_boundary_nodeID(0), independent_varIDs(nullptr) {}

// Rebuilds a tree from stored node arrays, which is enough for predict. Sample ranges and
// nodeID_in_root stay empty, so isRootSplitNode is false for every node and the methods built on
// it find no root splits.
Tree::Tree(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
    const std::vector<double>& split_values)
    : Tree() {
  this->child_nodeIDs = child_nodeIDs;
  this->split_varIDs = split_varIDs;
  this->split_values = split_values;
}

// Also sets data, which childOf reads when it routes samples through the tree.
Tree::Tree(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
    const std::vector<double>& split_values, const Data* data)
    : Tree(child_nodeIDs, split_varIDs, split_values) {
  this->data = data;
}

// Memberwise copy: the raw pointers are copied as pointers, so both trees refer to the same data,
// weights and ID lists.
Tree::Tree(const Tree&) = default;

Tree::~Tree() = default;

// Stores the settings and creates node 0. The pointers are kept without copying what they point
// to, so those objects must outlive their use by the tree. Meant for one call on a
// default-constructed tree, because the child lists and the root node are appended to whatever is
// there.
void Tree::init(const Data* data, uint32_t mtry, double prop_var_root, uint64_t dependent_varID,
    uint64_t num_samples, uint32_t seed, const std::vector<uint64_t>* always_split_varIDs,
    const std::vector<uint64_t>* split_select_varIDs, const std::vector<double>* split_select_weights,
    ImportanceMode importance_mode, uint32_t min_node_size, uint32_t min_node_size_root,
    bool sample_with_replacement, bool low_memory_splitting, SplitRule split_rule,
    const std::vector<double>* case_weights, const std::vector<uint64_t>* manual_inbag, bool keep_inbag_counts,
    const std::vector<double>* sample_fraction, double maxstat_alpha, double maxstat_min_prop,
    bool zero_weight_holdout, uint32_t extratrees_num_splits, uint32_t max_depth, uint32_t max_depth_root,
    uint32_t num_root_candidates, std::vector<uint64_t> repr_varIDs) {
  this->data = data;
  this->mtry = mtry;
  this->prop_var_root = prop_var_root;
  this->dependent_varID = dependent_varID;
  this->num_samples = num_samples;
  // All random choices of the tree come from this one generator, so adding, removing or reordering
  // a draw anywhere changes every later draw for the same seed.
  rng.seed(seed);
  this->always_split_varIDs = always_split_varIDs;
  this->split_select_varIDs = split_select_varIDs;
  this->split_select_weights = split_select_weights;
  this->importance_mode = importance_mode;
  this->min_node_size = min_node_size;
  this->min_node_size_root = min_node_size_root;
  this->sample_with_replacement = sample_with_replacement;
  this->low_memory_splitting = low_memory_splitting;
  this->split_rule = split_rule;
  this->case_weights = case_weights;
  this->manual_inbag = manual_inbag;
  this->keep_inbag_counts = keep_inbag_counts;
  this->sample_fraction = sample_fraction;
  this->maxstat_alpha = maxstat_alpha;
  this->maxstat_min_prop = maxstat_min_prop;
  this->zero_weight_holdout = zero_weight_holdout;
  this->extratrees_num_splits = extratrees_num_splits;
  this->max_depth = max_depth;
  this->max_depth_root = max_depth_root;
  this->num_root_candidates = num_root_candidates;
  this->repr_varIDs = std::move(repr_varIDs);

  // The left and the right child list must both exist before createEmptyNodeFullTree, which
  // appends to each of them.
  child_nodeIDs.push_back(std::vector<uint64_t>());
  child_nodeIDs.push_back(std::vector<uint64_t>());
  createEmptyNodeFullTree();
}

// Must be called before grow: drawRootVarIDs picks from this list. Without it no root variable is
// drawn, and every random tree stays a single terminal node.
void Tree::setIndependentVarIDs(const std::vector<uint64_t>* independent_varIDs) {
  this->independent_varIDs = independent_varIDs;
}

// ---------------------------------------------------------------------------
// Growth

void Tree::grow(std::vector<double>* variable_importance) {
  allocateMemory();
  this->variable_importance = variable_importance;
  response_column = data->getPlainColumn(dependent_varID);

  // Fills sampleIDs; the codes, the reserved sizes and both growth stages below depend on it.
  chooseAndRunBootstrap();

  std::vector<uint64_t> root_varIDs;
  drawRootVarIDs(root_varIDs);

  // The random trees read their variables through codes built once here;
  // the reference draw sorts each node's values instead.
  if (!random_root.prepare(*data, sampleIDs, root_varIDs, !low_memory_splitting && data->isSorted())) {
    random_value_scratch.reserve(sampleIDs.size());
  }

  random_child_nodeIDs.assign(2, std::vector<uint64_t>());
  // A binary tree with n non-empty leaves has 2n - 1 nodes, so 2n + 1 leaves a little room. A
  // depth limit can lower the bound: max_depth_root 3 allows at most 2^4 - 1 = 15 nodes. The test
  // for less than 62 keeps the shift within 64 bits.
  uint64_t max_random_nodes = 2 * sampleIDs.size() + 1;
  if (max_depth_root != 0 && max_depth_root < 62) {
    max_random_nodes = std::min(max_random_nodes, (uint64_t(1) << (max_depth_root + 1)) - 1);
  }
  // Reserved once for all candidates: clearRandomTree empties these vectors but their capacity
  // stays, so later candidates append without allocating.
  random_split_varIDs.reserve(max_random_nodes);
  random_split_values.reserve(max_random_nodes);
  random_start_pos.reserve(max_random_nodes);
  random_end_pos.reserve(max_random_nodes);
  random_child_nodeIDs[0].reserve(max_random_nodes);
  random_child_nodeIDs[1].reserve(max_random_nodes);
  random_root.reserve(max_random_nodes);

  std::vector<uint64_t> terminal_nodeIDs;
  terminal_nodeIDs.reserve(max_random_nodes);
  // Starts at -1 so that any score above it makes the first candidate the kept tree. If no
  // candidate is kept, the root arrays stay empty and growFullTree searches from node 0.
  double best_score = -1.0;
  for (uint32_t candidate = 0; candidate < num_root_candidates; ++candidate) {
    growRandomTree(root_varIDs, terminal_nodeIDs);
    // Must be scored before the next growRandomTree, which clears the node ranges and reorders
    // sampleIDs again.
    double score = evaluateRandomTree(terminal_nodeIDs);
    bool replace = score > best_score;
    if (!replace && score == best_score) {
      // A coin flip settles ties, so a later tree with the same score can replace the one held.
      // The generator is used here only on a tie.
      replace = drawUniformUnit(rng) < 0.5;
    }
    if (replace) {
      keepRandomTreeAsRoot();
      best_score = score;
    }
  }
  // The codes and the scratch serve the random trees only; freeing them first lowers the peak
  // memory of the full growth.
  random_root.release();
  random_value_scratch = std::vector<double>();

  growFullTree();

  cleanUpInternal();
  all_level_masks = std::vector<uint64_t>();
  node_levels_scratch = std::vector<double>();
  drawn_split_values = std::vector<double>();
  // The node arrays keep their size from here on: room left over by growth
  // beyond a sixteenth goes back.
  expected_num_nodes = split_varIDs.size();
  // The seven node arrays are reserved together and grow in step, so the capacity of one decides
  // for all. With 1600 nodes they are shrunk when the capacity exceeds 1600 + 100 + 16 = 1716; the
  // constant 16 keeps tiny trees from being reallocated.
  if (split_varIDs.capacity() > expected_num_nodes + expected_num_nodes / 16 + 16) {
    split_varIDs.shrink_to_fit();
    split_values.shrink_to_fit();
    child_nodeIDs[0].shrink_to_fit();
    child_nodeIDs[1].shrink_to_fit();
    nodeID_in_root.shrink_to_fit();
    start_pos.shrink_to_fit();
    end_pos.shrink_to_fit();
  }
  oob_sampleIDs.shrink_to_fit();
  // The partition scratch is shared by the random trees and the full tree, so it can go only after
  // both stages.
  sample_partition.release();
  value_ranking.release();
}

// Reserves every array that createEmptyNodeFullTree itself appends to; a new per-node array
// belongs in both places. Reserving 0, as for the first tree of a thread, does nothing.
void Tree::reserveNodes(uint64_t num_nodes) {
  split_varIDs.reserve(num_nodes);
  split_values.reserve(num_nodes);
  child_nodeIDs[0].reserve(num_nodes);
  child_nodeIDs[1].reserve(num_nodes);
  start_pos.reserve(num_nodes);
  end_pos.reserve(num_nodes);
  nodeID_in_root.reserve(num_nodes);
}

// Assigns fresh vectors because clear would keep the capacity. Afterwards
// computeSplitCriterionValues has no samples to route and computeMWNodeImportance no node sizes to
// read, so both must run earlier.
void Tree::releaseSampleRanges() {
  sampleIDs = std::vector<uint64_t>();
  start_pos = std::vector<uint64_t>();
  end_pos = std::vector<uint64_t>();
}

// Draws the variables that all random trees of this tree share, without repeats. The share is
// taken of all columns but one and rounded: 101 columns with prop_var_root 0.25 give 25 variables.
// At least one is wanted, and never more than there are candidates.
void Tree::drawRootVarIDs(std::vector<uint64_t>& root_varIDs) {
  const std::vector<uint64_t>& candidates = orEmpty(independent_varIDs, kNoIDs);
  double wanted = static_cast<double>(data->getNumCols() - 1) * prop_var_root;
  uint64_t num_root_vars = static_cast<uint64_t>(std::round(wanted));
  if (num_root_vars == 0) {
    num_root_vars = 1;
  }
  num_root_vars = std::min<uint64_t>(num_root_vars, candidates.size());

  std::vector<uint64_t> positions;
  // Draws positions in the candidate list, not column IDs; the loop below translates them.
  drawWithoutReplacementSkip(positions, rng, candidates.size(), kNoIDs, num_root_vars);
  root_varIDs.clear();
  root_varIDs.reserve(positions.size());
  for (uint64_t pos : positions) {
    root_varIDs.push_back(candidates[pos]);
  }
}

// Grows one candidate over the whole sample and lists its terminal nodes in ascending ID order.
// sampleIDs keeps the order the previous candidate's partitions left; the first node covers the
// full range, so it holds the same samples in any order.
void Tree::growRandomTree(const std::vector<uint64_t>& root_varIDs, std::vector<uint64_t>& terminal_nodeIDs) {
  clearRandomTree();
  createEmptyNodeRandomTree();
  random_start_pos[0] = 0;
  random_end_pos[0] = sampleIDs.size();
  depth = 0;
  random_depth_boundary_nodeID = 0;
  terminal_nodeIDs.clear();
  random_root.startRandomTree();

  // The size is read again on every pass because splitting appends children. Nodes are therefore
  // visited breadth-first, which advanceDepth relies on.
  for (uint64_t nodeID = 0; nodeID < random_split_varIDs.size(); ++nodeID) {
    if (splitNodeRandom(nodeID, root_varIDs)) {
      terminal_nodeIDs.push_back(nodeID);
    } else {
      advanceDepth(nodeID, random_split_varIDs.size(), random_depth_boundary_nodeID);
    }
  }
}

// Copies rather than moves, since the random arrays are reused by the next candidate. The sample
// ranges are not kept: splitNodeFullTree partitions the samples again along the copied splits.
void Tree::keepRandomTreeAsRoot() {
  root_split_varIDs = random_split_varIDs;
  root_split_values = random_split_values;
  root_child_nodeIDs = random_child_nodeIDs;
}

// Node 0 already exists from init; only its sample range and root ID are set here before the
// breadth-first loop.
void Tree::growFullTree() {
  reserveNodes(expected_num_nodes + expected_num_nodes / 16);
  start_pos[0] = 0;
  end_pos[0] = sampleIDs.size();
  nodeID_in_root[0] = 0;
  depth = 0;
  depth_boundary_nodeID = 0;

  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (!splitNodeFullTree(nodeID)) {
      advanceDepth(nodeID, split_varIDs.size(), depth_boundary_nodeID);
    }
  }
}

// Tracks depth without storing it per node. The first node of a level that splits raises depth and
// sets the boundary to its own left child, the first ID of the next level. Example: node 0 splits,
// giving 3 nodes, boundary 1 and depth 1; node 1 splits, giving 5 nodes, boundary 3 and depth 2.
// Node 2 lies below the boundary and so still belongs to the shallower level. Call it right after
// both children have been appended.
void Tree::advanceDepth(uint64_t nodeID, uint64_t num_nodes, uint64_t& boundary_nodeID) {
  if (nodeID >= boundary_nodeID) {
    ++depth;
    boundary_nodeID = num_nodes - 2;
  }
}

// Splits a random-tree node or returns true to leave it terminal. Every true return comes before a
// child is created, so a terminal node keeps 0 in both child lists.
bool Tree::splitNodeRandom(uint64_t nodeID, const std::vector<uint64_t>& root_varIDs) {
  if (checkWhetherFinalRandom(nodeID) || root_varIDs.empty()) {
    return true;
  }

  bool found = false;
  uint64_t k = 0;
  // Variables are drawn with replacement until one varies within the node, so a constant variable
  // costs one draw and may come up again. When the draws run out the node stays terminal.
  for (uint32_t draw = 0; draw < kMaxVariableDraws; ++draw) {
    k = drawUniformInteger(rng, 0, root_varIDs.size() - 1);
    if (randomNodeVariesIn(nodeID, k, root_varIDs[k])) {
      found = true;
      break;
    }
  }
  if (!found) {
    return true;
  }
  const uint64_t varID = root_varIDs[k];

  double split_value;
  // Set and read only when the random trees run on codes; otherwise the samples are routed by
  // split_value.
  uint64_t code_limit = 0;
  if (random_root.usesCodes()) {
    if (!random_root.drawSplit(nodeID, k, sampleIDs.data(), random_start_pos[nodeID], random_end_pos[nodeID], rng,
            split_value, code_limit)) {
      return true;
    }
  } else if (data->isOrderedColumn(varID)) {
    split_value = drawRandomSplitValueBySorting(nodeID, varID);
  } else if (!drawRandomLevelMask(nodeID, varID, split_value)) {
    return true;
  }
  // The mapped ID is stored, while varID itself is used below to partition the samples.
  random_split_varIDs[nodeID] = data->mapColumnIndex(varID);
  random_split_values[nodeID] = split_value;

  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];

  const uint64_t left_childID = random_split_varIDs.size();
  // Child IDs are taken from the array size just before each append, so the right child always
  // follows the left one directly. Nodes 1 and 2 are the children of node 0.
  random_child_nodeIDs[0][nodeID] = left_childID;
  createEmptyNodeRandomTree();
  random_start_pos[left_childID] = start;

  const uint64_t right_childID = random_split_varIDs.size();
  random_child_nodeIDs[1][nodeID] = right_childID;
  createEmptyNodeRandomTree();
  random_start_pos[right_childID] = end;

  uint64_t right_start;
  if (random_root.usesCodes()) {
    random_root.addChildren(nodeID, k);
    // Both routes reorder the node's part of sampleIDs in place and return the absolute position
    // where the right child begins, which closes the left range and opens the right one.
    right_start = random_root.partition(sample_partition, sampleIDs, start, end, k, code_limit);
  } else {
    right_start = partitionSamples(start, end, varID, split_value);
  }
  random_end_pos[left_childID] = right_start;
  random_start_pos[right_childID] = right_start;
  random_end_pos[right_childID] = end;
  return false;
}

// Asks whether the samples of the node can be told apart by variable k, through the codes when
// they are in use and by reading the values otherwise. k is the position in root_varIDs and varID
// the column; both must mean the same variable.
bool Tree::randomNodeVariesIn(uint64_t nodeID, uint64_t k, uint64_t varID) {
  if (!random_root.usesCodes()) {
    return twoDifferentValues(nodeID, varID);
  }
  return random_root.variesIn(nodeID, k, sampleIDs.data(), random_start_pos[nodeID], random_end_pos[nodeID]);
}

// Splits a full-tree node, by copying the split of its counterpart in the kept random tree or by a
// search. Returns true when the node stays terminal.
bool Tree::splitNodeFullTree(uint64_t nodeID) {
  const uint64_t rootID = nodeID_in_root[nodeID];
  // Root ID 0 is ambiguous: it is the true ID of node 0 and the mark of every node outside the
  // root layer. Testing nodeID separately resolves this.
  const bool in_root = nodeID == 0 || rootID != 0;
  // A root-layer node that was terminal in the random tree is not copied but searched like any
  // other. Its children keep root ID 0, and the root layer ends there.
  const bool copied = in_root && rootID < root_split_varIDs.size()
      && (root_child_nodeIDs[0][rootID] != 0 || root_child_nodeIDs[1][rootID] != 0);

  uint64_t split_varID;
  if (copied) {
    // The kept split already holds the mapped variable ID, so it is not mapped again. Copied nodes
    // skip the size, depth and purity checks of the full tree.
    split_varIDs[nodeID] = root_split_varIDs[rootID];
    split_values[nodeID] = root_split_values[rootID];
    split_varID = root_split_varIDs[rootID];
  } else {
    createPossibleSplitVarSubset(possible_split_varIDs);
    if (splitNodeInternal(nodeID, possible_split_varIDs)) {
      return true;
    }
    // splitNodeInternal leaves the chosen, unmapped ID in split_varIDs. The local copy keeps it
    // for the partition and the importance slot, while the array gets the mapped ID that
    // prediction reads.
    split_varID = split_varIDs[nodeID];
    split_varIDs[nodeID] = data->mapColumnIndex(split_varID);
  }
  // Taken as copies, because appending the children below may reallocate the node arrays and would
  // invalidate references into them.
  const double split_value = split_values[nodeID];
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];

  const uint64_t left_childID = split_varIDs.size();
  child_nodeIDs[0][nodeID] = left_childID;
  createEmptyNodeFullTree();
  start_pos[left_childID] = start;
  if (copied) {
    nodeID_in_root[left_childID] = root_child_nodeIDs[0][rootID];
  }

  const uint64_t right_childID = split_varIDs.size();
  child_nodeIDs[1][nodeID] = right_childID;
  createEmptyNodeFullTree();
  start_pos[right_childID] = end;
  if (copied) {
    nodeID_in_root[right_childID] = root_child_nodeIDs[1][rootID];
  }

  uint64_t right_start = partitionSamples(start, end, split_varID, split_value);
  end_pos[left_childID] = right_start;
  start_pos[right_childID] = right_start;
  end_pos[right_childID] = end;

  // Comes after the partition, when the ranges of both children are final, so that
  // computeImpurityDecrease can look at them.
  addImpurityImportance(nodeID, split_varID);
  return false;
}

// Adds the node's impurity decrease to its variable. Does nothing without a result vector or with
// an importance mode outside the impurity family, so kinds without computeImpurityDecrease are not
// made to throw then.
void Tree::addImpurityImportance(uint64_t nodeID, uint64_t split_varID) {
  if (variable_importance == nullptr || variable_importance->empty() || !isImpurityFamily(importance_mode)) {
    return;
  }
  const uint64_t slot = impurityImportanceSlot(split_varID);
  if (slot < variable_importance->size()) {
    (*variable_importance)[slot] += computeImpurityDecrease(nodeID);
  }
}

// Maps a variable ID to its place in an importance vector that has no slots for no-split columns.
// With 5 columns and column 0 excluded, variable 3 gets slot 2. IDs from the column count on are
// numbered after the real ones: variable 5 gets slot 4 + 0 = 4.
uint64_t Tree::impurityImportanceSlot(uint64_t varID) const {
  const uint64_t num_cols = data->getNumCols();
  const std::vector<uint64_t>& no_split = data->getNoSplitColumns();
  if (varID >= num_cols) {
    return (num_cols - no_split.size()) + (varID - num_cols);
  }
  const auto below = std::count_if(no_split.begin(), no_split.end(), [varID](uint64_t col) { return col < varID; });
  return varID - static_cast<uint64_t>(below);
}

// Marks the samples that go right, then lets sample_partition reorder the range in place. Returns
// the position in sampleIDs of the first right-going sample, which equals end if none goes right.
uint64_t Tree::partitionSamples(uint64_t start, uint64_t end, uint64_t varID, double split_value) {
  const bool ordered = data->isOrderedColumn(varID);
  uint64_t* ids = sampleIDs.data() + start;
  withValueReader(*data, varID, [&](auto value_of) {
    if (ordered) {
      // Written as a negated <= so that a NaN value goes right; predict uses the same comparison,
      // which keeps growth and prediction consistent.
      sample_partition.setRightBits(end - start, [&](uint64_t i) { return !(value_of(ids[i]) <= split_value); });
    } else {
      sample_partition.setRightBits(end - start,
          [&](uint64_t i) { return goesRight(value_of(ids[i]), split_value, false); });
    }
  });
  return start + sample_partition.apply(ids);
}

// Compares every sample with the first one only: if all equal the first, they all equal each
// other. Ranges of fewer than two samples cannot vary. drawRandomSplitValueBySorting needs this to
// have returned true.
bool Tree::twoDifferentValues(uint64_t nodeID, uint64_t varID) const {
  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];
  if (end - start < 2) {
    return false;
  }
  if (!data->isOrderedColumn(varID)) {
    // Values of one level are routed alike: only different levels count.
    const uint64_t first = levelMaskBit(data->get(sampleIDs[start], varID));
    for (uint64_t pos = start + 1; pos < end; ++pos) {
      if (levelMaskBit(data->get(sampleIDs[pos], varID)) != first) {
        return true;
      }
    }
    return false;
  }
  const double first = data->get(sampleIDs[start], varID);
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    if (!(data->get(sampleIDs[pos], varID) == first)) {
      return true;
    }
  }
  return false;
}

// Decides whether a random-tree node stops: too few samples, depth limit reached, or all responses
// equal. A limit of 0 means no depth limit.
bool Tree::checkWhetherFinalRandom(uint64_t nodeID) {
  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];
  // Also catches the empty node, since 0 >= 0 holds even for a minimum of 0; reading the first
  // sample below therefore stays within the range.
  if (min_node_size_root >= end - start) {
    return true;
  }
  // Only nodes from the boundary on have the current depth. Nodes below it belong to the level
  // above and may still split.
  if (nodeID >= random_depth_boundary_nodeID && max_depth_root != 0 && depth >= max_depth_root) {
    return true;
  }
  // A NaN response differs even from itself: a node whose first response
  // is NaN is never pure, whatever its size.
  return !(std::isnan(responseOf(sampleIDs[start])) || hasDifferentResponses(start, end));
}

// Neighbours are compared, which is enough: if no neighbour differs, all are equal. The negated ==
// makes NaN count as different, so two or more NaN responses do not form a pure node.
bool Tree::hasDifferentResponses(uint64_t start, uint64_t end) const {
  if (start >= end) {
    return false;
  }
  double previous = responseOf(sampleIDs[start]);
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    const double value = responseOf(sampleIDs[pos]);
    if (!(value == previous)) {
      return true;
    }
    previous = value;
  }
  return false;
}

// Stop checks of the full tree. pure is true only when equal responses were the reason; a node
// stopped by size or depth reports false without its responses having been looked at.
bool Tree::stopsBeforeSearch(uint64_t nodeID, bool& pure) const {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  pure = false;
  if (min_node_size >= end - start) {
    return true;
  }
  if (nodeID >= depth_boundary_nodeID && max_depth != 0 && depth >= max_depth) {
    return true;
  }
  pure = !hasDifferentResponses(start, end);
  return pure;
}

// Chooses between the two split searches. The large-q search is taken only if member_room covers
// all distinct values of the variable and the node has enough samples per value: 50 samples on
// 1000 distinct values give a ratio of 0.05, which is compared with kLargeQMinSamplesPerValue.
bool Tree::useSmallQ(uint64_t varID, uint64_t node_size, uint64_t member_room) const {
  // The large-q search needs the value index and buffers for every distinct
  // value of the variable.
  if (low_memory_splitting || !data->isSorted()) {
    return true;
  }
  const uint64_t num_unique = data->getNumUniqueValues(varID);
  return member_room < num_unique
      || static_cast<double>(node_size) / static_cast<double>(num_unique) < kLargeQMinSamplesPerValue;
}

// Prepares the shared search state and returns the buffer length the searches need. With low
// memory splitting this is 0, matching useSmallQ, which then never picks the large-q search.
uint64_t Tree::prepareSplitSearches() {
  if (split_rule == SPLITRULE_EXTRATREES) {
    collectAllLevelMasks();
  }
  if (low_memory_splitting) {
    return 0;
  }
  value_ranking.allocate(*data, low_memory_splitting);
  uint64_t size = data->getMaxUniqueCount();
  if (data->hasSnpData()) {
    // Genotype columns have three values whatever the plain columns hold.
    size = std::max<uint64_t>(size, 3);
  }
  if (split_rule == SPLITRULE_EXTRATREES) {
    // The buffers must also hold one entry per drawn split: with at most 4 distinct values and 10
    // random splits the size is 10.
    size = std::max<uint64_t>(size, extratrees_num_splits);
  }
  return size;
}

// Draws the candidate split values of one variable uniformly between its smallest and largest
// value in the node, ascending. Returns false when the two are equal, without using the generator
// and leaving split_values_drawn untouched. Example: range 2 to 6 and a draw of 0.25 give 0.25 * 4
// + 2 = 3.
bool Tree::drawExtraTreesSplitValues(uint64_t nodeID, uint64_t varID, std::vector<double>& split_values_drawn) {
  double min = 0;
  double max = 0;
  data->getMinMaxValues(min, max, sampleIDs, varID, start_pos[nodeID], end_pos[nodeID]);
  if (min == max) {
    return false;
  }
  split_values_drawn.clear();
  for (uint32_t i = 0; i < extratrees_num_splits; ++i) {
    split_values_drawn.push_back(drawUniformUnit(rng) * (max - min) + min);
  }
  std::sort(split_values_drawn.begin(), split_values_drawn.end());
  return true;
}

// Builds for every unordered column the mask of all levels that occur in the data; ordered columns
// keep 0.
void Tree::collectAllLevelMasks() {
  const uint64_t num_cols = data->getNumCols();
  all_level_masks.assign(num_cols, 0);
  for (uint64_t col = 0; col < num_cols; ++col) {
    if (data->isOrderedColumn(col)) {
      continue;
    }
    uint64_t mask = 0;
    // With a value index, the distinct values suffice instead of all rows. The index is used only
    // for plain columns, so the others are scanned row by row.
    if (data->isSorted() && col < data->getNumPlainCols()) {
      for (uint64_t i = 0; i < data->getNumUniqueValues(col); ++i) {
        mask |= levelMaskBit(data->getUniqueValue(col, i));
      }
    } else {
      for (uint64_t row = 0; row < data->getNumRows(); ++row) {
        mask |= levelMaskBit(data->get(row, col));
      }
    }
    all_level_masks[col] = mask;
  }
}

// Draws a split point uniformly among the gaps between neighbouring distinct values, however many
// samples share a value.
double Tree::drawRandomSplitValueBySorting(uint64_t nodeID, uint64_t varID) {
  random_value_scratch.clear();
  for (uint64_t pos = random_start_pos[nodeID]; pos < random_end_pos[nodeID]; ++pos) {
    random_value_scratch.push_back(data->get(sampleIDs[pos], varID));
  }
  std::sort(random_value_scratch.begin(), random_value_scratch.end());
  random_value_scratch.erase(std::unique(random_value_scratch.begin(), random_value_scratch.end()),
      random_value_scratch.end());

  // With distinct values 1, 3 and 7, t is 0 or 1, and t = 1 splits between 3 and 7. At least two
  // distinct values are required, which the check in splitNodeRandom ensures; with fewer, size() -
  // 2 would wrap around.
  const uint64_t t = drawUniformInteger(rng, 0, random_value_scratch.size() - 2);
  return midpointSplitValue(random_value_scratch[t], random_value_scratch[t + 1]);
}

bool Tree::drawRandomLevelMask(uint64_t nodeID, uint64_t varID, double& split_value) {
  // The node's levels in ascending order: values without a level bit (they
  // always go left) form the lowest group, then one group per set bit.
  uint64_t present_mask = 0;
  bool has_levelless = false;
  for (uint64_t pos = random_start_pos[nodeID]; pos < random_end_pos[nodeID]; ++pos) {
    const uint64_t bit = levelMaskBit(data->get(sampleIDs[pos], varID));
    present_mask |= bit;
    has_levelless |= bit == 0;
  }
  // A mask of 0 means no cut was drawn, and the caller leaves the node terminal. Otherwise the
  // mask is carried as a double, because ordered and unordered splits share one array of split
  // values.
  const uint64_t mask = drawLevelCutMask(present_mask, has_levelless, rng);
  if (mask == 0) {
    return false;
  }
  split_value = static_cast<double>(mask);
  return true;
}

// Number of IDs to draw split variables from. With corrected impurity importance the IDs continue
// past the real columns, one for each column that may be split on: 5 columns with 1 no-split
// column give 10 - 1 = 9, the IDs 0 to 8.
uint64_t Tree::numCandidateColumns() const {
  uint64_t num_cols = data->getNumCols();
  if (importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    return 2 * num_cols - data->getNoSplitColumns().size();
  }
  return num_cols;
}

// Collects the variables to try at one node: mtry drawn ones followed by the always-split ones, so
// mtry 3 with 2 always-split variables gives 5 when the draw is full. Weights, if given, switch to
// a weighted draw from split_select_varIDs.
void Tree::createPossibleSplitVarSubset(std::vector<uint64_t>& result) {
  result.clear();
  const std::vector<uint64_t>& always_split = orEmpty(always_split_varIDs, kNoIDs);
  const std::vector<double>& weights = orEmpty(split_select_weights, kNoWeights);
  if (weights.empty()) {
    const std::vector<uint64_t>& no_split = data->getNoSplitColumns();
    if (always_split.empty()) {
      drawWithoutReplacementSkip(result, rng, numCandidateColumns(), no_split, mtry);
    } else {
      std::vector<uint64_t> skip(no_split);
      skip.insert(skip.end(), always_split.begin(), always_split.end());
      // The always-split variables are skipped in the draw because they are appended below and
      // would otherwise be tried twice. The joined list is sorted again, since joining breaks the
      // ascending order.
      std::sort(skip.begin(), skip.end());
      drawWithoutReplacementSkip(result, rng, numCandidateColumns(), skip, mtry);
    }
  } else {
    drawWithoutReplacementWeighted(result, rng, orEmpty(split_select_varIDs, kNoIDs), mtry, weights);
  }
  result.insert(result.end(), always_split.begin(), always_split.end());
}

// Appends one entry to every random-tree array so that they stay parallel. Child ID 0 means no
// child, which is unambiguous because node 0 is never a child.
void Tree::createEmptyNodeRandomTree() {
  random_split_varIDs.push_back(0);
  random_split_values.push_back(0);
  random_child_nodeIDs[0].push_back(0);
  random_child_nodeIDs[1].push_back(0);
  random_start_pos.push_back(0);
  random_end_pos.push_back(0);
  createEmptyNodeRandomTreeInternal();
}

// The hook at the end lets a tree kind extend its own per-node arrays in step. Root ID 0 marks the
// node as outside the root layer until splitNodeFullTree sets it.
void Tree::createEmptyNodeFullTree() {
  split_varIDs.push_back(0);
  split_values.push_back(0);
  child_nodeIDs[0].push_back(0);
  child_nodeIDs[1].push_back(0);
  start_pos.push_back(0);
  end_pos.push_back(0);
  nodeID_in_root.push_back(0);
  createEmptyNodeFullTreeInternal();
}

void Tree::clearRandomTree() {
  random_split_varIDs.clear();
  random_split_values.clear();
  random_child_nodeIDs[0].clear();
  random_child_nodeIDs[1].clear();
  random_start_pos.clear();
  random_end_pos.clear();
  clearRandomTreeInternal();
}

// ---------------------------------------------------------------------------
// Prediction and counts

void Tree::predict(const Data* prediction_data, bool oob_prediction) {
  const uint64_t num_predictions = oob_prediction ? num_samples_oob : prediction_data->getNumRows();
  prediction_terminal_nodeIDs.resize(num_predictions, 0);
  const bool has_nodes = child_nodeIDs.size() == 2 && !child_nodeIDs[0].empty();
  if (!has_nodes) {
    std::fill(prediction_terminal_nodeIDs.begin(), prediction_terminal_nodeIDs.end(), 0);
    return;
  }

  // The node arrays packed node by node, so that a step of the walk reads
  // one place: left child, right child, the plain cells of the split
  // variable when it is an ordered plain column (0: the step reads the data
  // with get), split value. A terminal node leads to itself both ways, so
  // that a finished walk can go on stepping in place.
  const uint64_t num_cols = prediction_data->getNumCols();
  // Any readable plain column serves as a stand-by for terminal nodes: both ways lead back to the
  // node itself, so the value read does not matter and the fast route needs no extra branch. If
  // there is none, terminal nodes take the get route with the same result.
  const double* any_column = nullptr;
  for (uint64_t col = 0; col < num_cols && any_column == nullptr; ++col) {
    any_column = prediction_data->getPlainColumn(col);
  }
  // Node i sits at slot i + 1 of 32 bytes, from a 64-byte boundary on: the
  // two children of a node (always a pair of IDs i, i + 1 with i odd) share
  // one cache line, which the walk fetches ahead.
  const uint64_t num_nodes = split_varIDs.size();
  // Each node takes 4 words, with one spare slot in front and up to 7 words lost to alignment. If
  // the buffer starts 16 bytes past a boundary, misalignment is 2 and 6 words are skipped; nodes 1
  // and 2 then fill exactly bytes 64 to 127 after that boundary.
  std::vector<uint64_t> storage(4 * (num_nodes + 1) + 8);
  const uint64_t misalignment = (reinterpret_cast<uintptr_t>(storage.data()) % 64) / sizeof(uint64_t);
  uint64_t* const nodes = storage.data() + (misalignment == 0 ? 0 : 8 - misalignment) + 4;
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    uint64_t* node = nodes + 4 * nodeID;
    const uint64_t varID = split_varIDs[nodeID];
    const bool terminal = child_nodeIDs[0][nodeID] == 0 && child_nodeIDs[1][nodeID] == 0;
    const double* column = any_column;
    if (!terminal) {
      const bool ordered = varID < num_cols && prediction_data->isOrderedColumn(varID);
      column = ordered ? prediction_data->getPlainColumn(varID) : nullptr;
    }
    node[0] = terminal ? nodeID : child_nodeIDs[0][nodeID];
    node[1] = terminal ? nodeID : child_nodeIDs[1][nodeID];
    node[2] = reinterpret_cast<uintptr_t>(column);
    // The split value is stored bit for bit in an integer word; memcpy does this without breaking
    // the aliasing rules.
    std::memcpy(&node[3], &split_values[nodeID], sizeof(double));
  }
  const uint64_t* const oob_rows = oob_sampleIDs.data();

  // One step from a node: the node the row goes to next. Columns without
  // plain cells take the general route, out of line.
  auto step = [nodes, prediction_data, this](uint64_t nodeID, uint64_t row) -> uint64_t {
    const uint64_t* node = nodes + 4 * nodeID;
    // Fetches the line of the left child, which also holds the right one, before the comparison
    // decides between them.
    __builtin_prefetch(nodes + 4 * node[0]);
    if (node[2] == 0) {
      return predictionStepWithGet(prediction_data, nodes, nodeID, row);
    }
    double split_value;
    std::memcpy(&split_value, &node[3], sizeof(double));
    const double value = reinterpret_cast<const double*>(static_cast<uintptr_t>(node[2]))[row];
    // NaN fails the comparison and goes right, as in partitionSamples.
    return node[value <= split_value ? 0 : 1];
  };

  // Eight rows walk at once, so that their reads overlap, until all eight
  // stand still.
  uint64_t* terminal = prediction_terminal_nodeIDs.data();
  constexpr uint64_t kLanes = 8;
  uint64_t i = 0;
  for (; i + kLanes <= num_predictions; i += kLanes) {
    uint64_t rows[kLanes];
    uint64_t at[kLanes];
    for (uint64_t lane = 0; lane < kLanes; ++lane) {
      rows[lane] = oob_prediction ? oob_rows[i + lane] : i + lane;
      at[lane] = 0;
    }
    bool moved = true;
    while (moved) {
      uint64_t changes = 0;
      for (uint64_t lane = 0; lane < kLanes; ++lane) {
        const uint64_t next = step(at[lane], rows[lane]);
        // The XOR is 0 for a row that stood still, so changes ends up 0 only if none of the eight
        // moved. Rows already finished keep stepping onto themselves until then.
        changes |= next ^ at[lane];
        at[lane] = next;
      }
      moved = changes != 0;
    }
    for (uint64_t lane = 0; lane < kLanes; ++lane) {
      terminal[i + lane] = at[lane];
    }
  }
  // The fewer than eight rows left over walk one at a time; of 20 predictions, the last 4 come
  // here.
  for (; i < num_predictions; ++i) {
    const uint64_t row = oob_prediction ? oob_rows[i] : i;
    uint64_t at = 0;
    uint64_t next = step(at, row);
    while (next != at) {
      at = next;
      next = step(at, row);
    }
    terminal[i] = at;
  }
}

// Slow step for split variables without a plain ordered column. It takes the variable from
// split_varIDs, because the packed node holds only the cell pointer, and lets goesRight handle
// level masks.
uint64_t Tree::predictionStepWithGet(const Data* prediction_data, const uint64_t* nodes, uint64_t nodeID,
    uint64_t row) const {
  const uint64_t* node = nodes + 4 * nodeID;
  double split_value;
  std::memcpy(&split_value, &node[3], sizeof(double));
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(prediction_data->get(row, varID), split_value, prediction_data->isOrderedColumn(varID));
  return node[right ? 1 : 0];
}

// Counts root-layer splits only; splits found by the full search are left out. counts must already
// have an entry for every variable ID the tree uses there.
void Tree::countVariables(std::vector<uint64_t>& counts) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      ++counts[split_varIDs[nodeID]];
    }
  }
}

// A node is a root split if its left child has a root ID, since only copied splits hand root IDs
// to their children. Terminal nodes fail on child ID 0, and an empty nodeID_in_root makes every
// node fail.
bool Tree::isRootSplitNode(uint64_t nodeID) const {
  if (child_nodeIDs.size() != 2 || nodeID >= child_nodeIDs[0].size()) {
    return false;
  }
  const uint64_t left_childID = child_nodeIDs[0][nodeID];
  return left_childID != 0 && left_childID < nodeID_in_root.size() && nodeID_in_root[left_childID] != 0;
}

// Routes by the tree's own data, not by the data given to predict, so it needs data to be set.
uint64_t Tree::childOf(uint64_t nodeID, uint64_t sampleID) const {
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(data->get(sampleID, varID), split_values[nodeID], data->isOrderedColumn(varID));
  return child_nodeIDs[right ? 1 : 0][nodeID];
}

// ---------------------------------------------------------------------------
// Split scores and best splits

std::vector<std::vector<uint64_t>> Tree::routeThroughRootSplits(const std::vector<uint64_t>& samples) const {
  // One list per node of the whole tree; nodes below the root layer keep theirs empty. A sample is
  // recorded at every node on its way down, including the one where the root layer ends, and a
  // sample drawn twice is recorded twice.
  std::vector<std::vector<uint64_t>> node_samples(split_varIDs.size());
  if (!isRootSplitNode(0)) {
    return node_samples;
  }
  for (uint64_t sampleID : samples) {
    uint64_t nodeID = 0;
    node_samples[0].push_back(sampleID);
    while (isRootSplitNode(nodeID)) {
      nodeID = childOf(nodeID, sampleID);
      node_samples[nodeID].push_back(sampleID);
    }
  }
  return node_samples;
}

// Scales the criterion by the number of samples routed to the node, so that splits high in the
// tree count for more. node_samples must come from routeThroughRootSplits.
double Tree::weightedSplitCriterion(uint64_t nodeID, const std::vector<std::vector<uint64_t>>& node_samples) {
  const std::vector<uint64_t>& left_samples = node_samples[child_nodeIDs[0][nodeID]];
  const std::vector<uint64_t>& right_samples = node_samples[child_nodeIDs[1][nodeID]];
  return static_cast<double>(node_samples[nodeID].size()) * computeSplitCriterion(left_samples, right_samples);
}

// Position of a variable in repr_varIDs; the list's size means it is not there, and callers must
// test for that before indexing.
uint64_t Tree::reprIndex(uint64_t varID) const {
  return static_cast<uint64_t>(std::find(repr_varIDs.begin(), repr_varIDs.end(), varID) - repr_varIDs.begin());
}

// Evaluates each root split on the in-bag samples. All other nodes get -1 when the array is
// extended.
void Tree::computeSplitCriterionValues() {
  const uint64_t num_nodes = split_varIDs.size();
  split_criterion_values.resize(num_nodes, -1);
  const std::vector<std::vector<uint64_t>> node_samples = routeThroughRootSplits(sampleIDs);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      split_criterion_values[nodeID] = weightedSplitCriterion(nodeID, node_samples);
    }
  }
}

// Like computeSplitCriterionValues, but on out-of-bag rows and only for variables in repr_varIDs.
// It reads inbag_counts, which outlives the bootstrap only with keep_inbag_counts; once released,
// no row is collected and the new values stay -1.
void Tree::computeOOBSplitCriterionValues() {
  const uint64_t num_nodes = split_varIDs.size();
  split_criterion_values.resize(num_nodes, -1);
  if (repr_varIDs.empty()) {
    return;
  }

  std::vector<uint64_t> oob_samples;
  for (uint64_t sampleID = 0; sampleID < inbag_counts.size(); ++sampleID) {
    if (inbag_counts[sampleID] == 0) {
      oob_samples.push_back(sampleID);
    }
  }
  if (oob_samples.empty()) {
    return;
  }

  const std::vector<std::vector<uint64_t>> node_samples = routeThroughRootSplits(oob_samples);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (!isRootSplitNode(nodeID) || reprIndex(split_varIDs[nodeID]) == repr_varIDs.size()) {
      continue;
    }
    // A split that leaves one side without out-of-bag samples gets no criterion and keeps -1.
    if (node_samples[child_nodeIDs[0][nodeID]].empty() || node_samples[child_nodeIDs[1][nodeID]].empty()) {
      continue;
    }
    split_criterion_values[nodeID] = weightedSplitCriterion(nodeID, node_samples);
  }
}

// Hands over every node, terminal ones included; those without a root split carry -1. The
// criterion values must have been computed before, as they are read for each node ID.
void Tree::collectSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_var) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    splits_per_var[split_varIDs[nodeID]].push_back({treeID, nodeID, split_criterion_values[nodeID]});
  }
}

// Here the outer index is the position in repr_varIDs, not the variable ID, and markBestOOBSplits
// looks the splits up by the same index.
void Tree::collectOOBSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_oob_var) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    const uint64_t position = reprIndex(split_varIDs[nodeID]);
    if (position < repr_varIDs.size()) {
      splits_per_oob_var[position].push_back({treeID, nodeID, split_criterion_values[nodeID]});
    }
  }
}

// Sets the flag of every node anew from the chosen (tree ID, node ID) pairs. treeID must be the
// one passed to collectSplits, or no pair will match.
void Tree::markBestSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_var) {
  const uint64_t num_nodes = split_varIDs.size();
  is_in_best.resize(num_nodes, false);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    is_in_best[nodeID] = best_splits_per_var[split_varIDs[nodeID]].count({treeID, nodeID}) != 0;
  }
}

void Tree::markBestOOBSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_oob_var) {
  const uint64_t num_nodes = split_varIDs.size();
  is_in_best.resize(num_nodes, false);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    const uint64_t position = reprIndex(split_varIDs[nodeID]);
    if (position < repr_varIDs.size() && best_splits_per_oob_var[position].count({treeID, nodeID}) != 0) {
      // Flags are only raised here; a node without a match keeps the flag it had, which is false
      // for entries just added.
      is_in_best[nodeID] = true;
    }
  }
}

// Gives each root split the score of its variable; -99 marks the nodes without one.
// variable_scores is indexed by variable ID.
void Tree::setScoreVector(std::vector<double> variable_scores) {
  const uint64_t num_nodes = split_varIDs.size();
  score_values.resize(num_nodes, -99);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      score_values[nodeID] = variable_scores[split_varIDs[nodeID]];
    }
  }
}

// ---------------------------------------------------------------------------
// Tree-level importance

void Tree::computeMWImportance(std::vector<double>& importance) {
  std::vector<uint64_t> flagged_nodeIDs;
  for (uint64_t nodeID = 0; nodeID < is_in_best.size(); ++nodeID) {
    if (is_in_best[nodeID]) {
      flagged_nodeIDs.push_back(nodeID);
    }
  }
  if (flagged_nodeIDs.empty()) {
    return;
  }

  // Out-of-bag samples per flagged node, in the order of oob_sampleIDs.
  std::vector<std::vector<uint64_t>> flagged_samples(flagged_nodeIDs.size());
  for (uint64_t sampleID : oob_sampleIDs) {
    uint64_t nodeID = 0;
    while (true) {
      // flagged_nodeIDs was filled in ascending order, which the binary search and the early stop
      // below depend on.
      auto flagged = std::lower_bound(flagged_nodeIDs.begin(), flagged_nodeIDs.end(), nodeID);
      if (flagged != flagged_nodeIDs.end() && *flagged == nodeID) {
        flagged_samples[flagged - flagged_nodeIDs.begin()].push_back(sampleID);
      }
      // Children have higher IDs than their parent: below the last flagged
      // node there is nothing left to record.
      const bool terminal = child_nodeIDs[0][nodeID] == 0 && child_nodeIDs[1][nodeID] == 0;
      if (terminal || nodeID >= flagged_nodeIDs.back()) {
        break;
      }
      nodeID = childOf(nodeID, sampleID);
    }
  }

  for (uint64_t i = 0; i < flagged_nodeIDs.size(); ++i) {
    if (!flagged_samples[i].empty()) {
      const uint64_t nodeID = flagged_nodeIDs[i];
      // Nodes are handled in ascending ID order, so the shuffles use the generator in a fixed
      // order. Each list is moved out because it is needed only once.
      importance[split_varIDs[nodeID]] += computeMWNodeImportance(nodeID, std::move(flagged_samples[i]));
    }
  }
}

// Difference between the criterion on the true samples and on a shuffled pairing of them, times
// the node's in-bag size. With 40 in-bag samples and criteria 0.30 and 0.25 the result is 40 *
// 0.05 = 2.
double Tree::computeMWNodeImportance(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  const double criterion = computeOOBSplitCriterionValue(nodeID, node_oob_sampleIDs);
  std::vector<uint64_t> shuffled_sampleIDs(node_oob_sampleIDs);
  std::shuffle(shuffled_sampleIDs.begin(), shuffled_sampleIDs.end(), rng);
  const double permuted_criterion =
      computeOOBSplitCriterionValuePermuted(nodeID, std::move(node_oob_sampleIDs), std::move(shuffled_sampleIDs));
  return static_cast<double>(end_pos[nodeID] - start_pos[nodeID]) * (criterion - permuted_criterion);
}

// Adds 1 for a split at the top, 1/2 one level down, 1/4 at the next and so on to the variable's
// entry, then divides the row by the number of levels with splits. The division covers the whole
// row, so the row should hold zeros at the start.
void Tree::computeUv(uint64_t row, std::vector<std::vector<double>>& uv_rows) const {
  std::vector<double>& uv = uv_rows[row];
  // Root splits come breadth-first: a split on a node that a split of the
  // current level created opens the next level.
  uint64_t level = 1;
  std::vector<uint64_t> next_level_rootIDs;
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (!isRootSplitNode(nodeID)) {
      continue;
    }
    const uint64_t rootID = nodeID_in_root[nodeID];
    double weight;
    // Example: node 0 gets 1 and lists 1 and 2. Node 1 is listed, so it gets 1/2, clears the list
    // and raises level to 2. Node 2 is no longer listed and gets the same 1/2. Clearing is what
    // keeps siblings on one level.
    if (std::find(next_level_rootIDs.begin(), next_level_rootIDs.end(), rootID) != next_level_rootIDs.end()) {
      weight = std::ldexp(1.0, -static_cast<int>(level));
      next_level_rootIDs.clear();
      ++level;
    } else {
      weight = std::ldexp(1.0, -static_cast<int>(level - 1));
    }
    uv[split_varIDs[nodeID]] += weight;
    next_level_rootIDs.push_back(nodeID_in_root[child_nodeIDs[0][nodeID]]);
    next_level_rootIDs.push_back(nodeID_in_root[child_nodeIDs[1][nodeID]]);
  }
  for (double& value : uv) {
    value /= static_cast<double>(level);
  }
}

// ---------------------------------------------------------------------------
// Split criteria the kinds provide

double Tree::computeSplitCriterion(std::vector<uint64_t>, std::vector<uint64_t>) {
  throw std::runtime_error("computeSplitCriterion not implemented for this subclass.");
}

double Tree::computeOOBSplitCriterionValue(uint64_t, std::vector<uint64_t>) {
  throw std::runtime_error("computeOOBSplitCriterionValue not implemented for this subclass.");
}

double Tree::computeOOBSplitCriterionValuePermuted(uint64_t, std::vector<uint64_t>, std::vector<uint64_t>) {
  throw std::runtime_error("computeOOBSplitCriterionValuePermuted not implemented for this subclass.");
}

double Tree::computeImpurityDecrease(uint64_t) {
  throw std::runtime_error("computeImpurityDecrease not implemented for this subclass.");
}

// ---------------------------------------------------------------------------
// Bootstraps

void Tree::chooseAndRunBootstrap() {
  const std::vector<double>& weights = orEmpty(case_weights, kNoWeights);
  const std::vector<double>& fractions = orEmpty(sample_fraction, kNoWeights);
  if (!weights.empty()) {
    if (sample_with_replacement) {
      bootstrapWeighted();
    } else {
      bootstrapWithoutReplacementWeighted();
    }
  } else if (fractions.size() > 1) {
    if (sample_with_replacement) {
      bootstrapClassWise();
    } else {
      bootstrapWithoutReplacementClassWise();
    }
  } else if (manual_inbag != nullptr && !manual_inbag->empty()) {
    setManualInbag();
  } else if (sample_with_replacement) {
    bootstrap();
  } else {
    bootstrapWithoutReplacement();
  }
}

// The first entry applies to the whole sample; without fractions as many samples are drawn as
// there are rows.
double Tree::bootstrapFraction() const {
  return (sample_fraction == nullptr || sample_fraction->empty()) ? 1.0 : (*sample_fraction)[0];
}

// The product is cut to a whole number: 10 samples at fraction 0.632 give 6 draws.
uint64_t Tree::bootstrapDrawSize() const {
  return static_cast<uint64_t>(static_cast<double>(num_samples) * bootstrapFraction());
}

void Tree::collectOobFromInbagCounts() {
  for (uint64_t s = 0; s < num_samples; ++s) {
    if (inbag_counts[s] == 0) {
      oob_sampleIDs.push_back(s);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
}

// Out-of-bag here means weight 0, whether or not other rows were drawn. A row with positive weight
// that was not drawn is in neither list.
void Tree::collectOobFromCaseWeights() {
  const std::vector<double>& weights = *case_weights;
  for (uint64_t s = 0; s < num_samples && s < weights.size(); ++s) {
    if (weights[s] == 0) {
      oob_sampleIDs.push_back(s);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
}

// Call it after the out-of-bag samples have been collected, since that step may read the counts.
void Tree::releaseInbagCountsUnlessKept() {
  if (!keep_inbag_counts) {
    inbag_counts.clear();
    inbag_counts.shrink_to_fit();
  }
}

void Tree::bootstrap() {
  const uint64_t num_draws = bootstrapDrawSize();
  sampleIDs.reserve(num_draws);
  // Drawing a fraction f of n rows with replacement leaves about exp(-f) of them undrawn; the 0.1
  // adds room. For 1000 rows and f = 1 this reserves 467 places. It is only a reservation, so a
  // larger set still fits.
  oob_sampleIDs.reserve(static_cast<uint64_t>((std::exp(-bootstrapFraction()) + 0.1) * num_samples));
  inbag_counts.resize(num_samples, 0);

  for (uint64_t i = 0; i < num_draws; ++i) {
    uint64_t s = drawUniformInteger(rng, 0, num_samples - 1);
    sampleIDs.push_back(s);
    ++inbag_counts[s];
  }
  collectOobFromInbagCounts();
  releaseInbagCountsUnlessKept();
}

void Tree::bootstrapWeighted() {
  const std::vector<double>& weights = *case_weights;
  const uint64_t num_draws = bootstrapDrawSize();
  sampleIDs.reserve(num_draws);
  oob_sampleIDs.reserve(static_cast<uint64_t>((std::exp(-bootstrapFraction()) + 0.1) * num_samples));
  inbag_counts.resize(num_samples, 0);

  // The cumulative weights are computed once and reused by every draw.
  const std::vector<double> cumulative = cumulativeProbabilities(weights);
  for (uint64_t i = 0; i < num_draws; ++i) {
    uint64_t s = drawDiscrete(cumulative, weights, rng);
    sampleIDs.push_back(s);
    ++inbag_counts[s];
  }
  if (zero_weight_holdout) {
    collectOobFromCaseWeights();
  } else {
    collectOobFromInbagCounts();
  }
  releaseInbagCountsUnlessKept();
}

// shuffleAndSplit yields both lists directly, so in-bag counts are built only if they are to be
// kept: 1 for every row, then 0 for the out-of-bag ones.
void Tree::bootstrapWithoutReplacement() {
  const uint64_t num_draws = bootstrapDrawSize();
  shuffleAndSplit(sampleIDs, oob_sampleIDs, num_samples, num_draws, rng);
  num_samples_oob = oob_sampleIDs.size();
  if (keep_inbag_counts) {
    inbag_counts.resize(num_samples, 1);
    for (uint64_t s : oob_sampleIDs) {
      inbag_counts[s] = 0;
    }
  }
}

// Each row is drawn at most once, so its count is set to 1 rather than incremented. The first
// number passed to the draw is the highest row index, not the number of rows.
void Tree::bootstrapWithoutReplacementWeighted() {
  const uint64_t num_draws = bootstrapDrawSize();
  drawWithoutReplacementWeighted(sampleIDs, rng, num_samples - 1, num_draws, *case_weights);
  inbag_counts.resize(num_samples, 0);
  for (uint64_t s : sampleIDs) {
    inbag_counts[s] = 1;
  }
  if (zero_weight_holdout) {
    collectOobFromCaseWeights();
  } else {
    collectOobFromInbagCounts();
  }
  releaseInbagCountsUnlessKept();
}

// Takes the in-bag sample from given counts: {2, 0, 1} yields samples 0, 0 and 2, with row 1
// out-of-bag. Entries beyond num_samples are ignored.
void Tree::setManualInbag() {
  const std::vector<uint64_t>& counts = *manual_inbag;
  const uint64_t num_entries = std::min<uint64_t>(counts.size(), num_samples);
  sampleIDs.reserve(counts.size());
  inbag_counts.resize(num_samples, 0);
  for (uint64_t i = 0; i < num_entries; ++i) {
    const uint64_t count = counts[i];
    if (count > 0) {
      sampleIDs.insert(sampleIDs.end(), count, i);
      inbag_counts[i] = count;
    } else {
      oob_sampleIDs.push_back(i);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
  // The samples were appended in row order; the shuffle removes that order, in which copies of a
  // row stand side by side.
  std::shuffle(sampleIDs.begin(), sampleIDs.end(), rng);
  releaseInbagCountsUnlessKept();
}

}  // namespace quillmoor
