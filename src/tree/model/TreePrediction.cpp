// The prediction walk: from the top node to the terminal node a row
// reaches, by the routing rule of levelMasks.h, for new data or for the
// tree's out-of-bag samples.

#include "tree/model/Tree.h"

#include <algorithm>
#include <stdexcept>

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

PredictionWalk::PredictionWalk(const Data* prediction_data) : data(prediction_data) {
  const uint64_t num_cols = data->getNumCols();
  plain_columns.assign(num_cols, nullptr);
  for (uint64_t col = 0; col < num_cols; ++col) {
    const double* column = data->getPlainColumn(col);
    if (column != nullptr && data->isOrderedColumn(col)) {
      if (first_plain_column == nullptr) {
        first_plain_column = column;
      }
      plain_columns[col] = column;
    }
  }
}

PredictionWalk::PredictionWalk(const Tree& tree, const Data* prediction_data) : PredictionWalk(prediction_data) {
  pack(tree);
}

void PredictionWalk::pack(const Tree& tree) {
  this->tree = &tree;
  const auto& child_nodeIDs = tree.getChildNodeIDs();
  has_nodes = child_nodeIDs.size() == 2 && !child_nodeIDs[0].empty();
  if (!has_nodes) {
    return;
  }
  const auto& left_childIDs = child_nodeIDs[0];
  const auto& right_childIDs = child_nodeIDs[1];
  const auto& split_varIDs = tree.getSplitVarIDs();
  const auto& split_values = tree.getSplitValues();
  const uint64_t num_nodes = split_varIDs.size();
  // Node IDs travel in 32 bits inside the walk.
  if (num_nodes > UINT32_MAX) {
    throw std::runtime_error("Tree too large to predict with: more than 2^32 nodes.");
  }
  // Node i sits at slot i + 1 from a 64-byte boundary on: the two children
  // of a node (always a pair of IDs i, i + 1 with i odd) share one cache
  // line, which the walk fetches ahead.
  storage.resize(num_nodes + 3);
  const uint64_t misalignment = (reinterpret_cast<uintptr_t>(storage.data()) % 64) / sizeof(Node);
  Node* packed = storage.data() + (misalignment == 0 ? 0 : 2 - misalignment) + 1;
  const uint64_t num_cols = plain_columns.size();
  all_plain = true;
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    Node& node = packed[nodeID];
    const uint64_t varID = split_varIDs[nodeID];
    const bool terminal = left_childIDs[nodeID] == 0 && right_childIDs[nodeID] == 0;
    if (terminal) {
      // Any readable cell will do: both ways lead back here.
      node.child[0] = node.child[1] = static_cast<uint32_t>(nodeID);
      node.column = first_plain_column;
    } else {
      node.child[0] = static_cast<uint32_t>(left_childIDs[nodeID]);
      node.child[1] = static_cast<uint32_t>(right_childIDs[nodeID]);
      node.column = varID < num_cols ? plain_columns[varID] : nullptr;
    }
    all_plain = all_plain && node.column != nullptr;
    node.split_value = split_values[nodeID];
  }
  nodes = packed;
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
  // A step fetches the node's children ahead and takes the child by index,
  // not by a branch, which would fail half the time.
  if (all_plain) {
    walkLanes(count, row_of, terminal, [this](uint64_t nodeID, uint64_t row) {
      const Node& node = nodes[nodeID];
      __builtin_prefetch(nodes + node.child[0]);
      return static_cast<uint64_t>(node.child[!(node.column[row] <= node.split_value)]);
    });
  } else {
    walkLanes(count, row_of, terminal, [this](uint64_t nodeID, uint64_t row) {
      const Node& node = nodes[nodeID];
      __builtin_prefetch(nodes + node.child[0]);
      if (node.column == nullptr) {
        return stepWithGet(nodeID, row);
      }
      return static_cast<uint64_t>(node.child[!(node.column[row] <= node.split_value)]);
    });
  }
}

template <typename RowOf, typename Step>
void PredictionWalk::walkLanes(uint64_t count, RowOf row_of, uint64_t* terminal, Step step) const {
  // Eight rows walk at once, so that their reads overlap, until all eight
  // stand still. The lanes are written out one by one so that they stay in
  // registers: a step is a few instructions, and their number, more than
  // the reads, bounds the walk.
  auto advance = [&step](uint64_t& at, uint64_t row) {
    const uint64_t next = step(at, row);
    const uint64_t changed = next ^ at;
    at = next;
    return changed;
  };
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint64_t r0 = row_of(i), r1 = row_of(i + 1), r2 = row_of(i + 2), r3 = row_of(i + 3);
    const uint64_t r4 = row_of(i + 4), r5 = row_of(i + 5), r6 = row_of(i + 6), r7 = row_of(i + 7);
    uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
    uint64_t changes;
    do {
      changes = advance(a0, r0) | advance(a1, r1) | advance(a2, r2) | advance(a3, r3);
      changes |= advance(a4, r4) | advance(a5, r5) | advance(a6, r6) | advance(a7, r7);
    } while (changes != 0);
    terminal[i] = a0;
    terminal[i + 1] = a1;
    terminal[i + 2] = a2;
    terminal[i + 3] = a3;
    terminal[i + 4] = a4;
    terminal[i + 5] = a5;
    terminal[i + 6] = a6;
    terminal[i + 7] = a7;
  }
  for (; i < count; ++i) {
    const uint64_t row = row_of(i);
    uint64_t at = 0;
    while (advance(at, row) != 0) {
    }
    terminal[i] = at;
  }
}

uint64_t PredictionWalk::stepWithGet(uint64_t nodeID, uint64_t row) const {
  const Node& node = nodes[nodeID];
  const uint64_t varID = tree->getSplitVarIDs()[nodeID];
  const bool right = goesRight(data->get(row, varID), node.split_value, data->isOrderedColumn(varID));
  return node.child[right];
}

uint64_t Tree::childOf(uint64_t nodeID, uint64_t sampleID) const {
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(data->get(sampleID, varID), split_values[nodeID], data->isOrderedColumn(varID));
  return child_nodeIDs[right ? 1 : 0][nodeID];
}

}  // namespace quillmoor
