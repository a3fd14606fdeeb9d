// The prediction walk: from the top node to the terminal node a row
// reaches, by the routing rule of levelMasks.h, for new data or for the
// tree's out-of-bag samples.

#include "tree/model/Tree.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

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
  const bool compact = tree.hasCompactNodes();
  const auto& child_nodeIDs = tree.getChildNodeIDs();
  has_nodes = compact || (child_nodeIDs.size() == 2 && !child_nodeIDs[0].empty());
  if (!has_nodes) {
    return;
  }
  const auto& split_values = tree.getSplitValues();
  const uint64_t num_nodes = compact ? tree.getNodeLinks().size() : tree.getSplitVarIDs().size();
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
  auto fill = [&](uint64_t nodeID, uint64_t left, uint64_t right, uint64_t varID) {
    Node& node = packed[nodeID];
    if (left == 0 && right == 0) {
      // Any readable cell will do: both ways lead back here.
      node.child[0] = node.child[1] = static_cast<uint32_t>(nodeID);
      node.column = first_plain_column;
    } else {
      node.child[0] = static_cast<uint32_t>(left);
      node.child[1] = static_cast<uint32_t>(right);
      node.column = varID < num_cols ? plain_columns[varID] : nullptr;
    }
    all_plain = all_plain && node.column != nullptr;
    node.split_value = split_values[nodeID];
  };
  if (compact) {
    const uint32_t* links = tree.getNodeLinks().data();
    const uint32_t var_bits = tree.getLinkVarBits();
    const uint64_t var_mask = (uint64_t{1} << var_bits) - 1;
    for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
      const uint64_t left = links[nodeID] >> var_bits;
      fill(nodeID, left, left == 0 ? 0 : left + 1, links[nodeID] & var_mask);
    }
  } else {
    const auto& left_childIDs = child_nodeIDs[0];
    const auto& right_childIDs = child_nodeIDs[1];
    const auto& split_varIDs = tree.getSplitVarIDs();
    for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
      fill(nodeID, left_childIDs[nodeID], right_childIDs[nodeID], split_varIDs[nodeID]);
    }
  }
  nodes = packed;
}

void PredictionWalk::walkRange(uint64_t first, uint64_t count, uint64_t* terminal_nodeIDs) const {
  walk(
      count, [first](uint64_t i) { return first + i; }, terminal_nodeIDs);
}

void PredictionWalk::walkRows(const uint64_t* rows, uint64_t count, uint64_t* terminal_nodeIDs) const {
  walk(
      count, [rows](uint64_t i) { return rows[i]; }, terminal_nodeIDs);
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
  const uint64_t varID = tree->splitVarIDOf(nodeID);
  const bool right = goesRight(data->get(row, varID), node.split_value, data->isOrderedColumn(varID));
  return node.child[right];
}

void Tree::compactNodes(uint64_t num_cols) {
  const uint64_t num_nodes = split_values.size();
  if (num_nodes == 0 || child_nodeIDs.size() != 2 || child_nodeIDs[0].size() != num_nodes ||
      child_nodeIDs[1].size() != num_nodes || split_varIDs.size() != num_nodes) {
    return;
  }
  uint32_t var_bits = 0;
  while (var_bits < 32 && (uint64_t{1} << var_bits) < num_cols) {
    ++var_bits;
  }
  // Every child ID is below num_nodes, so that it fits above the variable.
  if (var_bits >= 32 || num_nodes > (uint64_t{1} << (32 - var_bits))) {
    return;
  }
  const auto& left = child_nodeIDs[0];
  const auto& right = child_nodeIDs[1];
  std::vector<uint32_t> links(num_nodes);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    const uint64_t varID = split_varIDs[nodeID];
    const bool terminal = left[nodeID] == 0 && right[nodeID] == 0;
    // A child 0 would read as a leaf; grown trees make children in pairs
    // after their parent, but a saved tree need not.
    if (varID >= num_cols || (!terminal && (left[nodeID] == 0 || right[nodeID] != left[nodeID] + 1))) {
      return;
    }
    links[nodeID] = static_cast<uint32_t>(((terminal ? 0 : left[nodeID]) << var_bits) | varID);
  }
  node_links = std::move(links);
  link_var_bits = var_bits;
  std::vector<std::vector<uint64_t>>().swap(child_nodeIDs);
  std::vector<uint64_t>().swap(split_varIDs);
}

uint64_t Tree::childOf(uint64_t nodeID, uint64_t sampleID) const {
  const uint64_t varID = split_varIDs[nodeID];
  const bool right = goesRight(data->get(sampleID, varID), split_values[nodeID], data->isOrderedColumn(varID));
  return child_nodeIDs[right ? 1 : 0][nodeID];
}

}  // namespace quillmoor
