/*
 * Looks for damage in a saved forest and reports the first it finds as a string, or NULL if there
 * is none. Shapes and vector types are checked for all trees before any value is read, because the
 * later steps index the raw vectors without further bounds or type tests. Each tree is then walked
 * once in node order, which checks leaves, splits and the links between nodes together. The
 * optional per-tree count lists come last.
 */
#include "binding/forestCheck.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

namespace {

// A numeric R vector read as doubles, integer or double alike (an integer
// NA reads as NaN).
class Numbers {
 public:
  // The vector must have passed isNumeric, since for any other type both pointers are null and
  // reading an element would fail. The object only borrows the R memory and does not protect it.
  explicit Numbers(SEXP vector)
      : doubles(TYPEOF(vector) == REALSXP ? REAL(vector) : nullptr),
        integers(TYPEOF(vector) == INTSXP ? INTEGER(vector) : nullptr),
        length(Rf_xlength(vector)) {}
  double operator[](R_xlen_t i) const {
    if (doubles != nullptr) {
      return doubles[i];
    }
    // R stores an integer NA as the smallest int, which would otherwise pass for an ordinary whole
    // number, for instance as the prediction of a regression leaf.
    return integers[i] == NA_INTEGER ? NAN : static_cast<double>(integers[i]);
  }
  R_xlen_t size() const { return length; }

 private:
  const double* doubles;
  const int* integers;
  R_xlen_t length;
};

bool isNumeric(SEXP vector) {
  return TYPEOF(vector) == REALSXP || TYPEOF(vector) == INTSXP;
}

// The finite test is needed because infinity equals its own truncation.
bool isWhole(double x) {
  return std::isfinite(x) && x == std::trunc(x);
}

// Whole numbers of at least 0 in every vector of the list.
bool allCounts(SEXP list) {
  // Relies on the caller having found every vector numeric. An empty vector passes.
  for (R_xlen_t tree = 0; tree < Rf_xlength(list); ++tree) {
    const Numbers counts(VECTOR_ELT(list, tree));
    for (R_xlen_t i = 0; i < counts.size(); ++i) {
      if (!isWhole(counts[i]) || counts[i] < 0) {
        return false;
      }
    }
  }
  return true;
}

// The frequencies a probability leaf holds: one per class, finite, at least
// 0, summing to 1; empty when they are.
std::string leafFrequenciesDamage(SEXP frequencies, R_xlen_t num_classes) {
  if (!isNumeric(frequencies)) {
    return "its terminal.class.counts hold values that are not numbers";
  }
  const Numbers values(frequencies);
  if (values.size() != num_classes) {
    return "a leaf does not hold one class frequency per class";
  }
  double sum = 0;
  for (R_xlen_t k = 0; k < num_classes; ++k) {
    if (!std::isfinite(values[k]) || values[k] < 0) {
      return "a leaf holds class frequencies that are negative or not finite";
    }
    sum += values[k];
  }
  // The tolerance allows for rounding: three frequencies of 0.3333333 sum to 0.9999999 and pass,
  // while three of 0.333 sum to 0.999 and are refused.
  if (std::fabs(sum - 1) > 1e-6) {
    return "a leaf holds class frequencies that do not sum to 1";
  }
  return "";
}

// Returns an empty string for a sound tree. The caller lends has_parent so that its memory is
// reused from tree to tree; it is reset here for each one.
std::string treeDamage(const Numbers& left, const Numbers& right, const Numbers& varIDs, const Numbers& values,
    const Numbers& partition_levels, int leaf_kind, const Numbers& class_values, SEXP frequencies,
    std::vector<uint8_t>& has_parent) {
  const R_xlen_t num_nodes = varIDs.size();
  const double num_columns = static_cast<double>(partition_levels.size());
  has_parent.assign(static_cast<size_t>(num_nodes), 0);
  R_xlen_t num_children = 0;
  for (R_xlen_t node = 0; node < num_nodes; ++node) {
    const double varID = varIDs[node];
    // Leaves are read too: the walk over sparse data reads every step's
    // column.
    if (!isWhole(varID) || varID < 0 || varID >= num_columns) {
      return "its split.varIDs name variables the model does not have";
    }
    const double value = values[node];
    // A node is a leaf only if both children are 0. With a single 0 it counts as a split, and the
    // child check below then refuses it, as no child may have ID 0.
    if (left[node] == 0 && right[node] == 0) {
      switch (leaf_kind) {
        case 0:
          // A leaf predicts the mean of its training rows' responses.
          if (std::isnan(value)) {
            return "a leaf predicts a value that is not a number";
          }
          break;
        case 1: {
          bool known = false;
          for (R_xlen_t k = 0; k < class_values.size() && !known; ++k) {
            // The match is exact, so a NaN is never a known class.
            known = value == class_values[k];
          }
          if (!known) {
            return "a leaf predicts a value that is not one of the forest's classes";
          }
          break;
        }
        default: {
          // Frequencies are read at leaves only; what the list holds at split nodes is not looked
          // at.
          std::string damage = leafFrequenciesDamage(VECTOR_ELT(frequencies, node), class_values.size());
          if (!damage.empty()) {
            return damage;
          }
        }
      }
      continue;
    }
    // Children are made after their parent, so that a walk always ends;
    // every node but the top one has one parent.
    for (double child : {left[node], right[node]}) {
      if (!isWhole(child) || child <= static_cast<double>(node) || child >= static_cast<double>(num_nodes)) {
        return "its child.nodeIDs do not form trees (a child ID outside the tree, or not after its parent)";
      }
      uint8_t& seen = has_parent[static_cast<size_t>(child)];
      if (seen != 0) {
        return "its child.nodeIDs do not form trees (a node with two parents)";
      }
      seen = 1;
      ++num_children;
    }
    if (varID == 0) {
      return "a tree splits on the response";
    }
    // Data with infinite values grows splits at -Inf; none is grown at NaN.
    if (std::isnan(value)) {
      return "its split.values hold values that are not numbers at split nodes";
    }
    // A mask has one bit per level, at most 64.
    const double num_levels = std::fmin(partition_levels[static_cast<R_xlen_t>(varID)], 64.0);
    // The split value is a bit mask of levels. With 3 levels the limit is 2^3 = 8, so 1 to 7 pass,
    // while 0 and 8 are refused. Columns with 0 levels skip this test, which is why a split at
    // -Inf can pass there.
    if (num_levels > 0 && (!isWhole(value) || value < 1 || value >= std::ldexp(1.0, static_cast<int>(num_levels)))) {
      return "a split on a factor sends levels the factor does not have, or none, to the right";
    }
  }
  // No node has two parents at this point and node 0 cannot be a child, so n - 1 links mean that
  // each other node has exactly one parent. Three nodes with children 1 and 2 under node 0 give 2
  // links and pass. A lone leaf passes with 0 links, but a tree without nodes is refused.
  if (num_children != num_nodes - 1) {
    return "its child.nodeIDs do not form trees (a node without a parent)";
  }
  return "";
}

}  // namespace

