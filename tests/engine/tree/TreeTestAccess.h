// Test helpers of the tree engine: small data matrices, a tree configuration
// with defaults, and access to the protected state of a tree.

#ifndef QUILLMOOR_TREE_TEST_ACCESS_H_
#define QUILLMOOR_TREE_TEST_ACCESS_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataDouble.h"
#include "tree/kinds/TreeRegression.h"
#include "tree/model/Tree.h"
#include "tree/search/TreeSplitSearch.h"

namespace quillmoor {

// A sorted data matrix from its columns; `response_col` is the no-split
// column, `unordered` lists the unordered columns.
inline std::unique_ptr<DataDouble> makeData(const std::vector<std::vector<double>>& columns, uint64_t response_col,
    const std::vector<uint64_t>& unordered = {}, bool sort = true) {
  const uint64_t num_cols = columns.size();
  const uint64_t num_rows = columns[0].size();
  std::vector<double> values;
  std::vector<std::string> names;
  for (uint64_t c = 0; c < num_cols; ++c) {
    values.insert(values.end(), columns[c].begin(), columns[c].end());
    names.push_back("x" + std::to_string(c));
  }
  auto data = std::make_unique<DataDouble>(values.data(), names, num_rows, num_cols);
  data->getNoSplitColumns().push_back(response_col);
  data->getIsOrderedVariable().assign(num_cols, true);
  for (uint64_t c : unordered) {
    data->getIsOrderedVariable()[c] = false;
  }
  if (sort) {
    data->sort();
  }
  return data;
}

// Everything Tree::init needs: the engine's tree settings, with values that
// keep the tests small, and the lists, which live here because a tree only
// points at them.
struct TreeSetup : TreeSettings {
  const Data* data = nullptr;
  uint64_t response_col = 0;
  uint32_t seed = 42;
  std::vector<uint64_t> repr_varIDs;

  std::vector<uint64_t> always_split_varIDs;
  std::vector<uint64_t> split_select_varIDs;
  std::vector<double> split_select_weights;
  std::vector<double> case_weights;
  std::vector<uint64_t> manual_inbag;
  std::vector<double> sample_fraction = ForestSettings().sample_fraction;
  std::vector<uint64_t> independent_varIDs;

  TreeSetup() {
    mtry = 2;
    prop_var_root = 1.0;
    min_node_size = 5;
    min_node_size_root = 5;
    // Fewer than the default, so that the tests grow fast.
    num_root_candidates = 20;
  }

  // Independent variables: every column but the response.
  void setData(const Data* d, uint64_t response) {
    data = d;
    response_col = response;
    independent_varIDs.clear();
    for (uint64_t c = 0; c < d->getNumCols(); ++c) {
      if (c != response) {
        independent_varIDs.push_back(c);
      }
    }
  }

  void configure(Tree& tree) const {
    const TreeLists lists{&always_split_varIDs, &split_select_varIDs, &split_select_weights, &case_weights,
        &manual_inbag, &sample_fraction, &repr_varIDs};
    tree.init(data, *this, response_col, data->getNumRows(), seed, lists);
    tree.setIndependentVarIDs(&independent_varIDs);
  }

  std::unique_ptr<TreeRegression> makeRegressionTree() const {
    auto tree = std::make_unique<TreeRegression>();
    configure(*tree);
    return tree;
  }
};

// Reaches the protected state and steps of a tree.
class TreeTestAccess {
 public:
  static const std::vector<uint64_t>& sampleIDs(const Tree& t) { return t.sampleIDs; }
  static const std::vector<uint64_t>& startPos(const Tree& t) { return t.start_pos; }
  static const std::vector<uint64_t>& endPos(const Tree& t) { return t.end_pos; }
  static const std::vector<uint64_t>& rootSplitVarIDs(const Tree& t) { return t.root_split_varIDs; }
  static const std::vector<double>& rootSplitValues(const Tree& t) { return t.root_split_values; }
  static const std::vector<std::vector<uint64_t>>& rootChildNodeIDs(const Tree& t) { return t.root_child_nodeIDs; }
  static const std::vector<uint64_t>& randomSplitVarIDs(const Tree& t) { return t.random_split_varIDs; }
  static const std::vector<double>& randomSplitValues(const Tree& t) { return t.random_split_values; }
  static const std::vector<std::vector<uint64_t>>& randomChildNodeIDs(const Tree& t) { return t.random_child_nodeIDs; }
  static std::mt19937_64& rng(Tree& t) { return t.rng; }
  // Partitions positions start .. end-1 by varID at split_value; the
  // working rows and responses after it.
  static uint64_t partition(Tree& t, uint64_t start, uint64_t end, uint64_t varID, double split_value,
      std::vector<uint32_t>& rows, std::vector<double>& responses) {
    const uint64_t right_start = t.partitionSamples(start, end, varID, split_value);
    rows = t.sample_rows;
    responses = t.sample_responses;
    return right_start;
  }
  static std::vector<uint64_t> drawCandidates(Tree& t) {
    std::vector<uint64_t> candidates;
    t.createPossibleSplitVarSubset(candidates);
    return candidates;
  }
  static void setSortRandomSplitValues(Tree& t, bool sort) { t.random_root.draw_by_sorting = sort; }

