// Run sequence: range split, per-tree seeds, thread-count invariance and
// the impurity importance of grow.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/UserInterrupt.h"
#include "forest/ClassForestTestSupport.h"
#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeProbability.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

// Grows small regression, classification and probability forests and compares their trees,
// predictions and errors exactly, so a change in seeding, work sharing or summing order shows as a
// failure. The usual path is settings, then configure, then setWorkers, then run, after which the
// results are read back. To watch how trees are shared out, some tests replace growInternal and
// put in trees whose cleanUpInternal adds known importance amounts or writes to a log shared under
// a mutex. The streamed tests grow a forest, recompute its sums by hand, and load the same trees
// into a second forest to check prediction.
struct EqualSplitCase {
  std::vector<uint32_t> initial;
  uint32_t start;
  uint32_t end;
  uint32_t num_parts;
  std::vector<uint32_t> expected;
};

// Part p runs from boundary p up to, but not including, boundary p + 1, while the end passed in is
// inclusive. Ten items in four parts give a quotient of 2 and a remainder of 2, so two parts hold
// 3 and two hold 2: 0, 3, 6, 8, 10.
TEST(EqualSplit, BoundariesOfContiguousParts) {
  const std::vector<EqualSplitCase> cases = {
      {{}, 0, 9, 4, {0, 3, 6, 8, 10}},                      // first parts one longer
      {{}, 0, 9, 1, {0, 10}}, {{}, 0, 2, 5, {0, 1, 2, 3}},  // fewer items than parts: parts 3 and 4 missing
      {{}, 0, 5, 3, {0, 2, 4, 6}},                          // even split
      {{}, 5, 14, 3, {5, 9, 12, 15}},                       // offset start
      {{99}, 0, 9, 1, {99, 0, 10}},                         // appends without clearing
      {{}, 0, UINT32_MAX, 1, {0, 0}},                       // no trees (0 - 1 wrapped): one empty part
      {{}, 0, UINT32_MAX, 3, {0}},                          // no trees: no part at all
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
  TestForestSettings settings;
  settings.seed = seed;
  settings.num_trees = num_trees;
  configure(*forest, makeRegressionData(60, 5), settings);
  // configure settles a thread count of its own from the settings, so the worker count is set
  // after it and before run.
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
  // Tree 0 here gets 2 * 1 = 2, the value the product above leaves after the wrap. Unsigned
  // arithmetic defines that wrap; a 64-bit product would keep 4294967298 and give another seed.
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
      // A row that was in bag in each of the 20 trees has no out-of-bag prediction and holds NaN
      // in both forests, which a plain equality test would report as different.
      EXPECT_TRUE(expected == actual || (std::isnan(expected) && std::isnan(actual))) << "sample " << s;
    }
    EXPECT_EQ(forest->getPredictionError(), reference->getPredictionError()) << workers << " workers";
  }
}

