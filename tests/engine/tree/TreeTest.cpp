// The tree model: bootstraps, two-stage growth, routing and prediction.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "TreeTestAccess.h"
#include "sampling.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// n rows: column 0 the response, columns 1.. numeric with many distinct
// values, drawn from a fixed generator.
// Coarse columns hold the whole numbers 0 .. 19.
std::unique_ptr<DataDouble> makeRandomData(uint64_t num_rows, uint64_t num_vars, uint32_t seed,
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

// ---------------------------------------------------------------------------
// Routing rule

TEST(GoesRight, OrderedAndUnorderedCases) {
  struct Case {
    double value;
    double split_value;
    bool ordered;
    bool right;
  };
  const Case cases[] = {
      {1.5, 1.5, true, false},    // equal goes left
      {1.6, 1.5, true, true},
      {-3, 1.5, true, false},
      {kNaN, 1.5, true, true},    // NaN goes right
      {1, 5, false, true},        // mask 101: levels 1 and 3 right
      {2, 5, false, false},
      {3, 5, false, true},
      {3.7, 5, false, true},      // level is floor(x)
      {40, std::ldexp(1.0, 39), false, true},  // level 40 tests bit 39
      {39, std::ldexp(1.0, 39), false, false},
      {64, std::ldexp(1.0, 63), false, true},
      {0, 5, false, false},       // levels outside 1 .. 64 test no bit
      {65, std::ldexp(1.0, 63), false, false},
      {-1, 5, false, false},
      {kNaN, 5, false, false},
      {1, -1, false, false},      // a value that is no mask is the empty mask
      {1, kNaN, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(goesRight(c.value, c.split_value, c.ordered), c.right)
        << "value " << c.value << " split " << c.split_value << " ordered " << c.ordered;
  }
}

TEST(GoesRight, MaskExactnessFollowsTheSpanOfSetBits) {
  EXPECT_TRUE(isExactLevelMask(0));
  EXPECT_TRUE(isExactLevelMask(uint64_t(1) << 62));
  EXPECT_TRUE(isExactLevelMask((uint64_t(1) << 52) | 1));   // 53 positions
  EXPECT_FALSE(isExactLevelMask((uint64_t(1) << 53) | 1));  // 54 positions
  EXPECT_TRUE(isExactLevelMask((uint64_t(1) << 62) | (uint64_t(1) << 10)));
  const uint64_t inexact = (uint64_t(1) << 59) | 1;
  EXPECT_NE(static_cast<uint64_t>(static_cast<double>(inexact)), inexact);
}

// ---------------------------------------------------------------------------
// Bootstraps

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<double> y(10), x(10);
    for (int i = 0; i < 10; ++i) {
      y[i] = i;
      x[i] = 10 - i;
    }
    data = makeData({y, x}, 0);
    setup.setData(data.get(), 0);
    setup.sample_fraction = {0.632};
  }

  std::unique_ptr<TreeRegression> bootstrapped() {
    auto tree = setup.makeRegressionTree();
    A::runBootstrap(*tree);
    return tree;
  }

  std::unique_ptr<DataDouble> data;
  TreeSetup setup;
};

// In-bag and out-of-bag together cover every sample, never both.
void expectPartition(const Tree& tree, uint64_t num_samples) {
  std::set<uint64_t> inbag(A::sampleIDs(tree).begin(), A::sampleIDs(tree).end());
  for (uint64_t s : tree.getOobSampleIDs()) {
    EXPECT_EQ(inbag.count(s), 0u) << s;
  }
  EXPECT_EQ(inbag.size() + tree.getOobSampleIDs().size(), num_samples);
  EXPECT_EQ(tree.getNumSamplesOob(), tree.getOobSampleIDs().size());
}

