#include "resultList.h"

#include <stdexcept>
#include <string>

#include "ForestClassification.h"
#include "ForestProbability.h"
#include "globals.h"

namespace quillmoor {

namespace {

template <typename T>
Rcpp::NumericVector toNumeric(const std::vector<T>& values) {
  Rcpp::NumericVector result(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    result[i] = static_cast<double>(values[i]);
  }
  return result;
}

Rcpp::LogicalVector toLogical(const std::vector<bool>& values) {
  Rcpp::LogicalVector result(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    result[i] = values[i];
  }
  return result;
}

template <typename Convert>
Rcpp::List perTree(const Forest& forest, Convert convert) {
  uint64_t num_trees = forest.getNumLoadedTrees();
  Rcpp::List result(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    result[i] = convert(forest.getTree(i));
  }
  return result;
}

Rcpp::List childNodeIDs(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) {
    const auto& children = tree.getChildNodeIDs();
    Rcpp::List sides(children.size());
    for (size_t side = 0; side < children.size(); ++side) {
      sides[side] = toNumeric(children[side]);
    }
    return sides;
  });
}

Rcpp::List splitVarIDs(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toNumeric(tree.getSplitVarIDs()); });
}

Rcpp::List splitValues(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toNumeric(tree.getSplitValues()); });
}

Rcpp::List isInBest(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toLogical(tree.getIsInBest()); });
}

Rcpp::List nodeIDInRoot(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toNumeric(tree.getNodeIDInRoot()); });
}

Rcpp::List inbagCounts(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toNumeric(tree.getInbagCounts()); });
}

Rcpp::List scoreValues(const Forest& forest) {
  return perTree(forest, [](const Tree& tree) { return toNumeric(tree.getScoreValues()); });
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

Rcpp::List terminalClassCounts(const Forest& forest) {
  auto counts = static_cast<const ForestProbability&>(forest).getTerminalClassCounts();
  Rcpp::List result(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    Rcpp::List nodes(counts[i].size());
    for (size_t node = 0; node < counts[i].size(); ++node) {
      nodes[node] = toNumeric(counts[i][node]);
    }
    result[i] = nodes;
  }
  return result;
}

// The saved forest, element by element in the order of its layout. The
// representative layout has no "num.trees" and no "class.weights" and
// carries the "score.values" of the root splits.
Rcpp::List savedForestLayout(const Forest& forest, const ResultRequest& request, bool representative) {
  Rcpp::List saved;
  saved.push_back(static_cast<double>(forest.getDependentVarID()), "dependent.varID");
  if (!representative) {
    saved.push_back(static_cast<double>(forest.getNumTrees()), "num.trees");
  }
  saved.push_back(childNodeIDs(forest), "child.nodeIDs");
  saved.push_back(splitVarIDs(forest), "split.varIDs");
  saved.push_back(splitValues(forest), "split.values");
  if (representative) {
    saved.push_back(scoreValues(forest), "score.values");
  }
  saved.push_back(toLogical(forest.getIsOrderedVariable()), "is.ordered");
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
    saved.push_back(terminalClassCounts(forest), "terminal.class.counts");
  }
  saved.push_back(isInBest(forest), "is.in.best");
  saved.push_back(nodeIDInRoot(forest), "nodeID.in.root");
  saved.push_back(inbagCounts(forest), "inbag.counts");
  return saved;
}

}  // namespace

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

void collectResults(Rcpp::List& result, const Forest& forest, const ResultRequest& request) {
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
    result.push_back(savedForestLayout(forest, request, false), "forest");
  }
  if (request.repr_tree_mode) {
    result.push_back(savedForestLayout(forest, request, true), "forest");
  }
}

}  // namespace quillmoor
