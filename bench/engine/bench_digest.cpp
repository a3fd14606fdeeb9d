// Digests of grown forests, to show that a change of the engine leaves its
// results bit for bit as they were.
//
// Every scenario grows a forest with a fixed seed on generated data and
// prints FNV-1a hashes over the bytes of: every tree's node arrays
// (child_nodeIDs, split_varIDs, split_values, nodeID_in_root), the kept
// in-bag counts, the split scores and best-split flags, the out-of-bag
// predictions, the out-of-bag error and the importance vector; then the
// predictions of a reloaded copy of the forest for new rows. A few scenarios
// also select representative tree roots from the reloaded forest.
//
// Usage: bench_digest [scenario-name-filter]
// Compare two runs with diff: equal output means equal results. make
// digest-check compares a run with the record, bench/engine/digests.txt.

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Sparse>

#include "common/ForestSettings.h"
#include "data/DataDouble.h"
#include "data/DataSparse.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/ForestRegression.h"

namespace {

using namespace quillmoor;

// FNV-1a over raw bytes.
class Digest {
 public:
  // Successive calls carry on the same hash, so the order of feeding counts but the borders
  // between calls leave no mark: "ab" then "c" gives the same result as "a" then "bc". Callers
  // that need the borders must hash lengths as well, as vec() and nested() do.
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
      hash ^= p[i];
      // The product wraps modulo 2^64, which is defined for unsigned integers. The xor has to come
      // before the multiplication; swapping them would change every printed digest.
      hash *= 1099511628211ULL;
    }
  }
  // Hashes the object's bytes as they lie in memory, so +0.0 and -0.0 differ although they compare
  // equal, and the result depends on the machine's byte order. T must be a plain type without
  // padding or pointers.
  template <typename T>
  void value(const T& v) {
    bytes(&v, sizeof(T));
  }
  // The length goes in first, as 64 bits on every platform, so that {1} followed by {2, 3} differs
  // from {1, 2} followed by {3}. An empty vector still adds its eight length bytes.
  template <typename T>
  void vec(const std::vector<T>& v) {
    value<uint64_t>(v.size());
    if (!v.empty()) {
      bytes(v.data(), v.size() * sizeof(T));
    }
  }
  // std::vector<bool> packs its flags and offers no data() pointer, so this overload feeds one
  // byte, 0 or 1, per flag. Being no template, it is preferred to the one above.
  void vec(const std::vector<bool>& v) {
    value<uint64_t>(v.size());
    for (bool b : v) {
      value<unsigned char>(b ? 1 : 0);
    }
  }
  // Writes the outer length and then lets vec() write each inner length, so moving an element from
  // the end of one inner vector to the start of the next changes the digest.
  template <typename T>
  void nested(const std::vector<std::vector<T>>& v) {
    value<uint64_t>(v.size());
    for (const auto& inner : v) {
      vec(inner);
    }
  }
  // Pads to 16 digits, so that a hash of 0xab prints as 00000000000000ab and the output lines keep
  // one width. It leaves the hash unchanged.
  std::string hex() const {
    std::ostringstream out;
    out << std::hex << std::setw(16) << std::setfill('0') << hash;
    return out.str();
  }

 private:
  uint64_t hash = 1469598103934665603ULL;
};

enum class Kind { REGRESSION, CLASSIFICATION, PROBABILITY };
enum class Storage { DENSE, SPARSE, DENSE_WITH_SNPS };

// A scenario: the engine's settings of its forests and the data they grow
// on. The settings not set below or by the scenario keep the engine's
// defaults.
struct Scenario : ForestSettings {
  std::string name;
  Kind kind = Kind::REGRESSION;
  Storage storage = Storage::DENSE;
  // Rows of the training table. runScenario() derives the number of new rows from it: 800 gives
  // 800 / 2 + 37 = 437.
  uint64_t num_rows = 800;
  // Predictors with the values that sorting, ties and routing treat
  // specially (see addEdgeValues).
  bool edge_values = false;

