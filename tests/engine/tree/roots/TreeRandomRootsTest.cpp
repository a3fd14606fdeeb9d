// The random trees and the choice of the tree root: depth limits, the best
// score and the coin on ties, random split points from codes and by sorting,
// unordered random splits, and the out-of-bag scores of the random trees.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/cpuFeatures.h"
#include "tree/ClassTreeTestSupport.h"
#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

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

// A regression tree that screens its random trees by the terminal sums in
// the fixed order whatever the sample size, by the sums gathered through the
// rows, or never, and counts the exact scores.
enum class Screen { FIXED_ORDER, GATHERED, NEVER };
class ScreenedTree : public TreeRegression {
 public:
  uint64_t exact_scores = 0;
  void screen(Screen how) {
    TreeTestAccess::setFixedOrderSampleSize(random_root,
        how == Screen::FIXED_ORDER ? 0 : std::numeric_limits<uint64_t>::max());
    TreeTestAccess::setGatheredScreen(random_root, how == Screen::GATHERED);
  }

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) override {
    ++exact_scores;
    return TreeRegression::evaluateRandomTree(terminal_nodeIDs);
  }
};

TEST(TreeGrowth, ScreenedRandomTreesChooseTheSameRootAndDrawTheSameCoins) {
  // Responses: ordinary; a large common offset (scores differ in their last
  // bits only); two values with a coarse variable (many random trees tie
  // exactly and draw the coin); a NaN and an infinite response (no bound,
  // every score exact).
  enum Kind { ORDINARY, OFFSET, TIES, NAN_RESPONSE, INF_RESPONSE };
  for (Kind kind : {ORDINARY, OFFSET, TIES, NAN_RESPONSE, INF_RESPONSE}) {
    std::mt19937_64 gen(17 + kind);
    std::uniform_real_distribution<double> unit(0, 1);
    const uint64_t n = 3000;
    std::vector<std::vector<double>> columns(4, std::vector<double>(n));
    for (uint64_t r = 0; r < n; ++r) {
      columns[1][r] = std::round(unit(gen) * 100000) / 1000;
      columns[2][r] = static_cast<double>(gen() % 3);
      columns[3][r] = unit(gen);
      double y = columns[1][r] / 10 + 4 * columns[2][r] + unit(gen);
      if (kind == OFFSET) {
        y = 1e12 + unit(gen) * 1e-3;
      } else if (kind == TIES) {
        y = columns[2][r] == 1 ? 1 : 0;
      }
      columns[0][r] = y;
    }
    // Every bootstrap sample holds some of them.
    for (uint64_t r = 0; r < n; r += 50) {
      if (kind == NAN_RESPONSE) {
        columns[0][r] = std::numeric_limits<double>::quiet_NaN();
      } else if (kind == INF_RESPONSE) {
        columns[0][r] = std::numeric_limits<double>::infinity();
      }
    }
    auto data = makeData(columns, 0);
    for (Screen how : {Screen::FIXED_ORDER, Screen::GATHERED})
      for (uint32_t max_depth_root : {1u, 2u, 3u, 4u}) {
        uint64_t screened_scores = 0;
        uint64_t plain_scores = 0;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " screen " << static_cast<int>(how) << " depth "
                                          << max_depth_root << " seed " << seed);
          TreeSetup setup;
          setup.setData(data.get(), 0);
          setup.seed = seed;
          setup.max_depth_root = max_depth_root;
          setup.num_root_candidates = 60;
          ScreenedTree screened;
          ScreenedTree plain;
          setup.configure(screened);
          setup.configure(plain);
          screened.screen(how);
          plain.screen(Screen::NEVER);
          screened.grow(nullptr);
          plain.grow(nullptr);
          EXPECT_EQ(A::rootSplitVarIDs(screened), A::rootSplitVarIDs(plain));
          EXPECT_EQ(A::rootSplitValues(screened), A::rootSplitValues(plain));
          EXPECT_EQ(screened.getSplitVarIDs(), plain.getSplitVarIDs());
          // Bit for bit (NaN means of NaN responses included).
          const std::vector<double>& values = screened.getSplitValues();
          const std::vector<double>& plain_values = plain.getSplitValues();
          ASSERT_EQ(values.size(), plain_values.size());
          EXPECT_EQ(std::memcmp(values.data(), plain_values.data(), values.size() * sizeof(double)), 0);
          // The same coins were drawn: the generators agree.
          EXPECT_EQ(A::rng(screened)(), A::rng(plain)());
          screened_scores += screened.exact_scores;
          plain_scores += plain.exact_scores;
        }
        EXPECT_EQ(plain_scores, 4u * 60u);
        if (kind == NAN_RESPONSE || kind == INF_RESPONSE || cpuFeatures().simd != SimdLevel::AVX512) {
          EXPECT_EQ(screened_scores, plain_scores);
        } else if (kind == ORDINARY) {
          // Most random trees score clearly below the best (the depth-4
          // trees have more nodes than the walk in the fixed order takes).
          EXPECT_LT(screened_scores,
              max_depth_root <= 3 || how == Screen::GATHERED ? plain_scores / 2 : plain_scores + 1);
        }
      }
  }
}