TEST_F(BootstrapTest, WithReplacementTruncatesDrawSizeAndSortsOob) {
  setup.keep_inbag_counts = true;
  auto tree = bootstrapped();
  EXPECT_EQ(A::sampleIDs(*tree).size(), 6u);
  expectPartition(*tree, 10);
  EXPECT_TRUE(std::is_sorted(tree->getOobSampleIDs().begin(), tree->getOobSampleIDs().end()));
  for (uint64_t s = 0; s < 10; ++s) {
    EXPECT_EQ(tree->getInbagCounts()[s],
        static_cast<uint64_t>(std::count(A::sampleIDs(*tree).begin(), A::sampleIDs(*tree).end(), s)));
  }
}

TEST_F(BootstrapTest, InbagCountsAreDroppedUnlessKept) {
  for (bool replace : {true, false}) {
    setup.sample_with_replacement = replace;
    EXPECT_TRUE(bootstrapped()->getInbagCounts().empty());
    setup.case_weights = std::vector<double>(10, 1.0);
    EXPECT_TRUE(bootstrapped()->getInbagCounts().empty());
    setup.case_weights.clear();
  }
  setup.manual_inbag = {1, 0, 2, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(bootstrapped()->getInbagCounts().empty());
}

TEST_F(BootstrapTest, WithoutReplacementKeepsPermutationOrderAndLeavesGeneratorAlone) {
  setup.sample_with_replacement = false;
  setup.keep_inbag_counts = true;
  auto tree = bootstrapped();
  const std::vector<uint64_t>& inbag = A::sampleIDs(*tree);
  EXPECT_EQ(inbag.size(), 6u);
  EXPECT_EQ(std::set<uint64_t>(inbag.begin(), inbag.end()).size(), 6u);
  expectPartition(*tree, 10);

  // The permutation comes from a copy of the generator: the same state gives
  // the same split, and the generator did not move.
  std::vector<uint64_t> first;
  std::vector<uint64_t> second;
  shuffleAndSplit(first, second, 10, 6, A::rng(*tree));
  EXPECT_EQ(first, inbag);
  EXPECT_EQ(second, tree->getOobSampleIDs());
  std::mt19937_64 fresh(setup.seed);
  EXPECT_EQ(A::rng(*tree), fresh);
  for (uint64_t s = 0; s < 10; ++s) {
    bool is_oob = std::count(second.begin(), second.end(), s) > 0;
    EXPECT_EQ(tree->getInbagCounts()[s], is_oob ? 0u : 1u);
  }
}

TEST_F(BootstrapTest, CaseWeightsWithZeroWeightHoldout) {
  setup.sample_fraction = {1.0};
  setup.case_weights = {1, 0, 2, 0, 1, 1, 0, 3, 1, 1};
  setup.zero_weight_holdout = true;
  for (bool replace : {true, false}) {
    setup.sample_with_replacement = replace;
    setup.sample_fraction = {replace ? 1.0 : 0.6};
    setup.keep_inbag_counts = true;
    auto tree = bootstrapped();
    EXPECT_EQ(tree->getOobSampleIDs(), (std::vector<uint64_t>{1, 3, 6}));
    EXPECT_EQ(A::sampleIDs(*tree).size(), replace ? 10u : 6u);
    for (uint64_t s : A::sampleIDs(*tree)) {
      EXPECT_GT(setup.case_weights[s], 0) << s;
    }
    if (!replace) {
      const std::vector<uint64_t>& inbag = A::sampleIDs(*tree);
      EXPECT_EQ(std::set<uint64_t>(inbag.begin(), inbag.end()).size(), 6u);
      for (uint64_t s : inbag) {
        EXPECT_EQ(tree->getInbagCounts()[s], 1u);
      }
    }
  }
}

TEST_F(BootstrapTest, CaseWeightsWithoutHoldoutUseInbagCounts) {
  setup.case_weights = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  auto tree = bootstrapped();
  EXPECT_EQ(A::sampleIDs(*tree).size(), 6u);
  expectPartition(*tree, 10);
  EXPECT_EQ(std::count(A::sampleIDs(*tree).begin(), A::sampleIDs(*tree).end(), 1u), 0);
}

TEST_F(BootstrapTest, ManualInbagRepeatsSamplesInRandomOrder) {
  data = makeData({{1, 2, 3}, {3, 2, 1}}, 0);
  setup.setData(data.get(), 0);
  setup.manual_inbag = {2, 0, 1};
  setup.keep_inbag_counts = true;
  setup.sample_with_replacement = false;  // manual in-bag counts win regardless
  auto tree = bootstrapped();
  std::vector<uint64_t> inbag = A::sampleIDs(*tree);
  std::sort(inbag.begin(), inbag.end());
  EXPECT_EQ(inbag, (std::vector<uint64_t>{0, 0, 2}));
  EXPECT_EQ(tree->getOobSampleIDs(), std::vector<uint64_t>{1});
  EXPECT_EQ(tree->getInbagCounts(), (std::vector<uint64_t>{2, 0, 1}));
}

TEST_F(BootstrapTest, CaseWeightsTakePrecedenceAndClassWiseIsLeftToTheKinds) {
  setup.manual_inbag = std::vector<uint64_t>(10, 0);
  setup.case_weights = std::vector<double>(10, 1.0);
  EXPECT_EQ(A::sampleIDs(*bootstrapped()).size(), 6u);  // not the manual (empty) bag

  // Several sample fractions ask for a class-wise bootstrap, which a
  // regression tree does not have: the tree is left without samples.
  setup.case_weights.clear();
  setup.sample_fraction = {0.5, 0.5};
  auto tree = bootstrapped();
  EXPECT_TRUE(A::sampleIDs(*tree).empty());
  EXPECT_TRUE(tree->getOobSampleIDs().empty());
}

// ---------------------------------------------------------------------------
// Growth

// Every node's range splits into its children's; in-bag samples predicted on
// the training data land in the terminal node that holds them.
void expectConsistentTree(Tree& tree, const Data& data) {
  const uint64_t num_nodes = tree.getSplitVarIDs().size();
  ASSERT_EQ(tree.getSplitValues().size(), num_nodes);
  ASSERT_EQ(tree.getChildNodeIDs()[0].size(), num_nodes);
  ASSERT_EQ(tree.getChildNodeIDs()[1].size(), num_nodes);
  ASSERT_EQ(tree.getNodeIDInRoot().size(), num_nodes);
  ASSERT_EQ(A::startPos(tree).size(), num_nodes);
  ASSERT_EQ(A::endPos(tree).size(), num_nodes);

  tree.predict(&data, false);
  uint64_t num_terminal_samples = 0;
  for (uint64_t node = 0; node < num_nodes; ++node) {
    const uint64_t left = tree.getChildNodeIDs()[0][node];
    const uint64_t right = tree.getChildNodeIDs()[1][node];
    if (left != 0 || right != 0) {
      EXPECT_EQ(A::startPos(tree)[left], A::startPos(tree)[node]);
      EXPECT_EQ(A::endPos(tree)[left], A::startPos(tree)[right]);
      EXPECT_EQ(A::endPos(tree)[right], A::endPos(tree)[node]);
      continue;
    }
    for (uint64_t pos = A::startPos(tree)[node]; pos < A::endPos(tree)[node]; ++pos) {
      EXPECT_EQ(tree.getPredictionTerminalNodeID(A::sampleIDs(tree)[pos]), node) << "sample at " << pos;
      ++num_terminal_samples;
    }
  }
  EXPECT_EQ(num_terminal_samples, A::sampleIDs(tree).size());
}

// Depth of every node of a tree given by its child vectors.
std::vector<uint32_t> nodeDepths(const std::vector<std::vector<uint64_t>>& children) {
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

TEST(TreeGrowth, RandomTreesStopAtTheirDepthLimit) {
  auto data = makeRandomData(400, 3, 7);
  for (uint32_t max_depth_root : {1u, 3u, 0u}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.max_depth_root = max_depth_root;
    setup.min_node_size_root = 1;
    setup.num_root_candidates = 10;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);

    for (const auto* children : {&A::rootChildNodeIDs(*tree), &A::randomChildNodeIDs(*tree)}) {
      std::vector<uint32_t> depths = nodeDepths(*children);
      const uint32_t deepest = *std::max_element(depths.begin(), depths.end());
      if (max_depth_root == 0) {
        EXPECT_GT(deepest, 3u);  // no limit: the trees go deeper
      } else {
        EXPECT_LE((*children)[0].size(), (uint64_t(1) << (max_depth_root + 1)) - 1);
        EXPECT_EQ(deepest, max_depth_root);
      }
    }
  }
}

TEST(TreeGrowth, FullTreeRespectsMaxDepthBelowTheRoot) {
  auto data = makeRandomData(300, 3, 8);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.max_depth = 4;
  setup.min_node_size = 1;
  setup.max_depth_root = 2;
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  std::vector<uint32_t> depths = nodeDepths(tree->getChildNodeIDs());
  EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), 4u);
}