  // Runs after the base class has set the engine's defaults and so replaces them; what scenarios()
  // assigns afterwards replaces these values in turn. The fixed seed is what makes two runs
  // comparable.
  Scenario() {
    dependent_variable_name = "y";
    num_trees = 30;
    num_threads = 1;
    seed = 42;
    min_node_size_root = 1;
    prop_best_splits = 0.05;
  }
};

// Plain columns: x0 continuous, x1 on a grid of 0.01 (ties), x2 integer
// levels 1 .. 6, x3 normal, x4 binary, x5 .. x7 continuous, then y.
constexpr uint64_t kNumFeatures = 8;

// Cell (c, r) lies at values[c * num_rows + r]: with 800 rows, y (column 8) of row 5 is at 8 * 800
// + 5 = 6405. num_cols counts the features and y but not the SNP columns, which are kept apart in
// snp_bytes.
struct Table {
  std::vector<double> values;  // column-major, features then y
  std::vector<std::string> names;
  uint64_t num_rows = 0;
  uint64_t num_cols = 0;
  // Two bits per genotype, four to a byte with the first row in the highest bits. Each column
  // starts on a new byte. Stays empty unless the storage is DENSE_WITH_SNPS.
  std::vector<unsigned char> snp_bytes;
  uint64_t num_snp_cols = 0;
};

