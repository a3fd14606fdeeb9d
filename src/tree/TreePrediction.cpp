// The prediction walk: from the top node to the terminal node a row
// reaches, by the routing rule of levelMasks.h, for new data or for the
// tree's out-of-bag samples.

#include "Tree.h"

#include <algorithm>
#include <cstring>

namespace quillmoor {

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
  const double* any_column = nullptr;
  for (uint64_t col = 0; col < num_cols && any_column == nullptr; ++col) {
    any_column = prediction_data->getPlainColumn(col);
  }
  // Node i sits at slot i + 1 of 32 bytes, from a 64-byte boundary on: the
  // two children of a node (always a pair of IDs i, i + 1 with i odd) share
  // one cache line, which the walk fetches ahead.
  const uint64_t num_nodes = split_varIDs.size();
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
    std::memcpy(&node[3], &split_values[nodeID], sizeof(double));
  }
  const uint64_t* const oob_rows = oob_sampleIDs.data();

  // One step from a node: the node the row goes to next. Columns without
  // plain cells take the general route, out of line.
  auto step = [nodes, prediction_data, this](uint64_t nodeID, uint64_t row) -> uint64_t {
    const uint64_t* node = nodes + 4 * nodeID;
    __builtin_prefetch(nodes + 4 * node[0]);
    if (node[2] == 0) {
      return predictionStepWithGet(prediction_data, nodes, nodeID, row);
    }
    double split_value;
    std::memcpy(&split_value, &node[3], sizeof(double));
    const double value = reinterpret_cast<const double*>(static_cast<uintptr_t>(node[2]))[row];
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
        changes |= next ^ at[lane];
        at[lane] = next;
      }
      moved = changes != 0;
    }
    for (uint64_t lane = 0; lane < kLanes; ++lane) {
      terminal[i + lane] = at[lane];
    }
  }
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

uint64_t Tree::predictionStepWithGet(const Data* prediction_data, const uint64_t* nodes, uint64_t nodeID,
    uint64_t row) const {
  const uint64_t* node = nodes + 4 * nodeID;
  double split_value;
  std::memcpy(&split_value, &node[3], sizeof(double));
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(prediction_data->get(row, varID), split_value, prediction_data->isOrderedColumn(varID));
  return node[right ? 1 : 0];
}

uint64_t Tree::childOf(uint64_t nodeID, uint64_t sampleID) const {
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(data->get(sampleID, varID), split_values[nodeID], data->isOrderedColumn(varID));
  return child_nodeIDs[right ? 1 : 0][nodeID];
}

}  // namespace quillmoor
