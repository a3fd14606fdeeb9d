// Permutation importance, the classic way: per tree, the out-of-bag error of
// the tree with one predictor's values permuted among its out-of-bag rows,
// less its error on the rows as they are; averaged over the trees.
//
// The trees are worked on in parallel, each drawing its permutations from a
// generator of its own seeded in tree order on the calling thread, and the
// per-tree differences are summed in tree order afterwards: the result
// depends on the seed alone, not on the number of threads.

#include "forest/Forest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "forest/ForestClassBased.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/PermutationImportance.h"
#include "tree/kinds/TreeProbability.h"
#include "tree/model/levelMasks.h"

namespace quillmoor {

namespace {

// No variable is permuted: the walk reads every value from the row itself.
constexpr uint64_t kNoPermutedVariable = std::numeric_limits<uint64_t>::max();

// The walk of rows through one tree, by the routing rule of levelMasks.h.
// The plain cells of each inner node's ordered split column are looked up
// once per tree, since the walk reads them many times over.
class TreeWalk {
 public:
  TreeWalk(const Tree& tree, const Data& data)
      : children(tree.getChildNodeIDs()),
        split_varIDs(tree.getSplitVarIDs()),
        split_values(tree.getSplitValues()),
        data(data),
        plain_columns(split_varIDs.size(), nullptr) {
    for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
      const uint64_t varID = split_varIDs[nodeID];
      if (isInner(nodeID) && data.isOrderedColumn(varID)) {
        plain_columns[nodeID] = data.getPlainColumn(varID);
      }
    }
  }

  bool isInner(uint64_t nodeID) const { return children[0][nodeID] != 0 || children[1][nodeID] != 0; }

  // Terminal node that `row` reaches from node `start`, reading the value of
  // permuted_varID from `substitute_row` instead: the row's way with that one
  // predictor taken from another row. With `path`, the inner nodes passed are
  // appended to it.
  uint64_t walkFrom(uint64_t row, uint64_t start, uint64_t permuted_varID, uint64_t substitute_row,
      std::vector<uint64_t>* path) const {
    uint64_t nodeID = start;
    while (isInner(nodeID)) {
      if (path != nullptr) {
        path->push_back(nodeID);
      }
      const uint64_t varID = split_varIDs[nodeID];
      const uint64_t value_row = varID == permuted_varID ? substitute_row : row;
      const double* column = plain_columns[nodeID];
      const bool right = column != nullptr
                             ? goesRight(column[value_row], split_values[nodeID], true)
                             : goesRight(data.get(value_row, varID), split_values[nodeID], data.isOrderedColumn(varID));
      nodeID = children[right ? 1 : 0][nodeID];
    }
    return nodeID;
  }

 private:
  const std::vector<std::vector<uint64_t>>& children;
  const std::vector<uint64_t>& split_varIDs;
  const std::vector<double>& split_values;
  const Data& data;
  std::vector<const double*> plain_columns;
};

// The ways of a tree's out-of-bag rows through it, as they are. A row's way
// with one predictor permuted is the same down to the first node that splits
// on that predictor; a row that meets none ends where it did.
struct OutOfBagWays {
  // Inner nodes passed by row k: inner_nodes[start[k]] .. inner_nodes[start[k + 1] - 1].
  std::vector<uint64_t> inner_nodes;
  std::vector<uint64_t> start;
  std::vector<uint64_t> terminal_nodeIDs;

  OutOfBagWays(const TreeWalk& walk, const std::vector<uint64_t>& oob_rows) {
    start.reserve(oob_rows.size() + 1);
    terminal_nodeIDs.reserve(oob_rows.size());
    start.push_back(0);
    for (uint64_t row : oob_rows) {
      terminal_nodeIDs.push_back(walk.walkFrom(row, 0, kNoPermutedVariable, row, &inner_nodes));
      start.push_back(inner_nodes.size());
    }
  }