// Overwrites some cells with values that sorting, tie handling and routing
// treat specially, after the response is drawn: NaN in x0 and x3 (NaN goes
// right), +0 and -0 mixed in x3, x5 and x7 (equal values, different bits),
// x5 integers -3 .. 3 and x6 integers 10^6 .. 10^6 + 4 (heavy ties). A
// generator of its own leaves the other cells as they were.
void addEdgeValues(Table& table, uint64_t seed) {
  // The offset keeps this stream apart from the one makeTable() starts from the same seed: the
  // training seed 7 gives 1007 here, the new rows' seed 99 gives 1099.
  std::mt19937_64 random(seed + 1000);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const uint64_t num_rows = table.num_rows;
  auto cell = [&](uint64_t c, uint64_t r) -> double& { return table.values[c * num_rows + r]; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Draws a number only when it is called, so the draws per row vary with the branches below.
  // Changing one branch or threshold therefore shifts the edge values of all later cells.
  auto signed_zero = [&]() { return uniform(random) < 0.5 ? -0.0 : 0.0; };
  for (uint64_t r = 0; r < num_rows; ++r) {
    if (uniform(random) < 0.05) {
      cell(0, r) = nan;
    }
    // One draw decides between three cases: below 0.03 the cell becomes NaN, from 0.03 up to 0.23
    // a zero of either sign, and otherwise it keeps its normal value.
    const double u3 = uniform(random);
    if (u3 < 0.03) {
      cell(3, r) = nan;
    } else if (u3 < 0.23) {
      cell(3, r) = signed_zero();
    }
    // The floor gives 0 .. 6 and the subtraction -3 .. 3. A draw of 0.5 gives floor(3.5) - 3 = 0,
    // which is then replaced by a zero of random sign.
    const double level = std::floor(uniform(random) * 7) - 3;
    cell(5, r) = level == 0 ? signed_zero() : level;
    cell(6, r) = 1e6 + std::floor(uniform(random) * 5);
    // Nothing of the continuous x7 remains: about 10 % of its cells become NaN, 60 % a zero of
    // either sign and 30 % the value 1.
    const double u7 = uniform(random);
    cell(7, r) = u7 < 0.1 ? nan : (u7 < 0.7 ? signed_zero() : 1.0);
  }
}

// The same arguments give the same table, because all draws come from one generator in a fixed
// order. The kind changes only how the score becomes y, not the draws. SNP codes are drawn last,
// so DENSE_WITH_SNPS has the same plain columns and y as DENSE, whereas SPARSE draws more per row
// and so yields different data.
Table makeTable(Kind kind, Storage storage, uint64_t num_rows, uint64_t seed, bool edge_values) {
  Table table;
  table.num_rows = num_rows;
  table.num_cols = kNumFeatures + 1;
  table.values.assign(num_rows * table.num_cols, 0.0);
  std::mt19937_64 random(seed);
  // The C++ standard fixes the output of mt19937_64 but not the algorithm of the distributions, so
  // another standard library may generate other tables and thus other digests.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  auto cell = [&](uint64_t c, uint64_t r) -> double& { return table.values[c * num_rows + r]; };
  for (uint64_t r = 0; r < num_rows; ++r) {
    cell(0, r) = uniform(random);
    // Rounding to hundredths leaves at most 101 distinct values, 0 to 1, so ties are certain from
    // 102 rows on.
    cell(1, r) = std::round(uniform(random) * 100) / 100;
    cell(2, r) = 1 + std::floor(uniform(random) * 6);
    cell(3, r) = normal(random);
    cell(4, r) = uniform(random) < 0.3 ? 1 : 0;
    for (uint64_t c = 5; c < kNumFeatures; ++c) {
      cell(c, r) = uniform(random);
    }
    // The zeros are set before the response is computed, so y follows from the thinned columns.
    // The three draws also shift the generator for every later row.
    if (storage == Storage::SPARSE) {
      // About half the cells of x0, x3, x5 are empty.
      for (uint64_t c : {0, 3, 5}) {
        if (uniform(random) < 0.5) {
          cell(c, r) = 0;
        }
      }
    }
  }
  // Indexed directly by the level in x2. Levels run from 1 to 6, so entry 0 only fills the place;
  // level 3 adds 2 to the score.
  const double level_effect[7] = {0, 0.5, -1, 2, 0, 1, -0.5};
  for (uint64_t r = 0; r < num_rows; ++r) {
    // For x0 = 0.5, x1 = 0.8, x2 = 2, x3 = 0.4 and x5 = 0.5 the score before noise is 1.5 + 2 - 1
    // + 0.2 = 2.7. x4, x6 and x7 have no influence on it.
    double score = 3 * cell(0, r) + (cell(1, r) > 0.5 ? 2 : 0) + level_effect[static_cast<int>(cell(2, r))] +
                   cell(3, r) * cell(5, r) + 0.5 * normal(random);
    if (kind == Kind::REGRESSION) {
      cell(kNumFeatures, r) = score;
    } else {
      // Class labels are stored as the doubles 1, 2 and 3, and a score on a limit goes to the
      // higher class: 2.7 becomes 2, exactly 3.0 becomes 3.
      cell(kNumFeatures, r) = score < 1.5 ? 1 : (score < 3.0 ? 2 : 3);
    }
  }
  for (uint64_t c = 0; c < kNumFeatures; ++c) {
    table.names.push_back("x" + std::to_string(c));
  }
  table.names.push_back("y");

  if (storage == Storage::DENSE_WITH_SNPS) {
    table.num_snp_cols = 3;
    // Rounds up to whole bytes: 800 rows need 200 bytes, 437 rows need 110, of which the last
    // three slots stay 0.
    const uint64_t bytes_per_col = (num_rows + 3) / 4;
    table.snp_bytes.assign(bytes_per_col * table.num_snp_cols, 0);
    for (uint64_t s = 0; s < table.num_snp_cols; ++s) {
      for (uint64_t r = 0; r < num_rows; ++r) {
        // Codes are 1, 2 or 3, so 0 occurs only in the padding slots. This draw is made even if
        // the code is replaced below; the second draw is made for the first SNP column alone.
        uint64_t code = 1 + (random() % 3);
        // Genotype tied to the response for the first SNP column.
        if (s == 0 && uniform(random) < 0.5) {
          code = cell(kNumFeatures, r) > 2 ? 3 : 1;
        }
        // Counts two-bit slots including the padding of earlier columns. With 800 rows, column 1
        // and row 5 give slot 805, hence byte 201 and a shift of (3 - 1) * 2 = 4, so that code 3
        // is stored as 0x30. The |= relies on the bytes having been set to 0.
        const uint64_t pos = s * (bytes_per_col * 4) + r;
        table.snp_bytes[pos / 4] |= static_cast<unsigned char>(code << ((3 - pos % 4) * 2));
      }
    }
  }
  // Has to follow the response: a NaN in x0 or x3 would make the score NaN, and in the class kinds
  // both comparisons would fail and yield class 3.
  if (edge_values) {
    addEdgeValues(table, seed);
  }
  return table;
}

std::unique_ptr<Data> makeData(const Table& table, Storage storage) {
  if (storage == Storage::SPARSE) {
    DataSparse::SparseMatrix matrix(static_cast<int>(table.num_rows), static_cast<int>(table.num_cols));
    std::vector<Eigen::Triplet<double, int32_t>> triplets;
    for (uint64_t c = 0; c < table.num_cols; ++c) {
      for (uint64_t r = 0; r < table.num_rows; ++r) {
        double v = table.values[c * table.num_rows + r];
        // Zeros of both signs compare equal to 0 and are left out, so the sign of a zero is lost
        // in sparse storage. NaN compares unequal to 0 and is stored as an entry.
        if (v != 0) {
          triplets.emplace_back(static_cast<int32_t>(r), static_cast<int32_t>(c), v);
        }
      }
    }
    // setFromTriplets() adds up entries with the same position; the loops above visit each cell
    // once, so no sum can arise.
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    return std::make_unique<DataSparse>(matrix, table.names, table.num_rows, table.num_cols);
  }
  auto data = std::make_unique<DataDouble>(table.values.data(), table.names, table.num_rows, table.num_cols);
  if (storage == Storage::DENSE_WITH_SNPS) {
    data->addSnpData(table.snp_bytes.data(), table.num_snp_cols);
  }
  return data;
}

// Works on a copy of the scenario's settings, so that one scenario can set up several forests with
// different modes. The caller hands over the data and holds an empty pointer afterwards.
void configure(Forest& forest, std::unique_ptr<Data> data, const Scenario& s, bool prediction_mode,
    bool repr_tree_mode) {
  ForestSettings settings = s;
  settings.prediction_mode = prediction_mode;
  settings.repr_tree_mode = repr_tree_mode;
  // The representative variables are kept for the third forest of runScenario() alone. The grown
  // forest and the one that predicts new rows run without them, even in the scenarios that name
  // some.
  if (!repr_tree_mode) {
    settings.repr_variable_names.clear();
  }
  forest.configure(std::move(data), settings, nullptr);
}

void printLine(const std::string& scenario, const std::string& what, const std::string& value) {
  // setw() sets a minimum width and holds for one item only, hence the repetition. The longest
  // scenario name has 27 characters, so a longer one would run into the next column. Changing a
  // width changes every line that diff compares.
  std::cout << std::left << std::setw(28) << scenario << std::setw(22) << what << value << "\n";
}

void printDigest(const std::string& scenario, const std::string& what, const Digest& digest) {
  printLine(scenario, what, digest.hex());
}

// Node arrays and scores of every tree, one digest per array kind.
void digestTrees(const std::string& label, const Forest& forest) {
  // Each digest runs on across all trees. A difference thus tells which kind of array changed, but
  // not in which tree, and the order of the trees counts.
  Digest children, varIDs, values, in_root, inbag, criteria, best, scores;
  for (uint64_t i = 0; i < forest.getNumLoadedTrees(); ++i) {
    const Tree& tree = forest.getTree(i);
    children.nested(tree.getChildNodeIDs());
    varIDs.vec(tree.getSplitVarIDs());
    values.vec(tree.getSplitValues());
    in_root.vec(tree.getNodeIDInRoot());
    inbag.vec(tree.getInbagCounts());
    criteria.vec(tree.getSplitCriterionValues());
    best.vec(tree.getIsInBest());
    scores.vec(tree.getScoreValues());
  }
  printDigest(label, "child_nodeIDs", children);
  printDigest(label, "split_varIDs", varIDs);
  printDigest(label, "split_values", values);
  printDigest(label, "nodeID_in_root", in_root);
  printDigest(label, "inbag_counts", inbag);
  printDigest(label, "split_criterion", criteria);
  printDigest(label, "is_in_best", best);
  printDigest(label, "score_values", scores);
}

void digestResults(const std::string& label, const Forest& forest) {
  Digest predictions;
  for (const auto& level : forest.getPredictions()) {
    predictions.nested(level);
  }
  printDigest(label, "predictions", predictions);
  Digest error;
  // The hash covers the exact bits, while the text beside it is for the reader; 17 significant
  // digits are enough to tell any two finite doubles apart.
  error.value(forest.getPredictionError());
  std::ostringstream error_text;
  error_text << error.hex() << "  (" << std::setprecision(17) << forest.getPredictionError() << ")";
  printLine(label, "prediction_error", error_text.str());
  Digest importance;
  importance.vec(forest.getVariableImportance());
  printDigest(label, "importance", importance);
}

void digestTerminalClassCounts(const std::string& label, const ForestProbability& forest) {
  Digest counts;
  for (const auto& tree_counts : forest.getTerminalClassCounts()) {
    counts.nested(tree_counts);
  }
  printDigest(label, "terminal_class_counts", counts);
}

// Declared without a general definition, so a forest type that lacks a specialization fails to
// build. The specializations exist because each type's load functions take different arguments.
template <typename GrownForest>
void loadInto(GrownForest& loaded, const GrownForest& grown, bool repr);

// The repr path also hands over the nodes' root IDs and the in-bag counts. Scenarios that name
// representative variables therefore set keep_inbag_counts.
template <>
void loadInto(ForestRegression& loaded, const ForestRegression& grown, bool repr) {
  if (repr) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getNodeIDInRoot(), grown.getInbagCounts(),
        grown.getIsOrderedVariable());
  } else {
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getIsOrderedVariable());
  }
}