  // Switches of the random-root phase that growth leaves at their defaults:
  // the sample sizes from which the codes are laid out by position and the
  // responses read in the fixed order, short codes, the gathered screen, and
  // the number of short codes before they turn coarse.
  static void setAlignedCodesSampleSize(RandomRootState& r, uint64_t size) { r.aligned_codes_sample_size = size; }
  static void setShortCodes(RandomRootState& r, RandomRootState::ShortCodes setting) {
    r.short_codes_setting = setting;
  }
  static void setMaxShortCodes(RandomRootState& r, uint64_t max_codes) { setMaxShortCodes(r.codes, max_codes); }
  static void setMaxShortCodes(RandomTreeCodes& codes, uint64_t max_codes) { codes.max_short_codes = max_codes; }
  static void setFixedOrderSampleSize(RandomRootState& r, uint64_t size) { r.fixed_order_sample_size = size; }
  static void setGatheredScreen(RandomRootState& r, bool on) { r.gathered_screen = on; }

  static void runBootstrap(Tree& t) { t.chooseAndRunBootstrap(); }

  // Makes the listed samples the only node (node 0) of the full tree.
  // The working order of growth holds them too, as the full tree sees it.
  static void setSingleNode(Tree& t, const std::vector<uint64_t>& samples) {
    t.sampleIDs = samples;
    t.prepareSampleRows();
    t.prepareSampleResponses();
    t.start_pos[0] = 0;
    t.end_pos[0] = samples.size();
  }

  // Random-tree nodes over the current sample order.
  static void setRandomNodes(Tree& t, const std::vector<uint64_t>& starts, const std::vector<uint64_t>& ends) {
    t.random_start_pos = starts;
    t.random_end_pos = ends;
  }

  static bool splitNodeInternal(Tree& t, uint64_t nodeID, std::vector<uint64_t> candidates) {
    return t.splitNodeInternal(nodeID, candidates);
  }
  static double splitValue(const Tree& t, uint64_t nodeID) { return t.split_values[nodeID]; }
  static uint64_t splitVarID(const Tree& t, uint64_t nodeID) { return t.split_varIDs[nodeID]; }

  static double evaluateRandomTree(Tree& t, const std::vector<uint64_t>& terminal_nodeIDs) {
    return t.evaluateRandomTree(terminal_nodeIDs);
  }
  static double computeSplitCriterion(Tree& t, std::vector<uint64_t> left, std::vector<uint64_t> right) {
    return t.computeSplitCriterion(left, right);
  }
  static double computeOOBSplitCriterionValue(Tree& t, uint64_t nodeID, std::vector<uint64_t> samples) {
    return t.computeOOBSplitCriterionValue(nodeID, samples);
  }
  static double computeOOBSplitCriterionValuePermuted(Tree& t, uint64_t nodeID, std::vector<uint64_t> samples,
      std::vector<uint64_t> shuffled) {
    return t.computeOOBSplitCriterionValuePermuted(nodeID, samples, shuffled);
  }

  // Searches of the regression tree on node 0; they run as findBestSplit
  // does, from a fresh best split.
  enum class Search { SMALL_Q, LARGE_Q, UNORDERED };
  static void allocate(TreeRegression& t) { t.allocateMemory(); }
  static double searchValue(TreeRegression& t, Search search, uint64_t varID, uint64_t& best_varID,
      double& best_decrease) {
    const uint64_t size = t.end_pos[0] - t.start_pos[0];
    double sum = 0;
    for (uint64_t pos = t.start_pos[0]; pos < t.end_pos[0]; ++pos) {
      sum += t.responseAt(pos);
    }
    double best_value = 0;
    best_varID = 0;
    best_decrease = -1;
    TreeRegression::SplitStatistics stats(t, sum, size);
    BestSplit best(best_value, best_varID, best_decrease);
    switch (search) {
      case Search::SMALL_Q:
        t.searchSmallQ(0, varID, stats, best);
        best.settle(*t.data);
        break;
      case Search::LARGE_Q:
        t.searchLargeQ(0, varID, stats, best);
        best.settle(*t.data);
        break;
      case Search::UNORDERED:
        t.searchUnordered(0, varID, stats, best);
        break;
    }
    return best_value;
  }
};

// Data and a configured regression tree whose node 0 holds the listed
// samples, with its buffers sized as for growth.
struct RegressionNodeFixture {
  void build(const std::vector<std::vector<double>>& columns, const std::vector<uint64_t>& unordered = {}) {
    data = makeData(columns, 0, unordered);
    setup.setData(data.get(), 0);
    setup.min_node_size = 1;
  }