  // First node on the way of row k that splits on varID; kNoNode if none.
  uint64_t firstSplitOn(const Tree& tree, uint64_t k, uint64_t varID) const {
    const auto& split_varIDs = tree.getSplitVarIDs();
    for (uint64_t i = start[k]; i < start[k + 1]; ++i) {
      if (split_varIDs[inner_nodes[i]] == varID) {
        return inner_nodes[i];
      }
    }
    return kNoNode;
  }

  static constexpr uint64_t kNoNode = std::numeric_limits<uint64_t>::max();
};

// A tree's loss at a terminal node for a row, in the error measure the
// forest kind reports as its out-of-bag error, so that the importance is an
// increase of that error: the squared error (regression), a wrong class
// (classification), the squared distance of the true class's probability
// from 1 (probability).
class TreeLoss {
 public:
  TreeLoss(const Forest& forest, const Data& data, uint64_t dependent_varID) {
    const uint64_t num_rows = data.getNumRows();
    responses.resize(num_rows);
    for (uint64_t row = 0; row < num_rows; ++row) {
      responses[row] = data.get(row, dependent_varID);
    }
    if (dynamic_cast<const ForestProbability*>(&forest) != nullptr) {
      measure = Measure::CLASS_PROBABILITY;
      // A response that is no class of the forest has probability 0.
      const auto& class_values = static_cast<const ForestClassBased&>(forest).getClassValues();
      classIDs.resize(num_rows);
      for (uint64_t row = 0; row < num_rows; ++row) {
        classIDs[row] = static_cast<uint64_t>(
            std::find(class_values.begin(), class_values.end(), responses[row]) - class_values.begin());
      }
    } else if (dynamic_cast<const ForestClassification*>(&forest) != nullptr) {
      measure = Measure::MISCLASSIFICATION;
    } else {
      measure = Measure::SQUARED_ERROR;
    }
  }

  double operator()(const Tree& tree, uint64_t nodeID, uint64_t row) const {
    switch (measure) {
      case Measure::MISCLASSIFICATION:
        return tree.getSplitValues()[nodeID] != responses[row] ? 1.0 : 0.0;
      case Measure::CLASS_PROBABILITY: {
        // A probability forest holds probability trees only.
        const auto& frequencies = static_cast<const TreeProbability&>(tree).getTerminalClassCounts()[nodeID];
        const double probability = classIDs[row] < frequencies.size() ? frequencies[classIDs[row]] : 0.0;
        return (1.0 - probability) * (1.0 - probability);
      }
      case Measure::SQUARED_ERROR:
      default: {
        const double difference = tree.getSplitValues()[nodeID] - responses[row];
        return difference * difference;
      }
    }
  }

 private:
  enum class Measure { SQUARED_ERROR, MISCLASSIFICATION, CLASS_PROBABILITY };
  Measure measure;
  std::vector<double> responses;
  std::vector<uint64_t> classIDs;
};

// Mean loss of `tree` over its out-of-bag rows with permuted_varID taken
// from the rows of `substitutes` (position by position); without a
// permuted variable, over the rows as they are.
double meanLoss(const Tree& tree, const TreeWalk& walk, const TreeLoss& loss, const std::vector<uint64_t>& oob_rows,
    const OutOfBagWays& ways, uint64_t permuted_varID, const std::vector<uint64_t>& substitutes) {
  double sum = 0.0;
  for (uint64_t k = 0; k < oob_rows.size(); ++k) {
    const uint64_t row = oob_rows[k];
    const uint64_t first =
        permuted_varID == kNoPermutedVariable ? OutOfBagWays::kNoNode : ways.firstSplitOn(tree, k, permuted_varID);
    const uint64_t terminal = first == OutOfBagWays::kNoNode
                                  ? ways.terminal_nodeIDs[k]
                                  : walk.walkFrom(row, first, permuted_varID, substitutes[k], nullptr);
    sum += loss(tree, terminal, row);
  }
  return sum / static_cast<double>(oob_rows.size());
}

// Per variable of varIDs, the increase of the tree's mean out-of-bag loss
// when the variable is permuted among the out-of-bag rows. A variable the
// tree does not split on cannot change its predictions: its increase is 0,
// and no permutation is drawn for it.
std::vector<double> treeLossIncreases(const Tree& tree, const Data& data, const TreeLoss& loss,
    const std::vector<uint64_t>& oob_rows, const std::vector<uint64_t>& varIDs, uint32_t seed) {
  std::vector<double> increases(varIDs.size(), 0.0);
  const TreeWalk walk(tree, data);
  const auto& split_varIDs = tree.getSplitVarIDs();
  std::vector<bool> splits_on(data.getNumCols(), false);
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (walk.isInner(nodeID)) {
      splits_on[split_varIDs[nodeID]] = true;
    }
  }