TEST(TreeGrowth, CopiedRootSplitsIgnoreMinNodeSize) {
  auto data = makeRandomData(200, 3, 9);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.min_node_size = 1000;  // no node of the full tree may split by search
  setup.min_node_size_root = 2;
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);

  const auto& root_children = A::rootChildNodeIDs(*tree);
  ASSERT_GE(root_children[0].size(), 7u);
  // The full tree is exactly the root: same shape, variables and values.
  EXPECT_EQ(tree->getChildNodeIDs(), root_children);
  const std::vector<uint64_t>& in_root = tree->getNodeIDInRoot();
  for (uint64_t node = 0; node < in_root.size(); ++node) {
    EXPECT_EQ(in_root[node], node);
    if (root_children[0][node] != 0) {
      EXPECT_EQ(tree->getSplitVarIDs()[node], A::rootSplitVarIDs(*tree)[node]);
      EXPECT_EQ(tree->getSplitValues()[node], A::rootSplitValues(*tree)[node]);
    }
  }
  std::vector<uint64_t> counts(4, 0);
  tree->countVariables(counts);
  const uint64_t num_inner = root_children[0].size() / 2;
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], num_inner);
  EXPECT_EQ(counts[0], 0u);
  expectConsistentTree(*tree, *data);
}

TEST(TreeGrowth, RootWithoutSplitLeavesTheFullTreeToTheSearch) {
  // Random trees cannot split a node of 50 samples with min_node_size_root 50.
  auto data = makeRandomData(50, 2, 10);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.min_node_size_root = 50;
  setup.min_node_size = 3;
  for (uint32_t candidates : {5u, 0u}) {
    setup.num_root_candidates = candidates;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    EXPECT_GT(tree->getSplitVarIDs().size(), 1u);
    for (uint64_t in_root : tree->getNodeIDInRoot()) {
      EXPECT_EQ(in_root, 0u);
    }
    std::vector<uint64_t> counts(3, 0);
    tree->countVariables(counts);
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 0, 0}));
    expectConsistentTree(*tree, *data);
  }
}

