// Run sequence: range split, per-tree seeds, thread-count invariance and
// the impurity importance of grow.

#include <atomic>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace testing
}  // namespace quillmoor
