// Run sequence: range split, per-tree seeds, worker threads, errors on
// workers, interrupts and progress output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ForestTestSupport.h"
#include "TreeRegression.h"
#include "UserInterrupt.h"

namespace quillmoor {
namespace testing {
namespace {

struct EqualSplitCase {
  std::vector<uint32_t> initial;
  uint32_t start;
  uint32_t end;
  uint32_t num_parts;
  std::vector<uint32_t> expected;
};

TEST(EqualSplit, BoundariesOfContiguousParts) {
  const std::vector<EqualSplitCase> cases = {
      {{}, 0, 9, 4, {0, 3, 6, 8, 10}},    // first parts one longer
      {{}, 0, 9, 1, {0, 10}},
      {{}, 0, 2, 5, {0, 1, 2, 3}},        // fewer items than parts: parts 3 and 4 missing
      {{}, 0, 5, 3, {0, 2, 4, 6}},        // even split
      {{}, 5, 14, 3, {5, 9, 12, 15}},     // offset start
      {{99}, 0, 9, 1, {99, 0, 10}},       // appends without clearing
      {{}, 0, UINT32_MAX, 1, {0, 0}},     // no trees (0 - 1 wrapped): one empty part
      {{}, 0, UINT32_MAX, 3, {0}},        // no trees: no part at all
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> result = c.initial;
    Forest::equalSplit(result, c.start, c.end, c.num_parts);
    EXPECT_EQ(result, c.expected) << c.start << ".." << c.end << " into " << c.num_parts;
  }
}

TEST(ProgressLine, WordsPercentAndRemainingTime) {
  EXPECT_EQ(Forest::progressLine("Growing trees..", 0.5, 40),
      "Growing trees.. Progress: 50%. Estimated remaining time: 40 seconds.");
  // 100 * 0.255 rounds half away from zero; 61 s * (1/0.255 - 1) = 178.2 s.
  EXPECT_EQ(Forest::progressLine("Predicting..", 0.255, 61),
      "Predicting.. Progress: 26%. Estimated remaining time: 2 minutes, 58 seconds.");
  EXPECT_EQ(Forest::progressLine("Computing prediction error..", 1.0, 3600),
      "Computing prediction error.. Progress: 100%. Estimated remaining time: 0 seconds.");
}

void expectSameTree(const Tree& a, const Tree& b) {
  EXPECT_EQ(a.getChildNodeIDs(), b.getChildNodeIDs());
  EXPECT_EQ(a.getSplitVarIDs(), b.getSplitVarIDs());
  EXPECT_EQ(a.getSplitValues(), b.getSplitValues());
  EXPECT_EQ(a.getNodeIDInRoot(), b.getNodeIDInRoot());
}

std::unique_ptr<TestForestRegression> grownForest(uint32_t seed, uint32_t num_trees, uint32_t workers = 1,
    bool compute_oob_error = false) {
  auto forest = std::make_unique<TestForestRegression>();
  ForestSettings settings;
  settings.seed = seed;
  settings.num_trees = num_trees;
  configure(*forest, makeRegressionData(60, 5), settings);
  forest->setWorkers(workers);
  forest->run(compute_oob_error);
  return forest;
}

TEST(TreeSeeds, TreeIGetsSeedTimesIPlusOne) {
  // Tree i of a forest with seed 7 grows as tree 0 of a forest with seed 7 * (i + 1).
  auto forest7 = grownForest(7, 3);
  auto forest14 = grownForest(14, 1);
  auto forest21 = grownForest(21, 1);
  expectSameTree(forest7->getTree(1), forest14->getTree(0));
  expectSameTree(forest7->getTree(2), forest21->getTree(0));
  // The seed matters at all: trees 0 and 1 differ.
  EXPECT_NE(forest7->getTree(0).getSplitValues(), forest7->getTree(1).getSplitValues());
}

TEST(TreeSeeds, ProductWrapsInThirtyTwoBits) {
  // (2^31 + 1) * 2 = 2^32 + 2, which wraps to 2.
  auto wrapped = grownForest(2147483649u, 2);
  auto forest2 = grownForest(2, 1);
  expectSameTree(wrapped->getTree(1), forest2->getTree(0));
}

TEST(ForestThreads, OneTwoAndThreeWorkersGiveTheSameForestPredictionsAndError) {
  auto reference = grownForest(42, 20, 1, true);
  ASSERT_FALSE(std::isnan(reference->getPredictionError()));
  for (uint32_t workers : {2u, 3u}) {
    auto forest = grownForest(42, 20, workers, true);
    for (uint64_t i = 0; i < 20; ++i) {
      expectSameTree(reference->getTree(i), forest->getTree(i));
    }
    EXPECT_EQ(forest->getPredictions()[0][0].size(), reference->getPredictions()[0][0].size());
    for (uint64_t s = 0; s < reference->getPredictions()[0][0].size(); ++s) {
      double expected = reference->getPredictions()[0][0][s];
      double actual = forest->getPredictions()[0][0][s];
      EXPECT_TRUE(expected == actual || (std::isnan(expected) && std::isnan(actual))) << "sample " << s;
    }
    EXPECT_EQ(forest->getPredictionError(), reference->getPredictionError()) << workers << " workers";
  }
}

TEST(ForestThreads, SurplusWorkersWithoutTreesChangeNothing) {
  auto reference = grownForest(5, 2, 1, true);
  auto forest = grownForest(5, 2, 3, true);
  EXPECT_EQ(forest->getThreadTreeRanges(), (std::vector<uint32_t>{0, 1, 2}));
  expectSameTree(reference->getTree(0), forest->getTree(0));
  expectSameTree(reference->getTree(1), forest->getTree(1));
  EXPECT_EQ(forest->getPredictionError(), reference->getPredictionError());
}

TEST(ForestImportance, ZerosOfIndependentLengthWithoutImpurityMode) {
  auto forest = grownForest(3, 4);
  EXPECT_EQ(forest->getVariableImportance(), std::vector<double>(4, 0.0));
}

// A tree that adds a fixed amount per independent variable to the importance
// accumulator it is grown with, when that accumulator has room, and 0.5 per
// shadow slot when it has those too; its splits decrease nothing.
class ContributingTree : public TreeRegression {
 protected:
  double computeImpurityDecrease(uint64_t /*nodeID*/) override { return 0; }
  void cleanUpInternal() override {
    TreeRegression::cleanUpInternal();
    if (variable_importance != nullptr && variable_importance->size() >= 4) {
      const double contribution[4] = {1.0, 2.0, 0.0, 3.5};
      for (uint64_t j = 0; j < 4; ++j) {
        (*variable_importance)[j] += contribution[j];
      }
      for (uint64_t j = 4; j < variable_importance->size(); ++j) {
        (*variable_importance)[j] += 0.5;
      }
    }
  }
};

class ContributingForest : public TestForestRegression {
 protected:
  void growInternal() override {
    for (uint64_t i = 0; i < num_trees; ++i) {
      trees.push_back(std::make_unique<ContributingTree>());
      trees.back()->setIndependentVarIDs(&independent_varIDs);
    }
  }
};

TEST(ForestImportance, ImpurityAccumulatorsAreSummedOverWorkersAndAveragedOverTrees) {
  struct Case {
    ImportanceMode mode;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {IMPORTANCE_IMPURITY, {1.0, 2.0, 0.0, 3.5}},
      {IMPORTANCE_IMPURITY_CORRECTED, {0.5, 1.5, -0.5, 3.0}},  // less the shadow slots
      {IMPORTANCE_NONE, {0.0, 0.0, 0.0, 0.0}},  // workers get empty accumulators
  };
  for (const auto& c : cases) {
    for (uint32_t workers : {1u, 2u, 3u}) {
      ContributingForest forest;
      ForestSettings settings;
      settings.num_trees = 8;
      settings.importance_mode = c.mode;
      configure(forest, makeRegressionData(60, 5), settings);
      forest.setWorkers(workers);
      forest.run(false);
      EXPECT_EQ(forest.getVariableImportance(), c.expected) << "mode " << c.mode << ", " << workers << " workers";
    }
  }
}

TEST(ForestProgress, NoLineDuringTheFirstThirtySeconds) {
  std::ostringstream log;
  TestForestRegression forest;
  ForestSettings settings;
  settings.log_stream = &log;
  settings.num_trees = 6;
  configure(forest, makeRegressionData(40, 4), settings);
  forest.setWorkers(2);
  forest.run(true);
  EXPECT_EQ(log.str(), "");
}

// A tree kind whose growth fails like a classification tree meeting an empty node.
class FailingTree : public TreeRegression {
 protected:
  bool checkWhetherFinalRandom(uint64_t /*nodeID*/) override { throw std::runtime_error("Error: Empty node."); }
};

class FailingGrowthForest : public TestForestRegression {
 public:
  explicit FailingGrowthForest(uint64_t failing_tree) : failing_tree(failing_tree) {}

