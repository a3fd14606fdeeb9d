// Representative tree roots: the choice among a variable's candidate trees,
// the score vectors, the reduction of the forest to the chosen trees, and the
// whole selection on hand-made and on grown forests.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

class ReprForest : public TestForestRegression {
 public:
  using Forest::closestCandidate;
  using Forest::keep_trees;
  using Forest::reprScores;
  using Forest::setThreadTreeRanges;
};

// Saved trees with their root bookkeeping.
struct SavedReprForest {
  std::vector<NodeIDs> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<std::vector<uint64_t>> nodeID_in_root;
  std::vector<std::vector<uint64_t>> inbag_counts;
  std::vector<bool> is_ordered;
  uint64_t dependent_varID;
};

void loadRepr(ReprForest& forest, std::unique_ptr<Data> data, const SavedReprForest& saved,
    const std::vector<std::string>& repr_variable_names, uint32_t workers = 1, double prop_best_splits = 0.01) {
  TestForestSettings settings;
  settings.prediction_mode = true;
  settings.repr_tree_mode = true;
  settings.repr_variable_names = repr_variable_names;
  settings.num_trees = static_cast<uint32_t>(saved.split_varIDs.size());
  settings.prop_best_splits = prop_best_splits;
  configure(forest, std::move(data), settings);
  forest.loadForestRepr(saved.dependent_varID, saved.split_varIDs.size(), saved.child_nodeIDs, saved.split_varIDs,
      saved.split_values, saved.nodeID_in_root, saved.inbag_counts, saved.is_ordered);
  forest.setWorkers(workers);
  forest.setThreadTreeRanges();
}