// Scores each candidate random tree from a script and remembers each one.
class ScriptedScoreTree : public TreeRegression {
 public:
  std::vector<double> scores;
  std::vector<std::vector<double>> candidates;

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>&) override {
    candidates.push_back(A::randomSplitValues(*this));
    return scores[candidates.size() - 1];
  }
};

// Index of the candidate random tree that became the root.
uint64_t chosenCandidate(const ScriptedScoreTree& tree) {
  for (uint64_t i = 0; i < tree.candidates.size(); ++i) {
    if (tree.candidates[i] == A::rootSplitValues(tree)) {
      return i;
    }
  }
  return tree.candidates.size();
}

TEST(TreeGrowth, BestRandomTreeWinsAndEqualScoresTossACoin) {
  auto data = makeRandomData(300, 1, 11);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.mtry = 1;
  setup.max_depth_root = 1;
  setup.num_root_candidates = 3;

  struct Case {
    std::vector<double> scores;
    std::vector<int> expected_share;  // of 400 trees, per candidate
  };
  const Case cases[] = {
      {{1, 2, 3}, {0, 0, 400}},
      {{3, 2, 1}, {400, 0, 0}},
      {{2, 1, 2}, {200, 0, 200}},
      {{5, 5, 5}, {100, 100, 200}},
  };
  for (const Case& c : cases) {
    std::vector<int> share(3, 0);
    for (uint32_t seed = 1; seed <= 400; ++seed) {
      setup.seed = seed;
      ScriptedScoreTree tree;
      tree.scores = c.scores;
      setup.configure(tree);
      tree.grow(nullptr);
      uint64_t chosen = chosenCandidate(tree);
      ASSERT_LT(chosen, 3u);
      ++share[chosen];
    }
    for (int i = 0; i < 3; ++i) {
      // Binomial standard deviation is at most 10 here; allow 4 of them.
      EXPECT_NEAR(share[i], c.expected_share[i], 40) << "candidate " << i;
    }
  }
}