// Two trees over three workers give two parts of one tree each, so the range list has three
// boundaries and not four. The third worker has no entry there and must add nothing to trees or
// error.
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
  // Splits report no decrease, so the fixed amounts added in cleanUpInternal are all that reaches
  // the accumulator and the expected averages can be worked out by hand.
  double computeImpurityDecrease(uint64_t /*nodeID*/) override { return 0; }
  void cleanUpInternal() override {
    TreeRegression::cleanUpInternal();
    // The accumulator is empty without impurity importance, has 4 slots in plain impurity mode and
    // 4 more for the shadow variables in corrected mode. The size test keeps the writes in bounds
    // in the first case.
    if (variable_importance != nullptr && variable_importance->size() >= 4) {
      // These amounts and 0.5 are exact in binary, so sums over trees have no rounding and the
      // result does not depend on which worker added what.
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
  // Each tree is given the address of the forest's list of independent variables, not a copy, so
  // the list has to stay alive and in place while trees use it.
  void growInternal() override {
    for (uint64_t i = 0; i < num_trees; ++i) {
      trees.push_back(std::make_unique<ContributingTree>());
      trees.back()->setIndependentVarIDs(&independent_varIDs);
    }
  }
};

// Over 8 trees the first slot sums to 8.0 and averages to 1.0. In corrected mode the shadow
// average of 0.5 is taken off: 1.0 - 0.5 = 0.5 and 0.0 - 0.5 = -0.5, so a corrected importance may
// be negative.
TEST(ForestImportance, ImpurityAccumulatorsAreSummedOverWorkersAndAveragedOverTrees) {
  struct Case {
    ImportanceMode mode;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {IMPORTANCE_IMPURITY, {1.0, 2.0, 0.0, 3.5}},
      {IMPORTANCE_IMPURITY_CORRECTED, {0.5, 1.5, -0.5, 3.0}},  // less the shadow slots
      {IMPORTANCE_NONE, {0.0, 0.0, 0.0, 0.0}},                 // workers get empty accumulators
  };
  for (const auto& c : cases) {
    for (uint32_t workers : {1u, 2u, 3u}) {
      ContributingForest forest;
      TestForestSettings settings;
      settings.num_trees = 8;
      settings.importance_mode = c.mode;
      configure(forest, makeRegressionData(60, 5), settings);
      forest.setWorkers(workers);
      forest.run(false);
      EXPECT_EQ(forest.getVariableImportance(), c.expected) << "mode " << c.mode << ", " << workers << " workers";
    }
  }
}

// Trees that note the thread that grew them; tree 0 waits, up to
// `tree0_wait`, until every other tree has grown.
struct GrowthLog {
  // An upper limit, not a fixed delay: the wait ends as soon as the other trees are done. If they
  // cannot finish first, the test fails after 20 seconds and does not hang.
  std::chrono::milliseconds tree0_wait{20000};
  std::mutex mutex;
  std::condition_variable grown;
  std::vector<std::thread::id> threads;
  uint64_t num_grown = 0;
  bool others_grown_first = false;
};

class LoggingTree : public TreeRegression {
 public:
  LoggingTree(uint64_t index, GrowthLog* log) : index(index), log(log) {}

 protected:
  void cleanUpInternal() override {
    TreeRegression::cleanUpInternal();
    std::unique_lock<std::mutex> lock(log->mutex);
    if (index == 0) {
      // Tree 0 has not counted itself yet, so with 8 trees it waits for num_grown to reach 7.
      const uint64_t others = log->threads.size() - 1;
      // wait_for releases the mutex while it sleeps, so the other trees can record themselves, and
      // holds it again on return. It yields the predicate's final value: true when the others are
      // done, false on a timeout.
      log->others_grown_first =
          log->grown.wait_for(lock, log->tree0_wait, [this, others] { return log->num_grown == others; });
    }
    log->threads[index] = std::this_thread::get_id();
    ++log->num_grown;
    log->grown.notify_all();
  }

 private:
  uint64_t index;
  GrowthLog* log;
};

class LoggingForest : public TestForestRegression {
 public:
  explicit LoggingForest(GrowthLog* log) : log(log) {}

 protected:
  void growInternal() override {
    log->threads.assign(num_trees, std::thread::id());
    for (uint64_t i = 0; i < num_trees; ++i) {
      trees.push_back(std::make_unique<LoggingTree>(i, log));
      trees.back()->setIndependentVarIDs(&independent_varIDs);
    }
  }

 private:
  GrowthLog* log;
};

TEST(ForestThreads, WithoutImpuritySumsAWorkerHeldByALongTreeLeavesTheOtherTreesToTheRest) {
  GrowthLog log;
  LoggingForest forest(&log);
  TestForestSettings settings;
  settings.num_trees = 8;
  configure(forest, makeRegressionData(60, 5), settings);
  forest.setWorkers(2);
  forest.run(false);
  // With fixed ranges, trees 1 to 3 would wait behind tree 0.
  EXPECT_TRUE(log.others_grown_first);
  for (uint64_t i = 2; i < 8; ++i) {
    EXPECT_EQ(log.threads[i], log.threads[1]) << "tree " << i;
  }
  EXPECT_NE(log.threads[0], log.threads[1]);
}

// Impurity sums are floating-point, so their total depends on which trees each accumulator gathers
// and in what order. Fixed ranges, here trees 0 to 3 and 4 to 7, make that grouping repeatable.
TEST(ForestThreads, ImpuritySumsKeepEachWorkersRangeOfTrees) {
  for (ImportanceMode mode : {IMPORTANCE_IMPURITY, IMPORTANCE_IMPURITY_CORRECTED}) {
    GrowthLog log;
    // With fixed ranges tree 0 holds up trees 1 to 3 of its own worker, so the wait could never
    // succeed and would cost the full 20 seconds per mode. Zero still evaluates the predicate once
    // and goes on.
    log.tree0_wait = std::chrono::milliseconds(0);
    LoggingForest forest(&log);
    TestForestSettings settings;
    settings.num_trees = 8;
    settings.importance_mode = mode;
    configure(forest, makeRegressionData(60, 5), settings);
    forest.setWorkers(2);
    forest.run(false);
    const auto& ranges = forest.getThreadTreeRanges();
    ASSERT_EQ(ranges, (std::vector<uint32_t>{0, 4, 8}));
    for (uint64_t i = 0; i < 8; ++i) {
      EXPECT_EQ(log.threads[i], log.threads[i < 4 ? 0 : 4]) << "mode " << mode << ", tree " << i;
    }
    EXPECT_NE(log.threads[0], log.threads[4]);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor

// The streamed aggregations against the trees' values added tree by tree in
// tree order, bit for bit: predictions in blocks of rows (several per
// worker, the last one short) and out-of-bag sums over per-worker sample
// ranges, on 1, 2 and 3 workers.
namespace quillmoor {
namespace kinds {
namespace {

constexpr uint64_t kStreamRows = 2000;
constexpr uint32_t kStreamTrees = 7;

// Equal doubles, or both NaN.
void expectSameValues(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
  // ASSERT_EQ leaves just this helper, not the calling test; it keeps the loop from reading past
  // the end of the shorter vector.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (uint64_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << what << " at " << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << what << " at " << i;
    }
  }
}

// Grows `forest` on `data` with the streamed tests' trees and seed, on
// `workers` workers, keeping it for the comparison tree by tree.
template <typename F>
void growStreamed(F& forest, std::unique_ptr<Data> data, uint32_t workers) {
  TestForestSettings settings;
  settings.num_trees = kStreamTrees;
  settings.seed = 5;
  configure(forest, std::move(data), settings);
  forest.setWorkers(workers);
  forest.run(true);
}

// Checks two paths: out-of-bag means of the grown forest, and full predictions of a second forest
// loaded with the same trees. Floating-point addition is not associative, so both references add
// trees in index order and divide once at the end.
TEST(StreamedAggregation, RegressionSumsAsAddedTreeByTree) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    testing::TestForestRegression grown;
    growStreamed(grown, testing::makeRegressionData(kStreamRows, 5), workers);

    std::vector<double> sums(kStreamRows, 0.0);
    std::vector<double> oob_sums(kStreamRows, 0.0);
    std::vector<uint64_t> oob_counts(kStreamRows, 0);
    for (uint64_t i = 0; i < kStreamTrees; ++i) {
      grown.trees[i]->predict(grown.getData(), false);
      for (uint64_t s = 0; s < kStreamRows; ++s) {
        sums[s] += grown.getTreePrediction(i, s);
      }
      for (uint64_t s : grown.getTree(i).getOobSampleIDs()) {
        oob_sums[s] += grown.getTreePrediction(i, s);
        ++oob_counts[s];
      }
    }
    std::vector<double> oob_means(kStreamRows);
    for (uint64_t s = 0; s < kStreamRows; ++s) {
      oob_means[s] = oob_counts[s] == 0 ? std::nan("") : oob_sums[s] / static_cast<double>(oob_counts[s]);
      sums[s] /= kStreamTrees;
    }
    expectSameValues(grown.getPredictions()[0][0], oob_means, "out-of-bag, " + std::to_string(workers) + " workers");

    TestForestSettings load_settings = predictionSettings(kStreamTrees);
    testing::TestForestRegression loaded;
    configure(loaded, testing::makeRegressionData(kStreamRows, 5), load_settings);
    loaded.setWorkers(workers);
    // The trees are loaded between configure and run, so that run predicts with them and grows
    // none.
    loaded.loadForest(grown.getDependentVarID(), kStreamTrees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getIsOrderedVariable());
    loaded.run(false);
    expectSameValues(loaded.getPredictions()[0][0], sums, "prediction, " + std::to_string(workers) + " workers");
  }
}

TEST(StreamedAggregation, ProbabilitySumsAsAddedTreeByTree) {
  for (uint32_t workers : {1u, 2u, 3u}) {
    OpenForest<ForestProbability> grown;
    growStreamed(grown, makeSeparableData(kStreamRows, 2), workers);

    const uint64_t num_classes = grown.getClassValues().size();
    std::vector<std::vector<double>> sums(kStreamRows, std::vector<double>(num_classes, 0.0));
    // Copies the table while it is still all zero, so this line has to stay ahead of the loop that
    // fills sums.
    std::vector<std::vector<double>> oob_sums = sums;
    std::vector<uint64_t> oob_counts(kStreamRows, 0);
    for (uint64_t i = 0; i < kStreamTrees; ++i) {
      grown.trees[i]->predict(grown.getData(), false);
      for (uint64_t s = 0; s < kStreamRows; ++s) {
        for (uint64_t k = 0; k < num_classes; ++k) {
          sums[s][k] += grown.getTreePrediction(i, s)[k];
        }
      }
      for (uint64_t s : grown.getTree(i).getOobSampleIDs()) {
        for (uint64_t k = 0; k < num_classes; ++k) {
          oob_sums[s][k] += grown.getTreePrediction(i, s)[k];
        }
        ++oob_counts[s];
      }
    }
    TestForestSettings load_settings = predictionSettings(kStreamTrees);
    OpenForest<ForestProbability> loaded;
    configure(loaded, makeSeparableData(kStreamRows, 2), load_settings);
    loaded.setWorkers(workers);
    loaded.loadForest(grown.getDependentVarID(), kStreamTrees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
        grown.getSplitValues(), grown.getClassValues(), grown.getTerminalClassCounts(), grown.getIsOrderedVariable());
    loaded.run(false);
    for (uint64_t s = 0; s < kStreamRows; ++s) {
      // Probability predictions are laid out as [0][row][class], while the regression test reads
      // [0][0][row]. With no out-of-bag tree, all classes of the row are NaN.
      std::vector<double> expected_oob(num_classes);
      for (uint64_t k = 0; k < num_classes; ++k) {
        expected_oob[k] = oob_counts[s] == 0 ? std::nan("") : oob_sums[s][k] / static_cast<double>(oob_counts[s]);
        sums[s][k] /= kStreamTrees;
      }
      expectSameValues(grown.getPredictions()[0][s], expected_oob, "out-of-bag row " + std::to_string(s));
      expectSameValues(loaded.getPredictions()[0][s], sums[s], "prediction row " + std::to_string(s));
    }
  }
}

TEST(StreamedAggregation, ClassificationVotesAsTheTreesCastThem) {
  // An odd number of trees and two classes: no tie, so the majority of the
  // per-tree output is the prediction.
  for (uint32_t workers : {1u, 2u, 3u}) {
    OpenForest<ForestClassification> grown;
    growStreamed(grown, makeSeparableData(kStreamRows, 2), workers);

    // Out of bag: the majority of the trees that left the row out, where
    // they do not tie; NaN where none did.
    std::vector<uint64_t> oob_votes(2 * kStreamRows, 0);
    for (uint64_t i = 0; i < kStreamTrees; ++i) {
      grown.trees[i]->predict(grown.getData(), false);
      for (uint64_t s : grown.getTree(i).getOobSampleIDs()) {
        // Two counters per row, class 1 then class 2: a vote for class 2 on row 10 goes to slot
        // 21, a vote for class 1 to slot 20.
        ++oob_votes[2 * s + (grown.getTreePrediction(i, s) == 2 ? 1 : 0)];
      }
    }
    for (uint64_t s = 0; s < kStreamRows; ++s) {
      const uint64_t ones = oob_votes[2 * s];
      const uint64_t twos = oob_votes[2 * s + 1];
      const double oob = grown.getPredictions()[0][0][s];
      if (ones + twos == 0) {
        EXPECT_TRUE(std::isnan(oob)) << "row " << s;
      } else if (ones != twos) {
        EXPECT_EQ(oob, twos > ones ? 2.0 : 1.0) << "row " << s << ", " << workers << " workers";
      }
    }

    std::vector<double> majority;
    // The order matters: the first pass stores the forest's majority, and the second compares the
    // per-tree votes with it.
    for (bool per_tree : {false, true}) {
      TestForestSettings load_settings = predictionSettings(kStreamTrees);
      load_settings.predict_per_tree = per_tree;
      OpenForest<ForestClassification> loaded;
      configure(loaded, makeSeparableData(kStreamRows, 2, 9), load_settings);
      loaded.setWorkers(workers);
      loaded.loadForest(grown.getDependentVarID(), kStreamTrees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
          grown.getSplitValues(), grown.getClassValues(), grown.getIsOrderedVariable());
      loaded.run(false);
      if (per_tree) {
        const Predictions& votes = loaded.getPredictions();
        ASSERT_EQ(votes[0].size(), kStreamRows);
        for (uint64_t s = 0; s < kStreamRows; ++s) {
          uint64_t twos = 0;
          for (double vote : votes[0][s]) {
            twos += vote == 2 ? 1 : 0;
          }
          // Integer division gives 7 / 2 = 3, so class 2 needs at least 4 of the 7 votes; 3 votes
          // for it mean 4 for class 1.
          EXPECT_EQ(twos > kStreamTrees / 2 ? 2.0 : 1.0, majority[s]) << "row " << s << ", " << workers;
        }
      } else {
        majority = loaded.getPredictions()[0][0];
      }
    }
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