// Class values go along on both paths, the class weights only on the repr path.
template <>
void loadInto(ForestClassification& loaded, const ForestClassification& grown, bool repr) {
  if (repr) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
  } else {
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getClassValues(), grown.getIsOrderedVariable());
  }
}

// Here the terminal class counts are needed on both paths, in addition to what the classification
// forest passes.
template <>
void loadInto(ForestProbability& loaded, const ForestProbability& grown, bool repr) {
  if (repr) {
    loaded.loadForestRepr(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(),
        grown.getSplitVarIDs(), grown.getSplitValues(), grown.getClassValues(), grown.getClassWeights(),
        grown.getTerminalClassCounts(), grown.getNodeIDInRoot(), grown.getInbagCounts(), grown.getIsOrderedVariable());
  } else {
    loaded.loadForest(grown.getDependentVarID(), grown.getNumTrees(), grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getClassValues(), grown.getTerminalClassCounts(), grown.getIsOrderedVariable());
  }
}

// Does nothing by default, so that runScenario() can call it for every forest type. A
// specialization must be declared before runScenario() is instantiated with its type.
template <typename ForestKind>
void extraDigests(const std::string&, const ForestKind&) {}

template <>
void extraDigests(const std::string& label, const ForestProbability& forest) {
  digestTerminalClassCounts(label, forest);
}