TEST(TreeGrowth, SameSeedGrowsTheSameTree) {
  auto data = makeRandomData(300, 4, 12, {3, 4});
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_EXTRATREES, SPLITRULE_MAXSTAT}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.split_rule = rule;
    auto first = setup.makeRegressionTree();
    auto second = setup.makeRegressionTree();
    first->grow(nullptr);
    second->grow(nullptr);
    EXPECT_EQ(first->getChildNodeIDs(), second->getChildNodeIDs());
    EXPECT_EQ(first->getSplitVarIDs(), second->getSplitVarIDs());
    EXPECT_EQ(first->getSplitValues(), second->getSplitValues());
    EXPECT_EQ(first->getNodeIDInRoot(), second->getNodeIDInRoot());

    setup.seed = 43;
    auto other = setup.makeRegressionTree();
    other->grow(nullptr);
    EXPECT_NE(first->getSplitValues(), other->getSplitValues());
  }
}

TEST(TreeGrowth, SplitPointDrawFromValueIndexMatchesSorting) {
  // Column 1 has many distinct values (small nodes select among the node's
  // positions), column 2 few (the marks are scanned), column 3 is unordered.
  auto data = makeRandomData(2000, 3, 13, {3}, 12, {2});
  for (uint32_t seed : {1u, 2u, 3u}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.seed = seed;
    setup.max_depth_root = 0;  // random trees down to min_node_size_root
    setup.min_node_size_root = 2;
    setup.num_root_candidates = 5;
    auto from_index = setup.makeRegressionTree();
    auto by_sorting = setup.makeRegressionTree();
    A::setSortRandomSplitValues(*by_sorting, true);
    from_index->grow(nullptr);
    by_sorting->grow(nullptr);
    EXPECT_GT(A::randomSplitValues(*from_index).size(), 100u);
    EXPECT_EQ(A::randomSplitVarIDs(*from_index), A::randomSplitVarIDs(*by_sorting));
    EXPECT_EQ(A::randomSplitValues(*from_index), A::randomSplitValues(*by_sorting));
    EXPECT_EQ(from_index->getSplitValues(), by_sorting->getSplitValues());
  }
}

TEST(TreeGrowth, RandomSplitOnAdjacentDoublesKeepsBothSidesNonEmpty) {
  // Two distinct values one step apart: their midpoint rounds to the upper
  // one, which would send every sample left.
  const double lower = std::nextafter(1.0, 2.0);
  const double upper = std::nextafter(lower, 2.0);
  ASSERT_EQ((lower + upper) / 2, upper);
  std::vector<double> x(20), y(20);
  for (int i = 0; i < 20; ++i) {
    x[i] = i % 2 == 0 ? lower : upper;
    y[i] = i % 2 == 0 ? 0 : 10;
  }
  auto data = makeData({y, x}, 0);
  for (bool sort : {false, true}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.mtry = 1;
    setup.min_node_size_root = 1;
    setup.num_root_candidates = 1;
    auto tree = setup.makeRegressionTree();
    A::setSortRandomSplitValues(*tree, sort);
    tree->grow(nullptr);
    ASSERT_EQ(A::rootSplitValues(*tree).size(), 3u);
    EXPECT_EQ(A::rootSplitValues(*tree)[0], lower);
    EXPECT_EQ(tree->getSplitValues()[1], 0);
    EXPECT_EQ(tree->getSplitValues()[2], 10);
  }
}