  const OutOfBagWays ways(walk, oob_rows);
  const double unpermuted = meanLoss(tree, walk, loss, oob_rows, ways, kNoPermutedVariable, oob_rows);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> permuted;
  for (uint64_t j = 0; j < varIDs.size(); ++j) {
    if (!splits_on[varIDs[j]]) {
      continue;
    }
    permuted = oob_rows;
    std::shuffle(permuted.begin(), permuted.end(), rng);
    increases[j] = meanLoss(tree, walk, loss, oob_rows, ways, varIDs[j], permuted) - unpermuted;
  }
  return increases;
}

}  // namespace

PermutationImportance Forest::computePermutationImportance(const std::vector<std::vector<uint64_t>>& inbag_counts) {
  if (trees.size() != num_trees || inbag_counts.size() < num_trees) {
    throw std::runtime_error("Number of loaded trees or of their in-bag counts not equal to num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    if (inbag_counts[i].size() != num_samples) {
      throw std::runtime_error("Saved forest element inbag.counts has no count per sample of the data for tree " +
                               std::to_string(i) + ": the forest was grown without keeping them, or on other data.");
    }
  }

  const TreeLoss loss(*this, *data, dependent_varID);
  // Drawn here, in tree order, so that a tree's permutations do not depend
  // on the worker that computes them.
  std::vector<uint32_t> seeds(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    seeds[i] = treeSeed(i);
  }

  // Per tree its increases, written by the worker of that tree only; empty
  // for a tree without out-of-bag rows.
  std::vector<std::vector<double>> increases(num_trees);
  resetInterrupt();
  runWorkers("Computing permutation importance..", num_trees, [&](uint32_t thread_idx) {
    workOnRange(thread_idx, thread_tree_ranges, [&](uint64_t tree_idx) {
      std::vector<uint64_t> oob_rows;
      for (uint64_t row = 0; row < num_samples; ++row) {
        if (inbag_counts[tree_idx][row] == 0) {
          oob_rows.push_back(row);
        }
      }
      if (!oob_rows.empty()) {
        increases[tree_idx] =
            treeLossIncreases(*trees[tree_idx], *data, loss, oob_rows, independent_varIDs, seeds[tree_idx]);
      }
    });
  });
  throwIfStopped();

  PermutationImportance result;
  const uint64_t num_vars = independent_varIDs.size();
  result.importance.assign(num_vars, 0.0);
  for (const auto& tree_increases : increases) {
    if (tree_increases.empty()) {
      continue;
    }
    ++result.num_trees_used;
    for (uint64_t j = 0; j < num_vars; ++j) {
      result.importance[j] += tree_increases[j];
    }
  }
  const auto num_used = static_cast<double>(result.num_trees_used);
  std::vector<double> squares(num_vars, 0.0);
  for (uint64_t j = 0; j < num_vars; ++j) {
    result.importance[j] /= num_used;
  }
  for (const auto& tree_increases : increases) {
    for (uint64_t j = 0; j < tree_increases.size(); ++j) {
      const double deviation = tree_increases[j] - result.importance[j];
      squares[j] += deviation * deviation;
    }
  }
  result.standard_error.resize(num_vars);
  for (uint64_t j = 0; j < num_vars; ++j) {
    result.standard_error[j] = result.num_trees_used < 2 ? std::numeric_limits<double>::quiet_NaN()
                                                         : std::sqrt(squares[j] / (num_used - 1) / num_used);
  }
  return result;
}

}  // namespace quillmoor