// The split values of the tree root's top node over seeds 1 .. 20, for
// depth-1 random trees of one candidate on the unordered variable x; each
// tree grown on (y, x) is checked for consistency.
std::set<double> topRootSplitValues(const std::vector<double>& y, const std::vector<double>& x,
    uint32_t min_node_size) {
  auto data = makeData({y, x}, 0, {1});
  std::set<double> values;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.mtry = 1;
    setup.seed = seed;
    setup.max_depth_root = 1;
    setup.num_root_candidates = 1;
    setup.min_node_size = min_node_size;
    auto tree = setup.makeRegressionTree();
    tree->grow(nullptr);
    values.insert(A::rootSplitValues(*tree)[0]);
    expectConsistentTree(*tree, *data);
  }
  return values;
}

TEST(TreeGrowth, UnorderedRandomSplitSendsLevelsAboveTheCutRight) {
  // One unordered variable with levels 2, 4, 7: a depth-1 random tree cuts
  // between two neighbouring levels.
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(i % 3 == 0 ? 2 : (i % 3 == 1 ? 4 : 7));
    y.push_back(i);
  }
  // {4, 7} right: bits 3 and 6; {7} right: bit 6.
  EXPECT_EQ(topRootSplitValues(y, x, 5), (std::set<double>{72, 64}));
}

TEST(TreeGrowth, InexactRandomTreeMaskSendsTheOtherLevelsRight) {
  // Levels 1, 2 and 60: a cut above level 1 would send {2, 60} right, bits
  // 1 and 59, too far apart for a double; the mask of {1} keeps the split.
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 60));
    y.push_back(i % 3);
  }
  EXPECT_EQ(topRootSplitValues(y, x, 100), (std::set<double>{1, std::ldexp(1.0, 59)}));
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

// Remembers every random tree scored out of bag with the score the kind gave
// it.
struct ScoredRandomTree {
  std::vector<uint64_t> split_varIDs;
  std::vector<double> split_values;
  std::vector<std::vector<uint64_t>> child_nodeIDs;
  double score;
};

template <typename Kind>
class OutOfBagRecorder : public Kind {
 public:
  using Kind::Kind;
  std::vector<ScoredRandomTree> scored;

 protected:
  double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
      const std::vector<uint64_t>& oob_slots) override {
    const double score = Kind::evaluateRandomTreeOutOfBag(terminal_nodeIDs, oob_slots);
    scored.push_back({A::randomSplitVarIDs(*this), A::randomSplitValues(*this), A::randomChildNodeIDs(*this), score});
    return score;
  }
};

// Terminal node of a random tree that row reaches, walked independently of
// the engine's walk (ordered variables only).
uint64_t terminalOf(const ScoredRandomTree& t, const Data& data, uint64_t row) {
  uint64_t node = 0;
  while (t.child_nodeIDs[0][node] != 0) {
    node = data.get(row, t.split_varIDs[node]) <= t.split_values[node] ? t.child_nodeIDs[0][node]
                                                                       : t.child_nodeIDs[1][node];
  }
  return node;
}

