#include "resultList.h"

#include <algorithm>
#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdexcept>
#include <string>

#include "ForestClassification.h"
#include "ForestProbability.h"
#include "TreeProbability.h"
#include "globals.h"

namespace quillmoor {

namespace {

// The trees were grown on worker threads, so their memory goes back to
// those threads' allocator arenas, where R's allocations on this thread do
// not reuse it. Handing the freed pages back to the system now and then
// keeps the copy from holding the forest twice.
constexpr uint64_t kTreesPerTrim = 16;

void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The per-tree elements of a saved forest, each a list over the trees.
struct SavedTrees {
  Rcpp::List child_nodeIDs;
  Rcpp::List split_varIDs;
  Rcpp::List split_values;
  Rcpp::List score_values;
  Rcpp::List is_in_best;
  Rcpp::List nodeID_in_root;
  Rcpp::List inbag_counts;
  Rcpp::List terminal_class_counts;
};

// Copies the trees into R one by one. With `release`, each tree leaves the
// forest once copied, so that the trees are never held twice, in the engine
// and in R; the forest has no trees afterwards.
SavedTrees copyTreesToR(Forest& forest, ForestKind kind, bool representative, bool release, bool integer_ids) {
  const uint64_t num_trees = forest.getNumLoadedTrees();
  SavedTrees saved{Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees),
      Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees)};
  for (uint64_t i = 0; i < num_trees; ++i) {
    std::unique_ptr<Tree> released;
    if (release) {
      released = forest.releaseTree(i);
    }
    const Tree* tree = release ? released.get() : &forest.getTree(i);
    const auto& children = tree->getChildNodeIDs();
    Rcpp::List sides(children.size());
    for (size_t side = 0; side < children.size(); ++side) {
      sides[side] = toIDs(children[side], integer_ids);
    }
    saved.child_nodeIDs[i] = sides;
    saved.split_varIDs[i] = toIDs(tree->getSplitVarIDs(), integer_ids);
    saved.split_values[i] = toNumeric(tree->getSplitValues());
    if (representative) {
      saved.score_values[i] = toNumeric(tree->getScoreValues());
    }
    saved.is_in_best[i] = toLogical(tree->getIsInBest());
    saved.nodeID_in_root[i] = toIDs(tree->getNodeIDInRoot(), integer_ids);
    saved.inbag_counts[i] = toIDs(tree->getInbagCounts(), integer_ids);
    if (kind == ForestKind::PROBABILITY) {
      const auto& counts = static_cast<const TreeProbability&>(*tree).getTerminalClassCounts();
      Rcpp::List nodes(counts.size());
      for (size_t node = 0; node < counts.size(); ++node) {
        nodes[node] = toNumeric(counts[node]);
      }
      saved.terminal_class_counts[i] = nodes;
    }
    if (release && i % kTreesPerTrim == kTreesPerTrim - 1) {
      returnFreedMemory();
    }
  }
  return saved;
}

Rcpp::List snpOrder(const Forest& forest, uint64_t num_snp_columns) {
  const auto& order = forest.getData()->getSnpOrder();
  Rcpp::List result(num_snp_columns);
  for (uint64_t i = 0; i < num_snp_columns; ++i) {
    result[i] = toNumeric(order[i]);
  }
  return result;
}

const std::vector<double>& classValues(const Forest& forest, ForestKind kind) {
  if (kind == ForestKind::CLASSIFICATION) {
    return static_cast<const ForestClassification&>(forest).getClassValues();
  }
  return static_cast<const ForestProbability&>(forest).getClassValues();
}

const std::vector<double>& classWeights(const Forest& forest, ForestKind kind) {
  if (kind == ForestKind::CLASSIFICATION) {
    return static_cast<const ForestClassification&>(forest).getClassWeights();
  }
  return static_cast<const ForestProbability&>(forest).getClassWeights();
}

