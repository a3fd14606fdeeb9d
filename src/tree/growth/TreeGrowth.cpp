// Growth of a tree: the two stages in order, then the full tree, node by
// node, copying the root's splits and leaving the others to the kind's
// search; the candidate variables of a node, the in-place partition of its
// samples, the stopping rules shared by the kinds.

#include "tree/model/Tree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "tree/kernels/kernelTable.h"
#include "tree/search/splitValues.h"
#include "utility/sampling.h"

namespace quillmoor {

namespace {

// Node count of the last tree the thread grew: the next full tree reserves
// about as many nodes, so that its node arrays rarely grow by copying.
thread_local uint64_t expected_num_nodes = 0;

// Nodes of at most this many samples are partitioned by the swap rule
// itself, one sample at a time: there the fixed costs of marking and of the
// vector kernels exceed the few moves.
constexpr uint64_t kSwapRuleMaxSize = 16;

// The swap rule over positions 0 .. size-1: a sample that goes left stays
// and the walk advances; one that goes right is swapped with the sample
// just before the boundary, which moves one step down. The parallel arrays
// (null when absent) move alike. Returns the boundary.
template <typename GoesRight>
uint64_t partitionBySwaps(uint64_t size, uint32_t* rows, double* responses, uint32_t* classes, GoesRight goes_right) {
  uint64_t boundary = size;
  uint64_t pos = 0;
  while (pos < boundary) {
    if (goes_right(rows[pos])) {
      --boundary;
      std::swap(rows[pos], rows[boundary]);
      if (responses != nullptr) {
        std::swap(responses[pos], responses[boundary]);
      }
      if (classes != nullptr) {
        std::swap(classes[pos], classes[boundary]);
      }
    } else {
      ++pos;
    }
  }
  return boundary;
}

}  // namespace

void Tree::grow(std::vector<double>* variable_importance) {
  growFirstStage(variable_importance);
  growSecondStage();
}

void Tree::growFirstStage(std::vector<double>* variable_importance) {
  allocateMemory();
  this->variable_importance = variable_importance;
  response_column = data->getPlainColumn(dependent_varID);

  chooseAndRunBootstrap();
  prepareSampleRows();
  growTreeRoot();
}

void Tree::growSecondStage() {
  if (!stopRequested()) {
    prepareSampleResponses();
    growFullTree();
  }
  finishSampleRows();

  cleanUpInternal();
  releaseGrowthScratch();
}

void Tree::prepareSampleRows() {
  // Rows and draws in 32 bits halve what growth moves and reads.
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (data->getNumRows() > kMax + 1 || sampleIDs.size() > kMax) {
    throw std::runtime_error(
        "Too many samples for one tree: growth holds at most 4294967295 draws of at most "
        "4294967296 rows.");
  }
  sample_rows.assign(sampleIDs.begin(), sampleIDs.end());
}

void Tree::prepareSampleResponses() {
  const uint64_t size = sample_rows.size();
  sample_responses.resize(size);
  for (uint64_t pos = 0; pos < size; ++pos) {
    sample_responses[pos] = responseOf(sample_rows[pos]);
  }
  if (const std::vector<uint32_t>* classIDs = classIDsOfRows()) {
    sample_classes.resize(size);
    for (uint64_t pos = 0; pos < size; ++pos) {
      sample_classes[pos] = (*classIDs)[sample_rows[pos]];
    }
  }
}

void Tree::finishSampleRows() {
  sampleIDs.assign(sample_rows.begin(), sample_rows.end());
  sample_rows = std::vector<uint32_t>();
  sample_responses = std::vector<double>();
  sample_classes = std::vector<uint32_t>();
}

void Tree::releaseGrowthScratch() {
  all_level_masks = std::vector<uint64_t>();
  node_levels_scratch = std::vector<double>();
  drawn_split_values = std::vector<double>();
  split_candidate_pool = std::vector<uint64_t>();
  // The node arrays keep their size from here on: room left over by growth
  // beyond a sixteenth goes back.
  expected_num_nodes = split_varIDs.size();
  if (split_varIDs.capacity() > expected_num_nodes + expected_num_nodes / 16 + 16) {
    forEachFullTreeArray([](auto& array) { array.shrink_to_fit(); });
  }
  oob_sampleIDs.shrink_to_fit();
  sample_partition.release();
  value_ranking.release();
  large_q_min_sizes = std::vector<uint64_t>();
}

void Tree::growFullTree() {
  reserveNodes(expected_num_nodes + expected_num_nodes / 16);
  start_pos[0] = 0;
  end_pos[0] = sample_rows.size();
  nodeID_in_root[0] = 0;
  depth = 0;
  depth_boundary_nodeID = 0;

  pending_split_values.clear();
  split_candidate_pool.clear();
  defer_split_values = true;
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (stopRequested()) {
      break;
    }
    if (!splitNodeFullTree(nodeID)) {
      advanceDepth(nodeID, split_varIDs.size(), depth_boundary_nodeID);
    }
  }
  defer_split_values = false;
  settleSplitValues();
}

void Tree::settleSplitValues() {
  for (const PendingSplitValue& pending : pending_split_values) {
    split_values[pending.nodeID] = midpointSplitValue(data->getUniqueValue(pending.varID, pending.lower_entry),
        data->getUniqueValue(pending.varID, pending.upper_entry));
  }
  pending_split_values = std::vector<PendingSplitValue>();
}

void Tree::advanceDepth(uint64_t nodeID, uint64_t num_nodes, uint64_t& boundary_nodeID) {
  if (nodeID >= boundary_nodeID) {
    ++depth;
    boundary_nodeID = num_nodes - 2;
  }
}