 protected:
  void growInternal() override {
    for (uint64_t i = 0; i < num_trees; ++i) {
      std::unique_ptr<Tree> tree;
      if (i == failing_tree) {
        tree = std::make_unique<FailingTree>();
      } else {
        tree = std::make_unique<TreeRegression>();
      }
      tree->setIndependentVarIDs(&independent_varIDs);
      trees.push_back(std::move(tree));
    }
  }

 private:
  uint64_t failing_tree;
};

TEST(ForestWorkerErrors, ErrorOfATreeArrivesOnTheCallerWithItsMessage) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    for (uint64_t failing_tree : {0u, 5u, 11u}) {
      FailingGrowthForest forest(failing_tree);
      ForestSettings settings;
      settings.num_trees = 12;
      configure(forest, makeRegressionData(40, 4), settings);
      forest.setWorkers(workers);
      try {
        forest.run(true);
        ADD_FAILURE() << "no error with " << workers << " workers";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: Empty node.") << workers << " workers, tree " << failing_tree;
        EXPECT_EQ(dynamic_cast<const UserInterrupt*>(&error), nullptr) << "a failure is no interrupt";
      }
      EXPECT_TRUE(std::isnan(forest.getPredictionError()));
    }
  }
}

class FailingAggregationForest : public TestForestRegression {
 protected:
  void predictInternal(uint64_t sample_idx) override {
    if (sample_idx == 7) {
      throw std::runtime_error("aggregation failed");
    }
    ForestRegression::predictInternal(sample_idx);
  }
};

// Trees of a forest grown on makeRegressionData(40, 4), for prediction tests.
struct SavedForest {
  std::vector<std::vector<std::vector<uint64_t>>> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<bool> is_ordered;
  uint64_t dependent_varID;
  uint64_t num_trees;
};

SavedForest saveGrownForest(uint32_t num_trees) {
  TestForestRegression forest;
  ForestSettings settings;
  settings.num_trees = num_trees;
  configure(forest, makeRegressionData(40, 4), settings);
  forest.run(false);
  return {forest.getChildNodeIDs(), forest.getSplitVarIDs(), forest.getSplitValues(), forest.getIsOrderedVariable(),
      forest.getDependentVarID(), forest.getNumTrees()};
}

void loadInto(TestForestRegression& forest, const SavedForest& saved, ForestSettings settings, uint32_t workers) {
  settings.prediction_mode = true;
  settings.num_trees = static_cast<uint32_t>(saved.num_trees);
  configure(forest, makeRegressionData(40, 4), settings);
  forest.setWorkers(workers);
  forest.loadForest(saved.dependent_varID, saved.num_trees, saved.child_nodeIDs, saved.split_varIDs,
      saved.split_values, saved.is_ordered);
}

TEST(ForestWorkerErrors, ErrorDuringAggregationArrivesOnTheCaller) {
  SavedForest saved = saveGrownForest(4);
  for (uint32_t workers : {1u, 2u, 3u}) {
    FailingAggregationForest forest;
    loadInto(forest, saved, ForestSettings(), workers);
    try {
      forest.run(false);
      ADD_FAILURE() << "no error with " << workers << " workers";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "aggregation failed");
    }
  }
}