// ---------------------------------------------------------------------------
// Hand-made forests over y, a, b, c (columns 0 to 3), 8 samples, all out of
// bag. y steps from 0 to 1 between a = 0.4 and a = 0.5.
std::unique_ptr<Data> handData() {
  return makeData({{0, 0, 0, 0, 1, 1, 1, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8},
                      {0.2, 0.8, 0.2, 0.8, 0.2, 0.8, 0.2, 0.8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"y", "a", "b", "c"});
}

const NodeIDs kStump = {{1, 0, 0}, {2, 0, 0}};

const std::vector<uint64_t> kStumpRoot = {0, 1, 2};

const std::vector<uint64_t> kNoRoot = {0, 0, 0};

const std::vector<uint64_t> kAllOutOfBag(8, 0);

//   tree 0: splits on c, but not in its root (no root split at all)
//   tree 1: root splits a (node 0) and, below its left child, b (node 1)
//   tree 2: root split on b
SavedReprForest sharedChoiceForest() {
  SavedReprForest saved;
  saved.child_nodeIDs = {kStump, {{1, 3, 0, 0, 0}, {2, 4, 0, 0, 0}}, kStump};
  saved.split_varIDs = {{3, 0, 0}, {1, 2, 0, 0, 0}, {2, 0, 0}};
  saved.split_values = {{4.5, 0, 0}, {0.45, 0.5, 1, 0, 0}, {0.5, 0, 0}};
  saved.nodeID_in_root = {kNoRoot, {0, 1, 2, 3, 4}, kStumpRoot};
  saved.inbag_counts = {kAllOutOfBag, kAllOutOfBag, kAllOutOfBag};
  saved.is_ordered = {true, true, true, true};
  saved.dependent_varID = 0;
  return saved;
}

TEST(ReprTreeChoice, SmallestSumOfSquaredDistancesFirstOfEqualSumsWins) {
  struct Case {
    std::vector<uint64_t> candidates;
    std::vector<std::vector<double>> profiles;
    uint64_t chosen;
  };
  const std::vector<Case> cases = {
      // Sums 10, 5 and 13.
      {{5, 9, 12}, {{0, 0}, {1, 0}, {3, 0}}, 9},
      // Two candidates always have equal sums.
      {{3, 7}, {{0, 1}, {4, 0}}, 3},
      {{7, 3}, {{0, 1}, {4, 0}}, 7},
      // Sums 2, 2 and 4 over three columns.
      {{4, 6, 8}, {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 4},
      {{8, 4, 6}, {{0, 1, 0}, {1, 0, 0}, {1, 0, 0}}, 4},
      {{11}, {{0.5, 0.25}}, 11},
      {{}, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReprForest::closestCandidate(c.candidates, c.profiles), c.chosen)
        << "first candidate " << (c.candidates.empty() ? 0 : c.candidates[0]);
  }
}

TEST(ReprScores, CandidateShareAgainstForestShareAndZeroWithoutRootSplits) {
  // Columns: never in a root; as often among the candidates as in the
  // forest; more often; not among the candidates.
  EXPECT_EQ(ReprForest::reprScores({0, 0.25, 0.75, 0}, {0, 0.25, 0.25, 0.5}), (std::vector<double>{0, 0.5, 0.75, 0}));
}

TEST(ReprTrees, TreeChosenForTwoVariablesIsKeptTwiceWithTheLaterScores) {
  CapturingHost host;
  ScopedHost scoped(&host);
  ReprForest forest;
  // c is split on in no root: no candidates, represented by tree 0.
  loadRepr(forest, handData(), sharedChoiceForest(), {"a", "b", "c"}, 2);
  forest.run(false);

  // a: only tree 1 splits on it in a root. b: trees 1 and 2, which tie and
  // give the smaller ID. c: tree 0.
  ASSERT_EQ(forest.getNumTrees(), 3u);
  ASSERT_EQ(forest.getNumLoadedTrees(), 3u);
  const std::vector<uint64_t> tree1_vars = {1, 2, 0, 0, 0};
  EXPECT_EQ(forest.getTree(0).getSplitVarIDs(), tree1_vars);
  EXPECT_EQ(forest.getTree(1).getSplitVarIDs(), tree1_vars);
  EXPECT_EQ(forest.getTree(2).getSplitVarIDs(), (std::vector<uint64_t>{3, 0, 0}));

  // Root splits in the forest: a once, b twice. Scores for b, set last:
  // a (1/3) / (1/3 + 1/3), b (2/3) / (2/3 + 2/3). Those for a would have
  // been 0.6 and 3/7.
  const std::vector<double> later_scores = {0.5, 0.5, -99, -99, -99};
  EXPECT_EQ(forest.getTree(0).getScoreValues(), later_scores);
  EXPECT_EQ(forest.getTree(1).getScoreValues(), later_scores);
  // Tree 0 has no root split to carry a score.
  EXPECT_EQ(forest.getTree(2).getScoreValues(), (std::vector<double>{-99, -99, -99}));

  // A deep copy of the same kind, with the flags of the best splits.
  EXPECT_NE(&forest.getTree(0), &forest.getTree(1));
  EXPECT_NE(dynamic_cast<const TreeRegression*>(&forest.getTree(1)), nullptr);
  EXPECT_EQ(forest.getTree(1).getIsInBest(), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(forest.getTree(1).getSplitCriterionValues(), forest.getTree(0).getSplitCriterionValues());
  EXPECT_EQ(forest.getTree(1).getInbagCounts(), kAllOutOfBag);

  // Fewer than 5 best splits for every variable, one warning.
  EXPECT_EQ(host.out.str(), kWarning);
}

TEST(ReprTrees, CandidatesAreTakenInTreeOrderNotInOrderOfMerit) {
  // Two roots on a: tree 0 cuts off one sample, tree 1 separates the two
  // response levels, so tree 1 holds the better split.
  SavedReprForest saved;
  saved.child_nodeIDs = {kStump, kStump};
  saved.split_varIDs = {{1, 0, 0}, {1, 0, 0}};
  saved.split_values = {{0.15, 0, 1}, {0.45, 0, 1}};
  saved.nodeID_in_root = {kStumpRoot, kStumpRoot};
  saved.inbag_counts = {kAllOutOfBag, kAllOutOfBag};
  saved.is_ordered = {true, true, true, true};
  saved.dependent_varID = 0;

  CapturingHost host;
  ScopedHost scoped(&host);
  ReprForest forest;
  loadRepr(forest, handData(), saved, {"a"});
  forest.run(false);

  ASSERT_EQ(forest.getNumTrees(), 1u);
  const Tree& kept = forest.getTree(0);
  EXPECT_EQ(kept.getSplitValues()[0], 0.15);
  EXPECT_EQ(kept.getIsInBest(), (std::vector<bool>{true, false, false}));
  // Only a is split on in roots: score 1 / (1 + 1).
  EXPECT_EQ(kept.getScoreValues(), (std::vector<double>{0.5, -99, -99}));
}

TEST(ReprTrees, OutOfBagScoresReadTheSavedResponseColumn) {
  // The response is the last column; column 0 is constant.
  auto data = makeData({{1, 1, 1, 1, 1, 1, 1, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"c", "a", "y"});
  SavedReprForest saved;
  saved.child_nodeIDs = {kStump};
  saved.split_varIDs = {{1, 0, 0}};
  saved.split_values = {{0.45, 0, 1}};
  saved.nodeID_in_root = {kStumpRoot};
  saved.inbag_counts = {kAllOutOfBag};
  saved.is_ordered = {true, true, true};
  saved.dependent_varID = 2;

  CapturingHost host;
  ScopedHost scoped(&host);
  ReprForest forest;
  loadRepr(forest, std::move(data), saved, {"a"});
  forest.run(false);

  ASSERT_EQ(forest.getNumTrees(), 1u);
  // 8 samples times the variance 0.25 that the split removes.
  EXPECT_DOUBLE_EQ(forest.getTree(0).getSplitCriterionValues()[0], 2.0);
}

TEST(ReprTrees, NoVariablesOfInterestLeaveNoTrees) {
  CapturingHost host;
  ScopedHost scoped(&host);
  ReprForest forest;
  loadRepr(forest, handData(), sharedChoiceForest(), {});
  forest.run(false);
  EXPECT_EQ(forest.getNumTrees(), 0u);
  EXPECT_EQ(forest.getNumLoadedTrees(), 0u);
  EXPECT_EQ(host.out.str(), "");
}

TEST(ReprTrees, UnknownVariableOfInterestIsRefusedByName) {
  ReprForest forest;
  try {
    loadRepr(forest, handData(), sharedChoiceForest(), {"a", "z"});
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Variable z not found.");
  }
}

TEST(KeepTrees, RefusesAnIDBeyondTheTreesAndKeepsTheForestWhole) {
  ReprForest forest;
  loadRepr(forest, handData(), sharedChoiceForest(), {"a"});
  try {
    forest.keep_trees({2, 3});
    ADD_FAILURE() << "accepted";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "keep_trees(): index out of range");
  }
  ASSERT_EQ(forest.getNumLoadedTrees(), 3u);

  forest.keep_trees({2, 0});
  EXPECT_EQ(forest.getNumTrees(), 2u);
  EXPECT_EQ(forest.getSplitVarIDs(), (std::vector<std::vector<uint64_t>>{{2, 0, 0}, {3, 0, 0}}));
}

// Trees that wait in their split scores until an interrupt is seen.
class GatedReprTree : public TreeRegression {
 public:
  GatedReprTree(const Tree& saved, const Data* data, const std::atomic<bool>& gate, std::condition_variable& signal)
      : TreeRegression(saved.getChildNodeIDs(), saved.getSplitVarIDs(), saved.getSplitValues(), saved.getNodeIDInRoot(),
            saved.getInbagCounts(), {1}, data),
        gate(gate),
        signal(signal) {}

 protected:
  double computeSplitCriterion(std::vector<uint64_t> left, std::vector<uint64_t> right) override {
    waitUntilSet(gate, signal);
    return TreeRegression::computeSplitCriterion(std::move(left), std::move(right));
  }

 private:
  const std::atomic<bool>& gate;
  std::condition_variable& signal;
};

TEST(ReprTrees, InterruptWhileScoringEndsWithUserInterruptAndKeepsTheTrees) {
  SavedReprForest saved;
  saved.child_nodeIDs.assign(6, kStump);
  saved.split_varIDs.assign(6, {1, 0, 0});
  saved.split_values.assign(6, {0.45, 0, 1});
  saved.nodeID_in_root.assign(6, kStumpRoot);
  saved.inbag_counts.assign(6, kAllOutOfBag);
  saved.is_ordered = {true, true, true, true};
  saved.dependent_varID = 0;
  for (uint32_t workers : {1u, 2u, 3u}) {
    InterruptingHost interrupting_host;
    ScopedHost scoped(&interrupting_host);
    ReprForest forest;
    loadRepr(forest, handData(), saved, {"a"}, workers);
    for (uint64_t i = 1; i < forest.trees.size(); ++i) {
      forest.trees[i] = std::make_unique<GatedReprTree>(*forest.trees[i], forest.getData(), forest.interrupted,
          forest.progress_signal);
    }
    expectUserInterrupt([&] { forest.run(false); }, workers);
    EXPECT_EQ(forest.getNumLoadedTrees(), 6u) << workers << " workers";
  }
}

// ---------------------------------------------------------------------------
// Grown forests

// y (column 0) depends on x0 and x1; x2 .. x{num_noise+1} are noise.
std::unique_ptr<Data> informativeData(uint64_t num_rows, uint64_t num_noise) {
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const uint64_t num_x = 2 + num_noise;
  std::vector<std::vector<double>> columns(num_x + 1, std::vector<double>(num_rows));
  std::vector<std::string> names = {"y"};
  for (uint64_t c = 0; c < num_x; ++c) {
    names.push_back("x" + std::to_string(c));
    for (auto& value : columns[c + 1]) {
      value = uniform(generator);
    }
  }
  for (uint64_t r = 0; r < num_rows; ++r) {
    columns[0][r] = 3 * columns[1][r] + (columns[2][r] > 0.5 ? 2.0 : 0.0) + 0.1 * uniform(generator);
  }
  return makeData(columns, names);
}

SavedReprForest growForRepr(uint32_t num_trees) {
  TestForestRegression grown;
  TestForestSettings settings;
  settings.num_trees = num_trees;
  settings.seed = 5;
  settings.keep_inbag_counts = true;
  configure(grown, informativeData(200, 8), settings);
  grown.setWorkers(2);
  grown.run(false);
  return {grown.getChildNodeIDs(), grown.getSplitVarIDs(), grown.getSplitValues(), grown.getNodeIDInRoot(),
      grown.getInbagCounts(), grown.getIsOrderedVariable(), grown.getDependentVarID()};
}

bool isRootSplit(const Tree& tree, uint64_t nodeID) {
  const uint64_t left = tree.getChildNodeIDs()[0][nodeID];
  return left != 0 && tree.getNodeIDInRoot()[left] != 0;
}

TEST(ReprTreesGrown, EachInformativeVariableGetsARootSplittingOnItSameOnAnyThreadCount) {
  const SavedReprForest saved = growForRepr(100);
  const std::vector<uint64_t> varIDs = {1, 2};

  std::vector<std::vector<std::vector<uint64_t>>> split_varIDs_per_run;
  std::vector<std::vector<std::vector<double>>> split_values_per_run;
  std::vector<std::vector<std::vector<double>>> scores_per_run;
  for (uint32_t workers : {1u, 2u, 3u}) {
    CapturingHost host;
    ScopedHost scoped(&host);
    ReprForest forest;
    loadRepr(forest, informativeData(200, 8), saved, {"x0", "x1"}, workers, 0.1);
    forest.run(false);
    ASSERT_EQ(forest.getNumTrees(), 2u);

    for (uint64_t r = 0; r < 2; ++r) {
      const Tree& tree = forest.getTree(r);
      const auto& scores = tree.getScoreValues();
      double largest = -99;
      double score_of_variable = -99;
      bool splits_on_variable = false;
      for (uint64_t node = 0; node < tree.getSplitVarIDs().size(); ++node) {
        if (!isRootSplit(tree, node)) {
          EXPECT_EQ(scores[node], -99);
          continue;
        }
        largest = std::max(largest, scores[node]);
        if (tree.getSplitVarIDs()[node] == varIDs[r]) {
          splits_on_variable = true;
          score_of_variable = scores[node];
        }
      }
      EXPECT_TRUE(splits_on_variable) << "x" << r << ", " << workers << " workers";
      EXPECT_GT(score_of_variable, 0.5) << "x" << r;
      EXPECT_EQ(score_of_variable, largest) << "x" << r << ", " << workers << " workers";
    }
    split_varIDs_per_run.push_back(forest.getSplitVarIDs());
    split_values_per_run.push_back(forest.getSplitValues());
    scores_per_run.push_back(forest.getScoreValues());
  }
  EXPECT_NE(split_varIDs_per_run[0][0], split_varIDs_per_run[0][1]);
  EXPECT_EQ(split_varIDs_per_run[1], split_varIDs_per_run[0]);
  EXPECT_EQ(split_varIDs_per_run[2], split_varIDs_per_run[0]);
  EXPECT_EQ(split_values_per_run[1], split_values_per_run[0]);
  EXPECT_EQ(split_values_per_run[2], split_values_per_run[0]);
  EXPECT_EQ(scores_per_run[1], scores_per_run[0]);
  EXPECT_EQ(scores_per_run[2], scores_per_run[0]);
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
