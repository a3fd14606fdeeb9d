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
  const PredictionWalk walk(*this, prediction_data);
  if (oob_prediction) {
    walk.walkRows(oob_sampleIDs.data(), num_predictions, prediction_terminal_nodeIDs.data());
  } else {
    walk.walkRange(0, num_predictions, prediction_terminal_nodeIDs.data());
  }
}

PredictionWalk::PredictionWalk(const Tree& tree, const Data* prediction_data)
    : tree(tree), data(prediction_data) {
  const auto& child_nodeIDs = tree.getChildNodeIDs();
  has_nodes = child_nodeIDs.size() == 2 && !child_nodeIDs[0].empty();
  if (!has_nodes) {
    return;
  }
  // The node arrays packed node by node, so that a step of the walk reads
  // one place: left child, right child, the plain cells of the split
  // variable when it is an ordered plain column (0: the step reads the data
  // with get), split value. A terminal node leads to itself both ways, so
  // that a finished walk can go on stepping in place.
  const auto& split_varIDs = tree.getSplitVarIDs();
  const auto& split_values = tree.getSplitValues();
  const uint64_t num_cols = data->getNumCols();
  const double* any_column = nullptr;
  for (uint64_t col = 0; col < num_cols && any_column == nullptr; ++col) {
    any_column = data->getPlainColumn(col);
  }
  // Node i sits at slot i + 1 of 32 bytes, from a 64-byte boundary on: the
  // two children of a node (always a pair of IDs i, i + 1 with i odd) share
  // one cache line, which the walk fetches ahead.
  const uint64_t num_nodes = split_varIDs.size();
  storage.resize(4 * (num_nodes + 1) + 8);
  const uint64_t misalignment = (reinterpret_cast<uintptr_t>(storage.data()) % 64) / sizeof(uint64_t);
  nodes = storage.data() + (misalignment == 0 ? 0 : 8 - misalignment) + 4;
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    uint64_t* node = nodes + 4 * nodeID;
    const uint64_t varID = split_varIDs[nodeID];
    const bool terminal = child_nodeIDs[0][nodeID] == 0 && child_nodeIDs[1][nodeID] == 0;
    const double* column = any_column;
    if (!terminal) {
      const bool ordered = varID < num_cols && data->isOrderedColumn(varID);
      column = ordered ? data->getPlainColumn(varID) : nullptr;
    }
    node[0] = terminal ? nodeID : child_nodeIDs[0][nodeID];
    node[1] = terminal ? nodeID : child_nodeIDs[1][nodeID];
    node[2] = reinterpret_cast<uintptr_t>(column);
    std::memcpy(&node[3], &split_values[nodeID], sizeof(double));
  }
}

void PredictionWalk::walkRange(uint64_t first, uint64_t count, uint64_t* terminal_nodeIDs) const {
  walk(count, [first](uint64_t i) { return first + i; }, terminal_nodeIDs);
}

void PredictionWalk::walkRows(const uint64_t* rows, uint64_t count, uint64_t* terminal_nodeIDs) const {
  walk(count, [rows](uint64_t i) { return rows[i]; }, terminal_nodeIDs);
}

template <typename RowOf>
void PredictionWalk::walk(uint64_t count, RowOf row_of, uint64_t* terminal) const {
  if (!has_nodes) {
    std::fill(terminal, terminal + count, 0);
    return;
  }
  const uint64_t* const nodes = this->nodes;

  // One step from a node: the node the row goes to next. Columns without
  // plain cells take the general route, out of line.
  auto step = [nodes, this](uint64_t nodeID, uint64_t row) -> uint64_t {
    const uint64_t* node = nodes + 4 * nodeID;
    __builtin_prefetch(nodes + 4 * node[0]);
    if (node[2] == 0) {
      return stepWithGet(nodeID, row);
    }
    double split_value;
    std::memcpy(&split_value, &node[3], sizeof(double));
    const double value = reinterpret_cast<const double*>(static_cast<uintptr_t>(node[2]))[row];
    return node[value <= split_value ? 0 : 1];
  };

  // Eight rows walk at once, so that their reads overlap, until all eight
  // stand still.
  constexpr uint64_t kLanes = 8;
  uint64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    uint64_t rows[kLanes];
    uint64_t at[kLanes];
    for (uint64_t lane = 0; lane < kLanes; ++lane) {
      rows[lane] = row_of(i + lane);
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
  for (; i < count; ++i) {
    const uint64_t row = row_of(i);
    uint64_t at = 0;
    uint64_t next = step(at, row);
    while (next != at) {
      at = next;
      next = step(at, row);
    }
    terminal[i] = at;
  }
}

uint64_t PredictionWalk::stepWithGet(uint64_t nodeID, uint64_t row) const {
  const uint64_t* node = nodes + 4 * nodeID;
  double split_value;
  std::memcpy(&split_value, &node[3], sizeof(double));
  const uint64_t varID = tree.getSplitVarIDs()[nodeID];
  const bool right = goesRight(data->get(row, varID), split_value, data->isOrderedColumn(varID));
  return node[right ? 1 : 0];
}

uint64_t Tree::childOf(uint64_t nodeID, uint64_t sampleID) const {
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(data->get(sampleID, varID), split_values[nodeID], data->isOrderedColumn(varID));
  return child_nodeIDs[right ? 1 : 0][nodeID];
}

}  // namespace quillmoor