bool Tree::splitNodeFullTree(uint64_t nodeID) {
  const uint64_t rootID = nodeID_in_root[nodeID];
  const bool in_root = nodeID == 0 || rootID != 0;
  const bool copied = in_root && rootID < root_split_varIDs.size() &&
                      (root_child_nodeIDs[0][rootID] != 0 || root_child_nodeIDs[1][rootID] != 0);

  uint64_t split_varID;
  if (copied) {
    split_varIDs[nodeID] = root_split_varIDs[rootID];
    split_values[nodeID] = root_split_values[rootID];
    split_varID = root_split_varIDs[rootID];
  } else {
    createPossibleSplitVarSubset(possible_split_varIDs);
    split_left_entry = kNoIndexEntry;
    if (splitNodeInternal(nodeID, possible_split_varIDs)) {
      return true;
    }
    split_varID = split_varIDs[nodeID];
    split_varIDs[nodeID] = data->mapColumnIndex(split_varID);
  }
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

  uint64_t right_start =
      partitionSamples(start, end, split_varID, split_value, copied ? kNoIndexEntry : split_left_entry);
  end_pos[left_childID] = right_start;
  start_pos[right_childID] = right_start;
  end_pos[right_childID] = end;

  addImpurityImportance(nodeID, split_varID);
  return false;
}

void Tree::createPossibleSplitVarSubset(std::vector<uint64_t>& result) {
  result.clear();
  const std::vector<uint64_t>& always_split = listOrEmpty(always_split_varIDs);
  const std::vector<double>& weights = listOrEmpty(split_select_weights);
  if (weights.empty()) {
    const std::vector<uint64_t>& no_split = data->getNoSplitColumns();
    const uint64_t num_candidates = numCandidateColumns();
    if (always_split.empty() && skipDrawIsFisherYates(num_candidates, mtry)) {
      // Every node draws from the same pool: listed once per tree, copied
      // per node (the same draws as listing it each time).
      if (split_candidate_pool.empty()) {
        listUnskipped(split_candidate_pool, num_candidates, no_split);
      }
      result.assign(split_candidate_pool.begin(), split_candidate_pool.end());
      drawFromPoolFisherYates(result, rng, mtry);
    } else if (always_split.empty()) {
      drawWithoutReplacementSkip(result, rng, num_candidates, no_split, mtry);
    } else {
      std::vector<uint64_t> skip(no_split);
      skip.insert(skip.end(), always_split.begin(), always_split.end());
      std::sort(skip.begin(), skip.end());
      drawWithoutReplacementSkip(result, rng, numCandidateColumns(), skip, mtry);
    }
  } else {
    drawWithoutReplacementWeighted(result, rng, listOrEmpty(split_select_varIDs), mtry, weights);
  }
  result.insert(result.end(), always_split.begin(), always_split.end());
}

uint64_t Tree::numCandidateColumns() const {
  uint64_t num_cols = data->getNumCols();
  if (importance_mode == IMPORTANCE_IMPURITY_CORRECTED) {
    return 2 * num_cols - data->getNoSplitColumns().size();
  }
  return num_cols;
}

uint64_t Tree::partitionSamples(uint64_t start, uint64_t end, uint64_t varID, double split_value, uint64_t left_entry) {
  const bool ordered = data->isOrderedColumn(varID);
  const uint32_t* rows = sample_rows.data() + start;
  const uint32_t* index = data->getValueIndexColumn(varID);
  if (ordered && index != nullptr && rowsFitGathers(data->getNumRows())) {
    // A value is at most the split value exactly when its index entry lies
    // below the number of distinct values at most the split value.
    const uint64_t num_left_values =
        left_entry != kNoIndexEntry ? left_entry + 1 : data->countUniqueValuesAtMost(varID, split_value);
    if (end - start <= kSwapRuleMaxSize) {
      return start + partitionBySwaps(end - start, sample_rows.data() + start,
                         sample_responses.empty() ? nullptr : sample_responses.data() + start,
                         sample_classes.empty() ? nullptr : sample_classes.data() + start,
                         [index, num_left_values](uint32_t row) { return index[row] >= num_left_values; });
    }
    if (num_left_values == 0) {
      sample_partition.setRightBits(end - start, [](uint64_t) { return true; });
    } else {
      sample_partition.setRightBitsAboveAt(index, rows, end - start, static_cast<uint32_t>(num_left_values - 1));
    }
    return start + applyPartition(start);
  }
  withValueReader(*data, varID, [&](auto value_of) {
    if (ordered) {
      sample_partition.setRightBits(end - start, [&](uint64_t i) { return !(value_of(rows[i]) <= split_value); });
    } else {
      sample_partition.setRightBits(end - start,
          [&](uint64_t i) { return goesRight(value_of(rows[i]), split_value, false); });
    }
  });
  return start + applyPartition(start);
}

uint64_t Tree::applyPartition(uint64_t start) {
  const uint64_t num_left = sample_partition.apply(sample_rows.data() + start);
  if (!sample_responses.empty()) {
    sample_partition.replay(sample_responses.data() + start);
  }
  if (!sample_classes.empty()) {
    sample_partition.replay(sample_classes.data() + start);
  }
  return num_left;
}

bool Tree::hasDifferentResponses(uint64_t start, uint64_t end) const {
  if (start >= end) {
    return false;
  }
  double previous = responseAt(start);
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    const double value = responseAt(pos);
    if (!(value == previous)) {
      return true;
    }
    previous = value;
  }
  return false;
}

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

}  // namespace quillmoor
