// Workers and progress: progress lines, errors raised on workers, and user
// interrupts while growing and predicting.

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ClassForestTestSupport.h"
#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

TEST(ProgressLine, WordsPercentAndRemainingTime) {
  EXPECT_EQ(Forest::progressLine("Growing trees..", 0.5, 40),
      "Growing trees.. Progress: 50%. Estimated remaining time: 40 seconds.");
  // 100 * 0.255 rounds half away from zero; 61 s * (1/0.255 - 1) = 178.2 s.
  EXPECT_EQ(Forest::progressLine("Predicting..", 0.255, 61),
      "Predicting.. Progress: 26%. Estimated remaining time: 2 minutes, 58 seconds.");
  EXPECT_EQ(Forest::progressLine("Computing prediction error..", 1.0, 3600),
      "Computing prediction error.. Progress: 100%. Estimated remaining time: 0 seconds.");
}

TEST(ForestProgress, NoLineDuringTheFirstThirtySeconds) {
  std::ostringstream log;
  TestForestRegression forest;
  TestForestSettings settings;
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
      TestForestSettings settings;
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
  TestForestSettings settings;
  settings.num_trees = num_trees;
  configure(forest, makeRegressionData(40, 4), settings);
  forest.run(false);
  return {forest.getChildNodeIDs(), forest.getSplitVarIDs(), forest.getSplitValues(), forest.getIsOrderedVariable(),
      forest.getDependentVarID(), forest.getNumTrees()};
}

void loadInto(TestForestRegression& forest, const SavedForest& saved, TestForestSettings settings, uint32_t workers) {
  settings.prediction_mode = true;
  settings.num_trees = static_cast<uint32_t>(saved.num_trees);
  configure(forest, makeRegressionData(40, 4), settings);
  forest.setWorkers(workers);
  forest.loadForest(saved.dependent_varID, saved.num_trees, saved.child_nodeIDs, saved.split_varIDs, saved.split_values,
      saved.is_ordered);
}

TEST(ForestWorkerErrors, ErrorDuringAggregationArrivesOnTheCaller) {
  SavedForest saved = saveGrownForest(4);
  for (uint32_t workers : {1u, 2u, 3u}) {
    FailingAggregationForest forest;
    loadInto(forest, saved, TestForestSettings(), workers);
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
    TestForestSettings settings;
    settings.num_trees = 30;
    configure(forest, makeRegressionData(60, 5), settings);
    forest.setWorkers(workers);
    expectUserInterrupt([&] { forest.run(true); }, workers);
    // Each worker stops after the unit it is on; the error is not computed.
    uint64_t grown = 0;
    for (uint64_t i = 0; i < 30; ++i) {
      grown += forest.getTree(i).getSplitVarIDs().size() > 1 ? 1 : 0;
    }
    EXPECT_LE(grown, 1u + workers) << workers << " workers";
    EXPECT_TRUE(std::isnan(forest.getPredictionError()));
  }
}

// A tree whose first random tree blocks until an interrupt has been seen,
// without ever waking the calling thread: only the caller's own timed wait
// can notice the interrupt then. It records whether the interrupt was seen
// and how many random trees were scored after it, and fails the request
// (rather than run on for hours) when either goes wrong.
class SilentTree : public TreeRegression {
 public:
  explicit SilentTree(const std::atomic<bool>& interrupted) : interrupted(interrupted) {}
  bool interrupt_seen = false;
  uint64_t scored_after_interrupt = 0;

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) override {
    if (!waited) {
      waited = true;
      for (int i = 0; i < 2000 && !interrupted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      interrupt_seen = interrupted;
      if (!interrupt_seen) {
        throw std::runtime_error("the interrupt went unnoticed while no unit of work finished");
      }
    } else if (++scored_after_interrupt > 1000) {
      throw std::runtime_error("random trees go on after the interrupt");
    }
    return TreeRegression::evaluateRandomTree(terminal_nodeIDs);
  }

 private:
  const std::atomic<bool>& interrupted;
  bool waited = false;
};

class SilentGrowthForest : public TestForestRegression {
 public:
  SilentTree& silentTree(uint64_t i) { return static_cast<SilentTree&>(*trees[i]); }

 protected:
  void growInternal() override {
    for (uint64_t i = 0; i < num_trees; ++i) {
      trees.push_back(std::make_unique<SilentTree>(interrupted));
      trees.back()->setIndependentVarIDs(&independent_varIDs);
    }
  }
};

TEST(ForestInterrupt, LongTreeStopsBetweenRandomTreesOnceTheWaitNoticesTheInterrupt) {
  for (uint32_t workers : {1u, 2u}) {
    InterruptingHost interrupting_host;
    ScopedHost scoped(&interrupting_host);
    SilentGrowthForest forest;
    TestForestSettings settings;
    settings.num_trees = workers;
    // Far more random trees than the test could wait for: the tree must stop
    // inside its root phase.
    settings.num_root_candidates = 4000000000u;
    configure(forest, makeRegressionData(60, 5), settings);
    forest.setWorkers(workers);
    expectUserInterrupt([&] { forest.run(true); }, workers);
    for (uint64_t i = 0; i < workers; ++i) {
      EXPECT_TRUE(forest.silentTree(i).interrupt_seen) << "no unit finished, yet the interrupt was seen";
      EXPECT_EQ(forest.silentTree(i).scored_after_interrupt, 0u);
      // The full tree was never started.
      EXPECT_LE(forest.getTree(i).getSplitVarIDs().size(), 1u);
    }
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
    loadInto(forest, saved, TestForestSettings(), workers);
    expectUserInterrupt([&] { forest.run(false); }, workers);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor

namespace quillmoor {
namespace kinds {
namespace {

// ---------------------------------------------------------------------------
// Errors while growing

// A classification tree whose class-wise bootstrap draws nothing, so that
// its top node is empty.
class TreeWithoutClassWiseBootstrap : public TreeClassification {
 public:
  using TreeClassification::TreeClassification;

 protected:
  void bootstrapClassWise() override {}
};

class ForestOfEmptyTrees : public TestForest<ForestClassification> {
 protected:
  std::unique_ptr<Tree> createTreeToGrow() override {
    return std::make_unique<TreeWithoutClassWiseBootstrap>(&class_values, &sample_classIDs, &class_sampleIDs,
        &class_weights);
  }
};

TEST(GrowthError, EmptyNodeOnAWorkerReachesTheCaller) {
  TestForestSettings settings = trainingSettings(6);
  settings.sample_fraction = {0.5, 0.5};
  ForestOfEmptyTrees forest;
  configure(forest, makeSeparableData(40, 1), settings);
  forest.setWorkers(3);
  EXPECT_EQ(errorOf([&] { forest.run(true); }), "Error: Empty node.");
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