// Uses up to three forests: one grows on the training table, one takes over its trees and predicts
// new rows, and one, if variables are named, selects representative roots on the training data.
// The first must have run before loadInto() reads its trees.
template <typename ForestKind>
void runScenario(const Scenario& s) {
  const Table training = makeTable(s.kind, s.storage, s.num_rows, 7, s.edge_values);
  ForestKind grown;
  configure(grown, makeData(training, s.storage), s, false, false);
  grown.run(true);
  digestTrees(s.name, grown);
  extraDigests(s.name, grown);
  digestResults(s.name, grown);

  // Predictions of the reloaded forest for new rows of the same layout.
  const Table fresh = makeTable(s.kind, s.storage, s.num_rows / 2 + 37, 99, s.edge_values);
  // The new rows come from another seed than the training rows. Their number is no multiple of
  // four in the default case (437), so the last SNP byte of a column is only partly filled.
  std::unique_ptr<Data> fresh_data = makeData(fresh, s.storage);
  // Must happen before fresh_data is moved into configure(), which leaves the pointer empty.
  if (grown.getData()->areSnpLevelsOrdered()) {
    // The saved genotype order applies to new rows too.
    fresh_data->getSnpOrder() = grown.getData()->getSnpOrder();
    fresh_data->setSnpLevelsOrdered(true);
  }
  ForestKind loaded;
  configure(loaded, std::move(fresh_data), s, true, false);
  loadInto(loaded, grown, false);
  loaded.run(false);
  Digest predictions;
  for (const auto& level : loaded.getPredictions()) {
    predictions.nested(level);
  }
  printDigest(s.name, "new_predictions", predictions);

  // The data of the grown forest was moved into it, so a second Data object is built from the
  // training table. Only the tree arrays are hashed here, under a label of their own.
  if (!s.repr_variable_names.empty()) {
    ForestKind repr;
    configure(repr, makeData(training, s.storage), s, true, true);
    loadInto(repr, grown, true);
    repr.run(false);
    digestTrees(s.name + "/repr", repr);
  }
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> list;
  // The returned reference points into the vector and may dangle after the next add(), which can
  // reallocate. Use it at once or within its own block; list.back() reaches the newest scenario
  // for further settings.
  auto add = [&list](const std::string& name, Kind kind) -> Scenario& {
    Scenario s;
    s.name = name;
    s.kind = kind;
    list.push_back(s);
    return list.back();
  };

  // The names serve as labels and as targets of the filter, and the order here is the order of the
  // output. Renaming or moving a scenario shows up as a difference from the record.
  add("reg", Kind::REGRESSION);
  add("reg/2threads", Kind::REGRESSION).num_threads = 2;
  add("reg/lowmem", Kind::REGRESSION).low_memory_splitting = true;
  {
    Scenario& s = add("reg/extratrees", Kind::REGRESSION);
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 3;
    s.unordered_variable_names = {"x2"};
  }
  add("reg/extratrees-lowmem", Kind::REGRESSION).split_rule = SPLITRULE_EXTRATREES;
  list.back().low_memory_splitting = true;
  add("reg/maxstat", Kind::REGRESSION).split_rule = SPLITRULE_MAXSTAT;
  add("reg/unordered", Kind::REGRESSION).unordered_variable_names = {"x2", "x4"};
  add("reg/unordered-lowmem", Kind::REGRESSION).unordered_variable_names = {"x2"};
  list.back().low_memory_splitting = true;
  add("reg/merrow", Kind::REGRESSION).importance_mode = IMPORTANCE_MERROW;
  add("reg/merrow-2threads", Kind::REGRESSION).importance_mode = IMPORTANCE_MERROW;
  list.back().num_threads = 2;
  add("reg/impurity", Kind::REGRESSION).importance_mode = IMPORTANCE_IMPURITY;
  add("reg/impurity-corrected", Kind::REGRESSION).importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  add("reg/no-replacement", Kind::REGRESSION).sample_with_replacement = false;
  add("reg/max-depth", Kind::REGRESSION).max_depth = 4;
  add("reg/terminal-nodes", Kind::REGRESSION).prediction_type = PREDICTION_TERMINALNODES;
  add("reg/per-tree", Kind::REGRESSION).predict_per_tree = true;
  add("reg/sparse", Kind::REGRESSION).storage = Storage::SPARSE;
  add("reg/snp", Kind::REGRESSION).storage = Storage::DENSE_WITH_SNPS;
  add("reg/snp-ordered-corrected", Kind::REGRESSION).storage = Storage::DENSE_WITH_SNPS;
  list.back().order_snp_levels = true;
  list.back().importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  {
    Scenario& s = add("reg/repr", Kind::REGRESSION);
    s.keep_inbag_counts = true;
    s.repr_variable_names = {"x0", "x2"};
    s.importance_mode = IMPORTANCE_MERROW;
  }
  {
    Scenario& s = add("reg/large", Kind::REGRESSION);
    s.num_rows = 6000;
    s.num_trees = 12;
    s.num_threads = 2;
  }
  {
    // Bootstrap samples large enough for the random trees' codes laid out by
    // position.
    Scenario& s = add("reg/aligned", Kind::REGRESSION);
    s.num_rows = 70000;
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.unordered_variable_names = {"x2"};
  }
  {
    Scenario& s = add("class/aligned", Kind::CLASSIFICATION);
    s.num_rows = 70000;
    s.num_trees = 2;
    s.num_root_candidates = 20;
  }
  {
    Scenario& s = add("reg/large-lowmem", Kind::REGRESSION);
    s.num_rows = 6000;
    s.num_trees = 6;
    s.low_memory_splitting = true;
  }

  add("class", Kind::CLASSIFICATION);
  add("class/2threads", Kind::CLASSIFICATION).num_threads = 2;
  add("class/lowmem", Kind::CLASSIFICATION).low_memory_splitting = true;
  {
    Scenario& s = add("class/extratrees", Kind::CLASSIFICATION);
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 3;
    s.unordered_variable_names = {"x2"};
  }
  add("class/unordered", Kind::CLASSIFICATION).unordered_variable_names = {"x2"};
  add("class/merrow", Kind::CLASSIFICATION).importance_mode = IMPORTANCE_MERROW;
  add("class/impurity", Kind::CLASSIFICATION).importance_mode = IMPORTANCE_IMPURITY;
  add("class/impurity-corrected", Kind::CLASSIFICATION).importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  add("class/sparse", Kind::CLASSIFICATION).storage = Storage::SPARSE;
  add("class/snp", Kind::CLASSIFICATION).storage = Storage::DENSE_WITH_SNPS;
  {
    Scenario& s = add("class/repr", Kind::CLASSIFICATION);
    s.keep_inbag_counts = true;
    s.repr_variable_names = {"x0", "x1"};
  }
  {
    Scenario& s = add("class/large", Kind::CLASSIFICATION);
    s.num_rows = 6000;
    s.num_trees = 12;
  }

  add("prob", Kind::PROBABILITY);
  add("prob/2threads", Kind::PROBABILITY).num_threads = 2;
  add("prob/lowmem", Kind::PROBABILITY).low_memory_splitting = true;
  add("prob/unordered", Kind::PROBABILITY).unordered_variable_names = {"x2"};
  add("prob/merrow", Kind::PROBABILITY).importance_mode = IMPORTANCE_MERROW;
  add("prob/extratrees", Kind::PROBABILITY).split_rule = SPLITRULE_EXTRATREES;
  {
    Scenario& s = add("prob/repr", Kind::PROBABILITY);
    s.keep_inbag_counts = true;
    s.repr_variable_names = {"x0"};
  }

  // Tied integers, +0 and -0, NaN in the predictors.
  add("reg/edge", Kind::REGRESSION).edge_values = true;
  add("reg/edge-lowmem", Kind::REGRESSION).edge_values = true;
  list.back().low_memory_splitting = true;
  {
    Scenario& s = add("reg/edge-extratrees", Kind::REGRESSION);
    s.edge_values = true;
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 3;
    s.unordered_variable_names = {"x2"};
  }
  // Sparse storage drops the signed zeros, so of the edge values mainly the NaN entries and the
  // ties of x5 and x6 take effect here.
  add("reg/edge-sparse", Kind::REGRESSION).edge_values = true;
  list.back().storage = Storage::SPARSE;
  add("reg/edge-impurity-corrected", Kind::REGRESSION).edge_values = true;
  list.back().importance_mode = IMPORTANCE_IMPURITY_CORRECTED;
  {
    Scenario& s = add("reg/edge-repr", Kind::REGRESSION);
    s.edge_values = true;
    s.keep_inbag_counts = true;
    s.importance_mode = IMPORTANCE_MERROW;
    // Both variables hold NaN and zeros of either sign.
    s.repr_variable_names = {"x3", "x7"};
  }
  add("class/edge", Kind::CLASSIFICATION).edge_values = true;
  list.back().unordered_variable_names = {"x2"};
  add("class/edge-lowmem", Kind::CLASSIFICATION).edge_values = true;
  list.back().low_memory_splitting = true;
  add("prob/edge-merrow", Kind::PROBABILITY).edge_values = true;
  list.back().importance_mode = IMPORTANCE_MERROW;

  // At least 65,536 rows: bootstrap samples of 2^16 and more lay the codes of
  // the random trees out by position; value indices and node ranges pass
  // 16 bits.
  {
    Scenario& s = add("reg/65536-edge", Kind::REGRESSION);
    // Exactly 2^16 rows: row indices up to 65,535 still fit into 16 bits, the count itself does
    // not.
    s.num_rows = 65536;
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.edge_values = true;
  }
  {
    // 104,000 x 0.64: a sample of 66,560 distinct rows.
    Scenario& s = add("reg/large-no-replacement", Kind::REGRESSION);
    s.num_rows = 104000;
    s.sample_fraction = {0.64};
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.sample_with_replacement = false;
    s.unordered_variable_names = {"x2"};
  }
  {
    Scenario& s = add("reg/large-edge-lowmem", Kind::REGRESSION);
    s.num_rows = 70000;
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.low_memory_splitting = true;
    s.edge_values = true;
  }
  {
    Scenario& s = add("class/large-edge-merrow", Kind::CLASSIFICATION);
    s.num_rows = 100000;
    s.num_trees = 2;
    s.num_threads = 2;
    s.num_root_candidates = 20;
    s.edge_values = true;
    s.importance_mode = IMPORTANCE_MERROW;
    s.unordered_variable_names = {"x2"};
  }
  {
    Scenario& s = add("prob/large-edge", Kind::PROBABILITY);
    s.num_rows = 70000;
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.edge_values = true;
  }
  {
    Scenario& s = add("reg/large-extratrees", Kind::REGRESSION);
    s.num_rows = 70000;
    s.num_trees = 2;
    s.num_root_candidates = 20;
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 5;
    s.unordered_variable_names = {"x2"};
    s.edge_values = true;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string filter = argc > 1 ? argv[1] : "";
  for (const Scenario& s : scenarios()) {
    // The filter matches any part of a name, with case: "edge" picks scenarios of all three kinds.
    // A filter that matches nothing gives empty output and exit status 0.
    if (!filter.empty() && s.name.find(filter) == std::string::npos) {
      continue;
    }
    // An exception ends one scenario only. Its digests printed so far stay, an "error" line
    // follows on standard output, and the exit status remains 0, so a failure shows in the
    // comparison of the outputs.
    try {
      // The forest type must fit s.kind, because makeTable() builds the response from the kind
      // while the template argument decides which forest grows on it.
      switch (s.kind) {
        case Kind::REGRESSION:
          runScenario<ForestRegression>(s);
          break;
        case Kind::CLASSIFICATION:
          runScenario<ForestClassification>(s);
          break;
        case Kind::PROBABILITY:
          runScenario<ForestProbability>(s);
          break;
      }
    } catch (const std::exception& error) {
      printLine(s.name, "error", error.what());
    }
  }
  return 0;
}