// The saved forest, element by element in the order of its layout; with
// `release`, the trees leave the forest as they are copied. The
// representative layout has no
// "num.trees" and no "class.weights" and carries the "score.values" of the
// root splits.
Rcpp::List savedForestLayout(Forest& forest, const ResultRequest& request, bool representative, bool release) {
  const double dependent_varID = static_cast<double>(forest.getDependentVarID());
  const double num_trees = static_cast<double>(forest.getNumTrees());
  const Rcpp::LogicalVector is_ordered = toLogical(forest.getIsOrderedVariable());
  const SavedTrees trees = copyTreesToR(forest, request.kind, representative, release, request.integer_ids);

  Rcpp::List saved;
  saved.push_back(dependent_varID, "dependent.varID");
  if (!representative) {
    saved.push_back(num_trees, "num.trees");
  }
  saved.push_back(trees.child_nodeIDs, "child.nodeIDs");
  saved.push_back(trees.split_varIDs, "split.varIDs");
  saved.push_back(trees.split_values, "split.values");
  if (representative) {
    saved.push_back(trees.score_values, "score.values");
  }
  saved.push_back(is_ordered, "is.ordered");
  if (request.write_snp_order) {
    saved.push_back(snpOrder(forest, request.num_snp_columns), "snp.order");
  }
  if (hasClasses(request.kind)) {
    saved.push_back(toNumeric(classValues(forest, request.kind)), "class.values");
    if (!representative) {
      saved.push_back(toNumeric(classWeights(forest, request.kind)), "class.weights");
    }
  }
  if (request.kind == ForestKind::PROBABILITY) {
    saved.push_back(trees.terminal_class_counts, "terminal.class.counts");
  }
  saved.push_back(trees.is_in_best, "is.in.best");
  saved.push_back(trees.nodeID_in_root, "nodeID.in.root");
  saved.push_back(trees.inbag_counts, "inbag.counts");
  return saved;
}

}  // namespace

Rcpp::LogicalVector toLogical(const std::vector<bool>& values) {
  Rcpp::LogicalVector result(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    result[i] = values[i];
  }
  return result;
}

SEXP toIDs(const std::vector<uint64_t>& values, bool as_integers) {
  // R's largest integer; NA_integer_ lies below every ID.
  constexpr uint64_t kLargestInteger = 2147483647;
  if (!as_integers || std::any_of(values.begin(), values.end(), [](uint64_t v) { return v > kLargestInteger; })) {
    return toNumeric(values);
  }
  Rcpp::IntegerVector result(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size())));
  int* out = INTEGER(result);
  for (size_t i = 0; i < values.size(); ++i) {
    out[i] = static_cast<int>(values[i]);
  }
  return result;
}

SEXP predictionsToR(const std::vector<std::vector<std::vector<double>>>& predictions) {
  if (predictions.size() == 1 && predictions[0].size() == 1) {
    return toNumeric(predictions[0][0]);
  }
  if (predictions.size() == 1) {
    Rcpp::List middle(predictions[0].size());
    for (size_t j = 0; j < predictions[0].size(); ++j) {
      middle[j] = toNumeric(predictions[0][j]);
    }
    return middle;
  }
  Rcpp::List outer(predictions.size());
  for (size_t i = 0; i < predictions.size(); ++i) {
    Rcpp::List middle(predictions[i].size());
    for (size_t j = 0; j < predictions[i].size(); ++j) {
      middle[j] = toNumeric(predictions[i][j]);
    }
    outer[i] = middle;
  }
  return outer;
}

void checkSnpOrderAvailable(const Forest& forest, const ResultRequest& request) {
  if (!request.write_snp_order || !(request.write_forest || request.repr_tree_mode)) {
    return;
  }
  if (forest.getData()->getSnpOrder().size() < request.num_snp_columns) {
    throw std::runtime_error(
        "The SNP level order cannot be saved: it was neither computed nor found in the saved forest.");
  }
}

void collectResults(Rcpp::List& result, Forest& forest, const ResultRequest& request) {
  result.push_back(predictionsToR(forest.getPredictions()), "predictions");
  result.push_back(static_cast<double>(forest.getNumTrees()), "num.trees");
  result.push_back(static_cast<double>(forest.getNumIndependentVariables()), "num.independent.variables");
  if (!request.prediction_mode) {
    result.push_back(static_cast<double>(forest.getMtry()), "mtry");
    result.push_back(static_cast<double>(forest.getMinNodeSize()), "min.node.size");
    if (forest.getImportanceMode() != IMPORTANCE_NONE) {
      result.push_back(toNumeric(forest.getVariableImportance()), "variable.importance");
    }
    result.push_back(forest.getPredictionError(), "prediction.error");
  }
  if (request.write_forest) {
    result.push_back(savedForestLayout(forest, request, false, !request.repr_tree_mode), "forest");
  }
  if (request.repr_tree_mode) {
    result.push_back(savedForestLayout(forest, request, true, true), "forest");
  }
}

}  // namespace quillmoor