TEST(TreeGrowth, GrowthAndPredictionAgreeOnUnorderedVariables) {
  auto data = makeRandomData(500, 4, 14, {2, 3}, 9);
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_EXTRATREES, SPLITRULE_MAXSTAT}) {
    for (bool low_memory : {false, true}) {
      TreeSetup setup;
      setup.setData(data.get(), 0);
      setup.split_rule = rule;
      setup.low_memory_splitting = low_memory;
      setup.extratrees_num_splits = 3;
      setup.min_node_size = 2;
      setup.mtry = 3;
      auto tree = setup.makeRegressionTree();
      tree->grow(nullptr);
      SCOPED_TRACE(testing::Message() << "rule " << rule << " low memory " << low_memory);
      // Both the random trees and the search split on the unordered columns.
      bool unordered_root_split = false;
      bool unordered_search_split = false;
      for (uint64_t node = 0; node < tree->getSplitVarIDs().size(); ++node) {
        if (tree->getChildNodeIDs()[0][node] != 0 && !data->isOrderedColumn(tree->getSplitVarIDs()[node])) {
          bool copied = tree->getNodeIDInRoot()[tree->getChildNodeIDs()[0][node]] != 0;
          (copied ? unordered_root_split : unordered_search_split) = true;
        }
      }
      EXPECT_TRUE(unordered_root_split);
      EXPECT_TRUE(unordered_search_split);
      expectConsistentTree(*tree, *data);
    }
  }
}

TEST(TreeGrowth, UnorderedRandomSplitSendsLevelsAboveTheCutRight) {
  // One unordered variable with levels 2, 4, 7: a depth-1 random tree cuts
  // between two neighbouring levels.
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(i % 3 == 0 ? 2 : (i % 3 == 1 ? 4 : 7));
    y.push_back(i);
  }
  auto data = makeData({y, x}, 0, {1});
  std::set<double> masks;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.mtry = 1;
    setup.seed = seed;
    setup.max_depth_root = 1;
    setup.num_root_candidates = 1;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    masks.insert(A::rootSplitValues(*tree)[0]);
  }
  // {4, 7} right: bits 3 and 6; {7} right: bit 6.
  EXPECT_EQ(masks, (std::set<double>{72, 64}));
}

TEST(TreeGrowth, InexactRandomTreeMaskSendsTheOtherLevelsRight) {
  // Levels 1, 2 and 60: a cut above level 1 would send {2, 60} right, bits
  // 1 and 59, too far apart for a double; the mask of {1} keeps the split.
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 60));
    y.push_back(i % 3);
  }
  auto data = makeData({y, x}, 0, {1});
  std::set<double> masks;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.mtry = 1;
    setup.seed = seed;
    setup.max_depth_root = 1;
    setup.num_root_candidates = 1;
    setup.min_node_size = 100;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    masks.insert(A::rootSplitValues(*tree)[0]);
    expectConsistentTree(*tree, *data);
  }
  EXPECT_EQ(masks, (std::set<double>{1, std::ldexp(1.0, 59)}));
}