  TreeRegression& tree(const std::vector<uint64_t>& samples) {
    current = setup.makeRegressionTree();
    TreeTestAccess::allocate(*current);
    TreeTestAccess::setSingleNode(*current, samples);
    return *current;
  }

  TreeRegression& treeOnAllRows() {
    std::vector<uint64_t> samples;
    for (uint64_t r = 0; r < data->getNumRows(); ++r) {
      samples.push_back(r);
    }
    return tree(samples);
  }

  std::unique_ptr<DataDouble> data;
  TreeSetup setup;
  std::unique_ptr<TreeRegression> current;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// n rows: column 0 the response, columns 1.. numeric with many distinct
// values, drawn from a fixed generator.
// Coarse columns hold the whole numbers 0 .. 19.
inline std::unique_ptr<DataDouble> makeRandomData(uint64_t num_rows, uint64_t num_vars, uint32_t seed,
    const std::vector<uint64_t>& unordered = {}, uint64_t num_levels = 5, const std::vector<uint64_t>& coarse = {}) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<double>> columns(num_vars + 1, std::vector<double>(num_rows));
  for (uint64_t c = 1; c <= num_vars; ++c) {
    const bool is_unordered = std::find(unordered.begin(), unordered.end(), c) != unordered.end();
    for (uint64_t r = 0; r < num_rows; ++r) {
      const bool is_coarse = std::find(coarse.begin(), coarse.end(), c) != coarse.end();
      if (is_unordered) {
        columns[c][r] = static_cast<double>(1 + gen() % num_levels);
      } else if (is_coarse) {
        columns[c][r] = static_cast<double>(gen() % 20);
      } else {
        columns[c][r] = std::round(unit(gen) * 100000) / 1000;
      }
    }
  }
  for (uint64_t r = 0; r < num_rows; ++r) {
    double y = columns[1][r] + unit(gen) * 10;
    for (uint64_t c : unordered) {
      y += (static_cast<uint64_t>(columns[c][r]) % 2 == 0) ? 30 : 0;
    }
    columns[0][r] = y;
  }
  return makeData(columns, 0, unordered);
}

// Every node's range splits into its children's; in-bag samples predicted on
// the training data land in the terminal node that holds them.
inline void expectConsistentTree(Tree& tree, const Data& data) {
  const uint64_t num_nodes = tree.getSplitVarIDs().size();
  ASSERT_EQ(tree.getSplitValues().size(), num_nodes);
  ASSERT_EQ(tree.getChildNodeIDs()[0].size(), num_nodes);
  ASSERT_EQ(tree.getChildNodeIDs()[1].size(), num_nodes);
  ASSERT_EQ(tree.getNodeIDInRoot().size(), num_nodes);
  ASSERT_EQ(TreeTestAccess::startPos(tree).size(), num_nodes);
  ASSERT_EQ(TreeTestAccess::endPos(tree).size(), num_nodes);

  tree.predict(&data, false);
  uint64_t num_terminal_samples = 0;
  for (uint64_t node = 0; node < num_nodes; ++node) {
    const uint64_t left = tree.getChildNodeIDs()[0][node];
    const uint64_t right = tree.getChildNodeIDs()[1][node];
    if (left != 0 || right != 0) {
      EXPECT_EQ(TreeTestAccess::startPos(tree)[left], TreeTestAccess::startPos(tree)[node]);
      EXPECT_EQ(TreeTestAccess::endPos(tree)[left], TreeTestAccess::startPos(tree)[right]);
      EXPECT_EQ(TreeTestAccess::endPos(tree)[right], TreeTestAccess::endPos(tree)[node]);
      continue;
    }
    for (uint64_t pos = TreeTestAccess::startPos(tree)[node]; pos < TreeTestAccess::endPos(tree)[node]; ++pos) {
      EXPECT_EQ(tree.getPredictionTerminalNodeID(TreeTestAccess::sampleIDs(tree)[pos]), node) << "sample at " << pos;
      ++num_terminal_samples;
    }
  }
  EXPECT_EQ(num_terminal_samples, TreeTestAccess::sampleIDs(tree).size());
}

// Depth of every node of a tree given by its child vectors.
inline std::vector<uint32_t> nodeDepths(const std::vector<std::vector<uint64_t>>& children) {
  std::vector<uint32_t> depths(children[0].size(), 0);
  for (uint64_t node = 0; node < depths.size(); ++node) {
    for (int side = 0; side < 2; ++side) {
      if (children[side][node] != 0) {
        depths[children[side][node]] = depths[node] + 1;
      }
    }
  }
  return depths;
}

// A configured regression tree whose node 0 holds the listed samples.
class NodeTest : public ::testing::Test, protected RegressionNodeFixture {};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREE_TEST_ACCESS_H_