// The score each kind should give: from the in-bag counts (bootstrap repeats
// weigh as often as drawn), each terminal node's estimate; then the mean
// over the out-of-bag rows of minus the squared error (regression) or of
// the share of the row's class (classes, weights 1).
double expectedOutOfBagScore(const ScoredRandomTree& t, const Data& data, const std::vector<uint64_t>& inbag,
    bool classes) {
  const uint64_t num_nodes = t.split_varIDs.size();
  std::vector<double> weight(num_nodes, 0), sum(num_nodes, 0);
  // Class codes 1 and 2.
  std::vector<std::vector<double>> class_counts(num_nodes, std::vector<double>(3, 0));
  for (uint64_t row = 0; row < inbag.size(); ++row) {
    const uint64_t node = terminalOf(t, data, row);
    weight[node] += static_cast<double>(inbag[row]);
    sum[node] += static_cast<double>(inbag[row]) * data.get(row, 0);
    if (classes) {
      class_counts[node][static_cast<uint64_t>(data.get(row, 0))] += static_cast<double>(inbag[row]);
    }
  }
  double total = 0;
  uint64_t num_oob = 0;
  for (uint64_t row = 0; row < inbag.size(); ++row) {
    if (inbag[row] != 0) {
      continue;
    }
    const uint64_t node = terminalOf(t, data, row);
    const double y = data.get(row, 0);
    if (classes) {
      total += class_counts[node][static_cast<uint64_t>(y)] / weight[node];
    } else {
      const double residual = y - sum[node] / weight[node];
      total -= residual * residual;
    }
    ++num_oob;
  }
  return total / static_cast<double>(num_oob);
}

template <typename T>
void expectRootIsTheBestScored(const T& tree) {
  ASSERT_FALSE(tree.scored.empty());
  const auto best = std::max_element(tree.scored.begin(), tree.scored.end(),
      [](const ScoredRandomTree& a, const ScoredRandomTree& b) { return a.score < b.score; });
  EXPECT_EQ(A::rootSplitVarIDs(tree), best->split_varIDs);
  EXPECT_EQ(A::rootSplitValues(tree), best->split_values);
}

TEST(TreeGrowth, OutOfBagScoreIsTheFitOfTheInBagEstimatesToTheOutOfBagRows) {
  // Regression and classification; roots of one and of two levels; with
  // and without the unsplit top node among the candidates (it comes first).
  std::mt19937_64 gen(23);
  std::uniform_real_distribution<double> unit(0, 1);
  const uint64_t n = 150;
  std::vector<std::vector<double>> columns(3, std::vector<double>(n));
  std::vector<double> classes(n);
  for (uint64_t r = 0; r < n; ++r) {
    columns[1][r] = std::round(unit(gen) * 1000) / 10;
    columns[2][r] = std::round(unit(gen) * 1000) / 10;
    columns[0][r] = columns[1][r] / 10 + 3 * unit(gen);
    classes[r] = (columns[1][r] > 50) == (unit(gen) < 0.8) ? 1 : 2;
  }
  auto data = makeData(columns, 0);
  kinds::ClassData class_data({classes, columns[1], columns[2]});
  for (RootScore mode : {ROOT_SCORE_OOB, ROOT_SCORE_OOB_OR_NONE})
    for (uint32_t max_depth_root : {1u, 2u})
      for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " depth " << max_depth_root << " seed " << seed);
        TreeSetup setup;
        setup.setData(data.get(), 0);
        setup.seed = seed;
        setup.max_depth_root = max_depth_root;
        setup.num_root_candidates = 8;
        setup.keep_inbag_counts = true;
        setup.root_score = mode;
        OutOfBagRecorder<TreeRegression> regression;
        setup.configure(regression);
        regression.grow(nullptr);

        kinds::ClassData& c = class_data;
        c.setup.seed = seed;
        c.setup.max_depth_root = max_depth_root;
        c.setup.num_root_candidates = 8;
        c.setup.keep_inbag_counts = true;
        c.setup.root_score = mode;
        OutOfBagRecorder<TreeClassification> classification(&c.class_values, &c.sample_classIDs, &c.class_sampleIDs,
            &c.class_weights);
        c.setup.configure(classification);
        classification.grow(nullptr);

        const uint64_t num_scored = 8 + (mode == ROOT_SCORE_OOB_OR_NONE ? 1 : 0);
        ASSERT_EQ(regression.scored.size(), num_scored);
        ASSERT_EQ(classification.scored.size(), num_scored);
        // The expectation counts the classes by their codes (1, 2) in the data.
        for (uint64_t i = 0; i < num_scored; ++i) {
          EXPECT_NEAR(regression.scored[i].score,
              expectedOutOfBagScore(regression.scored[i], *data, regression.getInbagCounts(), false), 1e-9);
          EXPECT_NEAR(classification.scored[i].score,
              expectedOutOfBagScore(classification.scored[i], *c.data, classification.getInbagCounts(), true), 1e-12);
        }
        if (mode == ROOT_SCORE_OOB_OR_NONE) {
          EXPECT_EQ(regression.scored[0].split_varIDs.size(), 1u);
          EXPECT_EQ(classification.scored[0].split_varIDs.size(), 1u);
        }
        expectRootIsTheBestScored(regression);
        expectRootIsTheBestScored(classification);
        expectConsistentTree(regression, *data);
        expectConsistentTree(classification, *c.data);
      }
}