TEST(TreeGrowth, UnorderedValuesSharingALevelOrWithoutOneStillSplitCleanly) {
  // 2.3 and 2.7 are both level 2; 0.5 and 90 have no level bit and always
  // go left. Random trees without a depth limit must still end.
  const double codes[] = {0.5, 2.3, 2.7, 3, 90, 5};
  std::vector<double> x, y;
  for (int i = 0; i < 60; ++i) {
    x.push_back(codes[i % 6]);
    y.push_back(i % 6 + i % 7);
  }
  auto data = makeData({y, x}, 0, {1});
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_EXTRATREES, SPLITRULE_MAXSTAT}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.mtry = 1;
    setup.split_rule = rule;
    setup.max_depth_root = 0;
    setup.min_node_size_root = 1;
    setup.min_node_size = 1;
    setup.maxstat_alpha = 1;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    expectConsistentTree(*tree, *data);
    // Every split leaves both children non-empty.
    for (uint64_t node = 0; node < tree->getSplitVarIDs().size(); ++node) {
      const uint64_t left = tree->getChildNodeIDs()[0][node];
      if (left != 0) {
        EXPECT_LT(A::startPos(*tree)[left], A::endPos(*tree)[left]);
        const uint64_t right = tree->getChildNodeIDs()[1][node];
        EXPECT_LT(A::startPos(*tree)[right], A::endPos(*tree)[right]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Prediction

TEST(TreePrediction, WalksOrderedThresholdsAndLevelMasks) {
  // Node 0: column 1 (ordered) at 1.5; node 2: column 2 (unordered), mask 5.
  std::vector<std::vector<uint64_t>> children = {{1, 0, 3, 0, 0}, {2, 0, 4, 0, 0}};
  std::vector<uint64_t> vars = {1, 0, 2, 0, 0};
  std::vector<double> values = {1.5, 10, 5, 20, 30};
  TreeRegression tree(children, vars, values);
  auto data = makeData({{0, 0, 0, 0, 0, 0, 0}, {1.5, kNaN, 2, 2, 2, 2, 1}, {1, 1, 1, 2, 3, 40, 3}}, 0, {2}, false);
  tree.predict(data.get(), false);
  EXPECT_EQ(tree.getPredictionTerminalNodeIDs(), (std::vector<uint64_t>{1, 4, 4, 3, 4, 3, 1}));

  // The out-of-bag walk visits the tree's out-of-bag samples only.
  EXPECT_EQ(tree.getNumSamplesOob(), 0u);
  tree.predict(data.get(), true);
  EXPECT_TRUE(tree.getPredictionTerminalNodeIDs().empty());
}

TEST(TreePrediction, OutOfBagPredictionFollowsOobOrder) {
  auto data = makeRandomData(60, 2, 15);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  tree->predict(data.get(), false);
  const std::vector<uint64_t> all_rows = tree->getPredictionTerminalNodeIDs();
  tree->predict(data.get(), true);
  ASSERT_EQ(tree->getPredictionTerminalNodeIDs().size(), tree->getNumSamplesOob());
  ASSERT_GT(tree->getNumSamplesOob(), 0u);
  for (uint64_t i = 0; i < tree->getNumSamplesOob(); ++i) {
    EXPECT_EQ(tree->getPredictionTerminalNodeID(i), all_rows[tree->getOobSampleIDs()[i]]);
  }
}

// ---------------------------------------------------------------------------
// Split criteria a kind does not provide

class TreeWithoutCriteria : public Tree {
 public:
  std::unique_ptr<Tree> clone() const override { return nullptr; }

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>&) override { return 0; }
  bool splitNodeInternal(uint64_t, std::vector<uint64_t>&) override { return true; }
  bool checkWhetherFinalRandom(uint64_t) override { return true; }
};

TEST(TreeCriteria, BaseThrowsForMissingCriteria) {
  TreeWithoutCriteria tree;
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { A::computeSplitCriterion(tree, {0}, {1}); }),
      "computeSplitCriterion not implemented for this subclass.");
  EXPECT_EQ(message([&] { A::computeOOBSplitCriterionValue(tree, 0, {0}); }),
      "computeOOBSplitCriterionValue not implemented for this subclass.");
  EXPECT_EQ(message([&] { A::computeOOBSplitCriterionValuePermuted(tree, 0, {0}, {0}); }),
      "computeOOBSplitCriterionValuePermuted not implemented for this subclass.");
}

TEST(TreeClone, CopiesTreeAndGeneratorState) {
  auto data = makeRandomData(100, 2, 16);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  std::unique_ptr<Tree> copy = tree->clone();
  ASSERT_NE(dynamic_cast<TreeRegression*>(copy.get()), nullptr);
  EXPECT_EQ(copy->getSplitValues(), tree->getSplitValues());
  EXPECT_EQ(copy->getChildNodeIDs(), tree->getChildNodeIDs());
  EXPECT_EQ(copy->getOobSampleIDs(), tree->getOobSampleIDs());
  EXPECT_EQ(A::rng(*copy), A::rng(*tree));
}

}  // namespace
}  // namespace quillmoor
