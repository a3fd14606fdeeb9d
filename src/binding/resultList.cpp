#include "binding/resultList.h"

#include <algorithm>
#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdexcept>
#include <string>

#include "binding/fillJobs.h"
#include "common/globals.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "tree/kinds/TreeProbability.h"

namespace quillmoor {

namespace {

// The trees were grown on worker threads, so their memory goes back to
// those threads' allocator arenas, where R's allocations on this thread do
// not reuse it. Handing the freed pages back to the system now and then
// keeps the copy from holding the forest twice. A trim costs a walk over
// every arena, and the pages of this thread's arena that it hands back are
// fresh again when R's next vectors take them: the trees are copied in
// batches of about this many bytes, whatever the size of a tree.
constexpr uint64_t kBytesPerTrim = 16 << 20;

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

// R's largest integer; NA_integer_ lies below every ID.
constexpr uint64_t kLargestInteger = 2147483647;

bool fitsInteger(const std::vector<uint64_t>& values) {
  return std::none_of(values.begin(), values.end(), [](uint64_t v) { return v > kLargestInteger; });
}

// Writing the saved forest's vectors: R's allocations stay on this thread,
// the entries are written by the forest's threads (FillJobs), one job per
// vector, from one engine vector.
class VectorFills {
 public:
  explicit VectorFills(uint32_t num_threads) : jobs(num_threads) {}

  // Stores a new vector holding `values` at `list`[`index`]; the entries are
  // written by run().
  template <typename T>
  void numeric(SEXP list, uint64_t index, const std::vector<T>& values) {
    queue<double>(list, index, REALSXP, values);
  }

  // IDs or counts as toIDs has them: integers only when asked for and when
  // every value fits.
  void ids(SEXP list, uint64_t index, const std::vector<uint64_t>& values, bool as_integers) {
    if (as_integers && fitsInteger(values)) {
      queue<int>(list, index, INTSXP, values);
    } else {
      queue<double>(list, index, REALSXP, values);
    }
  }

  void logical(SEXP list, uint64_t index, const std::vector<bool>& values) { queue<int>(list, index, LGLSXP, values); }

  // Writes the vectors queued so far.
  void run() { jobs.run(); }

 private:
  // The list protects the vector from the moment it is allocated, and R
  // does not move it, so the job may write to it later.
  template <typename Out, typename T>
  void queue(SEXP list, uint64_t index, SEXPTYPE type, const std::vector<T>& values) {
    const auto at = static_cast<R_xlen_t>(index);
    SET_VECTOR_ELT(list, at, Rf_allocVector(type, static_cast<R_xlen_t>(values.size())));
    SEXP vector = VECTOR_ELT(list, at);
    Out* out = static_cast<Out*>(type == REALSXP  ? static_cast<void*>(REAL(vector))
                                 : type == INTSXP ? static_cast<void*>(INTEGER(vector))
                                                  : static_cast<void*>(LOGICAL(vector)));
    const std::vector<T>* source = &values;
    jobs.add([out, source]() {
      for (size_t i = 0; i < source->size(); ++i) {
        out[i] = static_cast<Out>((*source)[i]);
      }
    });
  }

  FillJobs jobs;
};

// The bytes of a tree's vectors that a saved forest copies.
uint64_t savedBytes(const Tree& tree) {
  uint64_t entries = tree.getSplitVarIDs().size() + tree.getSplitValues().size() + tree.getScoreValues().size() +
                     tree.getNodeIDInRoot().size() + tree.getInbagCounts().size();
  for (const auto& children : tree.getChildNodeIDs()) {
    entries += children.size();
  }
  return entries * sizeof(uint64_t);
}

// Copies the trees into R, a batch of about kBytesPerTrim at a time. With
// `release`, the trees leave the forest once copied, so that the trees are
// never held twice, in the engine and in R; the forest has no trees
// afterwards.
SavedTrees copyTreesToR(Forest& forest, ForestKind kind, bool representative, bool release, bool integer_ids) {
  const uint64_t num_trees = forest.getNumLoadedTrees();
  SavedTrees saved{Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees),
      Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees), Rcpp::List(num_trees)};
  VectorFills fills(forest.getNumThreads());
  std::vector<std::unique_ptr<Tree>> released;
  uint64_t i = 0;
  while (i < num_trees) {
    uint64_t batch_bytes = 0;
    for (; i < num_trees && batch_bytes < kBytesPerTrim; ++i) {
      if (release) {
        released.push_back(forest.releaseTree(i));
      }
      const Tree* tree = release ? released.back().get() : &forest.getTree(i);
      batch_bytes += savedBytes(*tree);
      const auto& children = tree->getChildNodeIDs();
      SET_VECTOR_ELT(saved.child_nodeIDs, static_cast<R_xlen_t>(i), Rf_allocVector(VECSXP, children.size()));
      SEXP sides = VECTOR_ELT(saved.child_nodeIDs, static_cast<R_xlen_t>(i));
      for (size_t side = 0; side < children.size(); ++side) {
        fills.ids(sides, side, children[side], integer_ids);
      }
      fills.ids(saved.split_varIDs, i, tree->getSplitVarIDs(), integer_ids);
      fills.numeric(saved.split_values, i, tree->getSplitValues());
      if (representative) {
        fills.numeric(saved.score_values, i, tree->getScoreValues());
      }
      fills.logical(saved.is_in_best, i, tree->getIsInBest());
      fills.ids(saved.nodeID_in_root, i, tree->getNodeIDInRoot(), integer_ids);
      fills.ids(saved.inbag_counts, i, tree->getInbagCounts(), integer_ids);
      if (kind == ForestKind::PROBABILITY) {
        const auto& counts = static_cast<const TreeProbability&>(*tree).getTerminalClassCounts();
        SET_VECTOR_ELT(saved.terminal_class_counts, static_cast<R_xlen_t>(i), Rf_allocVector(VECSXP, counts.size()));
        SEXP nodes = VECTOR_ELT(saved.terminal_class_counts, static_cast<R_xlen_t>(i));
        for (size_t node = 0; node < counts.size(); ++node) {
          fills.numeric(nodes, node, counts[node]);
          batch_bytes += counts[node].size() * sizeof(double);
        }
      }
    }
    fills.run();
    if (release) {
      released.clear();
      if (batch_bytes >= kBytesPerTrim) {
        returnFreedMemory();
      }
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
  if (!as_integers || !fitsInteger(values)) {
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
  // The out-of-bag votes come last, after the entries every caller reads by
  // position; R keeps them with the model (vote shares, margins) instead of
  // the trees' in-bag counts, which take num.trees times more memory.
  if (request.oob_votes && !request.prediction_mode && request.kind == ForestKind::CLASSIFICATION) {
    const auto& votes = static_cast<const ForestClassification&>(forest).getOobVoteCounts();
    if (!votes.empty()) {
      result.push_back(toNumeric(votes), "oob.votes");
    }
  }
}

}  // namespace quillmoor