TEST(TreeGrowth, UnsplitRootWinsOnlyWhereNoRandomTreePredictsBetterOutOfBag) {
  // One random tree against the unsplit top node, on a response of noise
  // alone and on one that a step in x explains: the unsplit node stays the
  // root of some trees of the first (a random split of noise predicts
  // unseen rows about as often worse as better), of no tree of the second;
  // either way the full tree grows below it.
  for (bool signal : {false, true}) {
    std::mt19937_64 gen(31);
    std::uniform_real_distribution<double> unit(0, 1);
    const uint64_t n = 200;
    std::vector<std::vector<double>> columns(2, std::vector<double>(n));
    for (uint64_t r = 0; r < n; ++r) {
      columns[1][r] = unit(gen);
      columns[0][r] = unit(gen) + (signal && columns[1][r] > 0.5 ? 10 : 0);
    }
    auto data = makeData(columns, 0);
    uint32_t unsplit_roots = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      TreeSetup setup;
      setup.setData(data.get(), 0);
      setup.seed = seed;
      setup.mtry = 1;
      setup.max_depth_root = 1;
      setup.num_root_candidates = 1;
      setup.root_score = ROOT_SCORE_OOB_OR_NONE;
      auto tree = setup.makeRegressionTree();
      tree->grow(nullptr);
      if (A::rootChildNodeIDs(*tree)[0].size() == 1) {
        ++unsplit_roots;
        EXPECT_EQ(tree->getNodeIDInRoot()[0], 0u);
        EXPECT_GT(tree->getSplitVarIDs().size(), 1u);  // the full tree searched from the top
      }
      expectConsistentTree(*tree, *data);
    }
    if (signal) {
      EXPECT_EQ(unsplit_roots, 0u);
    } else {
      EXPECT_GT(unsplit_roots, 0u);
    }
  }
}

TEST(TreeGrowth, WithoutOutOfBagRowsTheRootIsScoredInBag) {
  // Every row drawn once: the out-of-bag modes grow the in-bag tree.
  auto data = makeRandomData(300, 3, 29);
  for (RootScore mode : {ROOT_SCORE_OOB, ROOT_SCORE_OOB_OR_NONE}) {
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.sample_with_replacement = false;
    auto in_bag = setup.makeRegressionTree();
    setup.root_score = mode;
    auto out_of_bag = setup.makeRegressionTree();
    in_bag->grow(nullptr);
    out_of_bag->grow(nullptr);
    ASSERT_EQ(out_of_bag->getNumSamplesOob(), 0u);
    EXPECT_EQ(A::rootSplitVarIDs(*out_of_bag), A::rootSplitVarIDs(*in_bag));
    EXPECT_EQ(A::rootSplitValues(*out_of_bag), A::rootSplitValues(*in_bag));
    EXPECT_EQ(out_of_bag->getSplitValues(), in_bag->getSplitValues());
  }
}

}  // namespace
}  // namespace quillmoor