// Trees after the first wait for the interrupt to be seen before they grow,
// so that the interrupt reliably lands while work remains.
class GatedTree : public TreeRegression {
 public:
  GatedTree(const std::atomic<bool>& gate, std::condition_variable& signal) : gate(gate), signal(signal) {}

 protected:
  bool checkWhetherFinalRandom(uint64_t nodeID) override {
    waitUntilSet(gate, signal);
    return TreeRegression::checkWhetherFinalRandom(nodeID);
  }

 private:
  const std::atomic<bool>& gate;
  std::condition_variable& signal;
};

using GatedGrowthForest = GatedForest<GatedTree, TestForestRegression>;

TEST(ForestInterrupt, InterruptWhileGrowingEndsRunWithUserInterrupt) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    InterruptingHost interrupting_host;
    ScopedHost scoped(&interrupting_host);
    GatedGrowthForest forest;
    ForestSettings settings;
    settings.num_trees = 30;
    configure(forest, makeRegressionData(60, 5), settings);
    forest.setWorkers(workers);
    try {
      forest.run(true);
      ADD_FAILURE() << "no interrupt with " << workers << " workers";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "User interrupt.");
      EXPECT_NE(dynamic_cast<const UserInterrupt*>(&error), nullptr) << "an interrupt travels as its own type";
    }
    // Each worker stops after the unit it is on; the error is not computed.
    uint64_t grown = 0;
    for (uint64_t i = 0; i < 30; ++i) {
      grown += forest.getTree(i).getSplitVarIDs().size() > 1 ? 1 : 0;
    }
    EXPECT_LE(grown, 1u + workers) << workers << " workers";
    EXPECT_TRUE(std::isnan(forest.getPredictionError()));
  }
}

// Samples after the first wait for the interrupt to be seen before they are aggregated.
class GatedAggregationForest : public TestForestRegression {
 protected:
  void predictInternal(uint64_t sample_idx) override {
    if (sample_idx != 0) {
      waitUntilSet(interrupted, progress_signal);
    }
    ForestRegression::predictInternal(sample_idx);
  }
};

TEST(ForestInterrupt, InterruptWhilePredictingEndsRunWithUserInterrupt) {
  SavedForest saved = saveGrownForest(6);
  for (uint32_t workers : {1u, 2u, 3u}) {
    InterruptingHost interrupting_host;
    ScopedHost scoped(&interrupting_host);
    GatedAggregationForest forest;
    loadInto(forest, saved, ForestSettings(), workers);
    try {
      forest.run(false);
      ADD_FAILURE() << "no interrupt with " << workers << " workers";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "User interrupt.");
      EXPECT_NE(dynamic_cast<const UserInterrupt*>(&error), nullptr) << "an interrupt travels as its own type";
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