SEXP forestNodeDamage(SEXP left_childIDs, SEXP right_childIDs, SEXP split_varIDs, SEXP split_values,
    SEXP partition_levels, int leaf_kind, SEXP class_values, SEXP terminal_class_counts, SEXP nodeID_in_root,
    SEXP inbag_counts) {
  // The shapes are checked again, so that no call reads a vector as another.
  const R_xlen_t num_trees = Rf_xlength(split_varIDs);
  auto perTree = [num_trees](SEXP list) { return TYPEOF(list) == VECSXP && Rf_xlength(list) == num_trees; };
  if (!perTree(left_childIDs) || !perTree(right_childIDs) || !perTree(split_varIDs) || !perTree(split_values) ||
      !isNumeric(partition_levels) || !isNumeric(class_values) || (leaf_kind == 2 && !perTree(terminal_class_counts)) ||
      (!Rf_isNull(nodeID_in_root) && !perTree(nodeID_in_root)) ||
      (!Rf_isNull(inbag_counts) && !perTree(inbag_counts))) {
    return Rf_mkString("its elements are not one entry per tree");
  }
  for (SEXP list : {left_childIDs, right_childIDs, split_varIDs, split_values, nodeID_in_root, inbag_counts}) {
    for (R_xlen_t tree = 0; !Rf_isNull(list) && tree < num_trees; ++tree) {
      SEXP vector = VECTOR_ELT(list, tree);
      // The two optional lists are exempt from the length test because their vectors do not run
      // per node. They must still be numeric, as allCounts reads them later.
      bool same_length = list == nodeID_in_root || list == inbag_counts ||
                         Rf_xlength(vector) == Rf_xlength(VECTOR_ELT(split_varIDs, tree));
      if (!isNumeric(vector) || !same_length) {
        return Rf_mkString("its node vectors are not numbers, one per node");
      }
    }
  }
  for (R_xlen_t tree = 0; leaf_kind == 2 && tree < num_trees; ++tree) {
    SEXP frequencies = VECTOR_ELT(terminal_class_counts, tree);
    if (TYPEOF(frequencies) != VECSXP || Rf_xlength(frequencies) != Rf_xlength(VECTOR_ELT(split_varIDs, tree))) {
      return Rf_mkString("its terminal.class.counts are not one entry per node");
    }
  }
  const Numbers levels(partition_levels);
  const Numbers classes(class_values);
  std::vector<uint8_t> has_parent;
  for (R_xlen_t tree = 0; tree < num_trees; ++tree) {
    // Outside probability forests the frequencies are never read, so NULL stands in for them.
    SEXP frequencies = leaf_kind == 2 ? VECTOR_ELT(terminal_class_counts, tree) : R_NilValue;
    std::string damage = treeDamage(Numbers(VECTOR_ELT(left_childIDs, tree)), Numbers(VECTOR_ELT(right_childIDs, tree)),
        Numbers(VECTOR_ELT(split_varIDs, tree)), Numbers(VECTOR_ELT(split_values, tree)), levels, leaf_kind, classes,
        frequencies, has_parent);
    if (!damage.empty()) {
      return Rf_mkString(damage.c_str());
    }
  }
  if (!Rf_isNull(nodeID_in_root) && !allCounts(nodeID_in_root)) {
    return Rf_mkString("its nodeID.in.root holds values that are not node IDs");
  }
  if (!Rf_isNull(inbag_counts) && !allCounts(inbag_counts)) {
    return Rf_mkString("its inbag.counts hold values that are not counts");
  }
  return R_NilValue;
}

}  // namespace quillmoor
