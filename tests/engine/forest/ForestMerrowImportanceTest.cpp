// Merrow VIM of a forest: the choice of each variable's best splits, the
// prop.best.splits warning, the combination of the workers' results, and
// the Merrow and impurity importances of grown forests.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestClassification.h"
#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

class MerrowForest : public TestForestRegression {
 public:
  using Forest::combineMerrowImportance;
  using Forest::computeMerrowVIM;
  using Forest::determineAndMarkBestSplitsPerVariable;
  using Forest::selectBestSplits;
  using Forest::uniqueTreeIDs;
};

// ---------------------------------------------------------------------------
// Choice of the best splits

TEST(BestSplitChoice, KeepsTheBestProportionButAtLeastFive) {
  struct Case {
    uint64_t num_valid;
    uint64_t num_without_value;
    double prop_best_splits;
    bool exempt;
    uint64_t kept;
    bool warning;
  };
  const std::vector<Case> cases = {
      {1000, 0, 0.01, false, 10, false}, {300, 0, 0.01, false, 5, true},  // 3 would be kept
      {3, 20, 0.01, false, 3, true},                                      // splits without a value are never kept
      {0, 4, 0.01, false, 0, true},                                       // a column that no tree splits on
      {300, 0, 0.01, true, 3, false},                                     // no-split columns are exempt
      {7, 2, 1.5, false, 7, false},                                       // above 1: every split, nothing made up
  };
  std::mt19937_64 generator(3);
  for (const auto& c : cases) {
    std::vector<SplitData> splits;
    for (uint64_t i = 0; i < c.num_valid; ++i) {
      // Distinct values.
      splits.push_back({i % 7, i, static_cast<double>(i) + 0.5});
    }
    for (uint64_t i = 0; i < c.num_without_value; ++i) {
      splits.push_back({0, 5000 + i, -1});
    }
    std::shuffle(splits.begin(), splits.end(), generator);

    EXPECT_EQ(MerrowForest::selectBestSplits(splits, c.prop_best_splits, c.exempt), c.warning) << c.num_valid;
    ASSERT_EQ(splits.size(), c.kept) << c.num_valid;
    for (uint64_t i = 0; i < splits.size(); ++i) {
      // The best first, in decreasing order.
      EXPECT_EQ(splits[i].criterion_value, static_cast<double>(c.num_valid - 1 - i) + 0.5);
    }
  }
}

TEST(BestSplitChoice, BestTreeListKeepsFirstOccurrences) {
  const std::vector<SplitData> splits = {{4, 1, 9}, {2, 3, 8}, {4, 7, 7}};
  EXPECT_EQ(MerrowForest::uniqueTreeIDs(splits), (std::vector<uint64_t>{4, 2}));
  EXPECT_TRUE(MerrowForest::uniqueTreeIDs({}).empty());
}

// A grown regression forest of `num_trees` trees on 10 variables (x0 and x1
// informative) and the response y in the last column.
std::unique_ptr<MerrowForest> grownForest(uint32_t num_trees, double prop_best_splits, uint32_t workers = 2) {
  auto forest = std::make_unique<MerrowForest>();
  TestForestSettings settings;
  settings.num_trees = num_trees;
  settings.prop_best_splits = prop_best_splits;
  configure(*forest, makeRegressionData(200, 11), settings);
  forest->setWorkers(workers);
  forest->run(false);
  return forest;
}

TEST(BestSplitChoice, FlagsEachVariablesBestSplitsAndWarnsOnceOnTheHostConsole) {
  auto forest = grownForest(40, 0.2);
  for (auto& tree : forest->trees) {
    tree->computeSplitCriterionValues();
  }

  CapturingHost host;
  ScopedHost scoped(&host);
  std::vector<std::vector<uint64_t>> best_trees(forest->getNumVariables());
  forest->determineAndMarkBestSplitsPerVariable(best_trees);
  // Several columns have fewer than 25 valid splits, yet one warning.
  EXPECT_EQ(host.out.str(), kWarning);
  EXPECT_EQ(host.err.str(), "");

  const uint64_t response = forest->getDependentVarID();
  uint64_t num_columns_with_more = 0;
  for (uint64_t v = 0; v < forest->getNumVariables(); ++v) {
    std::vector<double> flagged;
    std::vector<double> unflagged;
    std::map<uint64_t, double> best_value_per_tree;
    for (uint64_t i = 0; i < forest->trees.size(); ++i) {
      const Tree& tree = *forest->trees[i];
      for (uint64_t node = 0; node < tree.getSplitVarIDs().size(); ++node) {
        const double value = tree.getSplitCriterionValues()[node];
        if (tree.getSplitVarIDs()[node] != v) {
          continue;
        }
        if (tree.getIsInBest()[node]) {
          ASSERT_NE(value, -1);
          flagged.push_back(value);
          best_value_per_tree[i] = std::max(best_value_per_tree.count(i) ? best_value_per_tree[i] : value, value);
        } else if (value != -1) {
          unflagged.push_back(value);
        }
      }
    }
    const uint64_t n = flagged.size() + unflagged.size();
    uint64_t k = static_cast<uint64_t>(static_cast<double>(n) * 0.2);
    if (k <= 4 && v != response) {
      k = std::min<uint64_t>(n, 5);
    }
    num_columns_with_more += k > 5 ? 1 : 0;
    EXPECT_EQ(flagged.size(), k) << "column " << v;
    if (!flagged.empty() && !unflagged.empty()) {
      EXPECT_GE(*std::min_element(flagged.begin(), flagged.end()),
          *std::max_element(unflagged.begin(), unflagged.end()));
    }

    // The trees of the flagged splits, best first, each once.
    std::vector<uint64_t> expected_trees;
    for (const auto& entry : best_value_per_tree) {
      expected_trees.push_back(entry.first);
    }
    std::stable_sort(expected_trees.begin(), expected_trees.end(),
        [&](uint64_t a, uint64_t b) { return best_value_per_tree[a] > best_value_per_tree[b]; });
    EXPECT_EQ(best_trees[v], expected_trees) << "column " << v;
  }
  EXPECT_GT(num_columns_with_more, 0u);
}

// ---------------------------------------------------------------------------
// Combination of the workers' results

TEST(MerrowCombination, WorkerSumsAveragedOverTreesForIndependentColumns) {
  MerrowForest forest;
  TestForestSettings settings;
  settings.num_trees = 4;
  configure(forest, makeData({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 0, 1}}, {"y", "a", "b", "c"}), settings);
  // Column 0, the response, is the only no-split column.
  forest.combineMerrowImportance({{9, 3, 0, 0}, {7, 1, 0, 2}});
  EXPECT_EQ(forest.getVariableImportance(), (std::vector<double>{1.0, 0.0, 0.5}));
}

// A tree whose scoring waits until the forest has seen the interrupt, so that
// the interrupt is seen while the scoring phase is still running.
class GatedScoringTree : public TreeRegression {
 public:
  GatedScoringTree(const std::atomic<bool>& gate, std::condition_variable& signal) : gate(gate), signal(signal) {}

 protected:
  double computeSplitCriterion(std::vector<uint64_t> left_sampleIDs, std::vector<uint64_t> right_sampleIDs) override {
    waitUntilSet(gate, signal);
    return TreeRegression::computeSplitCriterion(std::move(left_sampleIDs), std::move(right_sampleIDs));
  }

 private:
  const std::atomic<bool>& gate;
  std::condition_variable& signal;
};

// Tree 0 scores at once; every other tree waits for the interrupt.
using GatedScoringForest = GatedForest<GatedScoringTree, MerrowForest>;

TEST(MerrowImportance, InterruptAfterScoringStopsWithUserInterrupt) {
  for (uint32_t workers : {1u, 2u}) {
    GatedScoringForest forest;
    TestForestSettings settings;
    settings.num_trees = 20;
    configure(forest, makeRegressionData(200, 11), settings);
    forest.setWorkers(workers);
    forest.run(false);
    InterruptingHost host;
    ScopedHost scoped(&host);
    expectUserInterrupt([&] { forest.computeMerrowVIM(); }, workers);
  }
}

// ---------------------------------------------------------------------------
// Importances of grown forests

// Variables in order of decreasing importance.
std::vector<uint64_t> ranking(const std::vector<double>& importance) {
  std::vector<uint64_t> order(importance.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return importance[a] > importance[b]; });
  return order;
}

template <typename Kind>
class WorkerForest : public Kind {
 public:
  void setWorkers(uint32_t workers) { this->num_threads = workers; }
};

// Importance of a forest of the kind grown on `data` with the mode and
// `workers` workers; the prop.best.splits warning is kept away from the test
// output.
template <typename Kind>
std::vector<double> importanceOf(std::unique_ptr<Data> data, ImportanceMode mode, uint32_t workers,
    uint32_t num_trees = 60) {
  CapturingHost host;
  ScopedHost scoped(&host);
  WorkerForest<Kind> forest;
  TestForestSettings settings;
  settings.num_trees = num_trees;
  settings.importance_mode = mode;
  settings.seed = 17;
  configure(forest, std::move(data), settings);
  forest.setWorkers(workers);
  forest.run(false);
  return forest.getVariableImportance();
}

void expectInformativeFirstForAnyWorkers(const std::vector<std::vector<double>>& per_workers) {
  const std::vector<uint64_t> reference = ranking(per_workers[0]);
  ASSERT_EQ(reference.size(), 10u);
  EXPECT_EQ(std::set<uint64_t>(reference.begin(), reference.begin() + 2), (std::set<uint64_t>{0, 1}));
  for (uint64_t w = 1; w < per_workers.size(); ++w) {
    EXPECT_EQ(ranking(per_workers[w]), reference) << w + 1 << " workers";
    for (uint64_t j = 0; j < reference.size(); ++j) {
      // Sums over other groups of trees round differently.
      EXPECT_NEAR(per_workers[w][j], per_workers[0][j], 1e-9 * std::fabs(per_workers[0][j]) + 1e-12);
    }
  }
}

TEST(GrownImportance, RegressionRanksInformativeVariablesFirstForAnyWorkers) {
  for (ImportanceMode mode : {IMPORTANCE_MERROW, IMPORTANCE_IMPURITY, IMPORTANCE_IMPURITY_CORRECTED}) {
    SCOPED_TRACE(mode);
    std::vector<std::vector<double>> per_workers;
    for (uint32_t workers : {1u, 2u, 3u}) {
      per_workers.push_back(importanceOf<ForestRegression>(makeRegressionData(300, 11), mode, workers));
    }
    expectInformativeFirstForAnyWorkers(per_workers);
  }
}

TEST(GrownImportance, EveryMerrowModeComputesTheMerrowVim) {
  const std::vector<double> merrow =
      importanceOf<ForestRegression>(makeRegressionData(150, 11), IMPORTANCE_MERROW, 2, 20);
  EXPECT_NE(merrow, std::vector<double>(10, 0.0));
  for (uint32_t mode : {3u, 4u, 6u, 7u, 8u}) {
    EXPECT_EQ(importanceOf<ForestRegression>(makeRegressionData(150, 11), static_cast<ImportanceMode>(mode), 2, 20),
        merrow)
        << "mode " << mode;
  }
}

// Class 2 when 2 x0 + [x1 > 0.5] (plus a little noise) exceeds 1.5, else 1;
// x2 .. x9 are noise and y is the last column.
std::unique_ptr<Data> makeClassData(uint64_t num_rows) {
  std::mt19937_64 generator(8);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> columns(11, std::vector<double>(num_rows));
  std::vector<std::string> names;
  for (uint64_t c = 0; c < 10; ++c) {
    names.push_back("x" + std::to_string(c));
  }
  names.push_back("y");
  for (uint64_t r = 0; r < num_rows; ++r) {
    for (uint64_t c = 0; c < 10; ++c) {
      columns[c][r] = uniform(generator);
    }
    const double score = 2 * columns[0][r] + (columns[1][r] > 0.5 ? 1.0 : 0.0) + 0.2 * uniform(generator);
    columns[10][r] = score > 1.5 ? 2 : 1;
  }
  return makeData(columns, names);
}

TEST(GrownImportance, ClassificationRanksInformativeVariablesFirstForAnyWorkers) {
  for (ImportanceMode mode : {IMPORTANCE_MERROW, IMPORTANCE_IMPURITY}) {
    SCOPED_TRACE(mode);
    std::vector<std::vector<double>> per_workers;
    for (uint32_t workers : {1u, 2u, 3u}) {
      per_workers.push_back(importanceOf<ForestClassification>(makeClassData(300), mode, workers));
    }
    expectInformativeFirstForAnyWorkers(per_workers);
  }
}

TEST(GrownImportance, CorrectedImpurityOfNoiseAveragesNearZero) {
  const std::vector<double> corrected =
      importanceOf<ForestRegression>(makeRegressionData(300, 11), IMPORTANCE_IMPURITY_CORRECTED, 2, 100);
  const std::vector<double> plain =
      importanceOf<ForestRegression>(makeRegressionData(300, 11), IMPORTANCE_IMPURITY, 2, 100);
  double noise_corrected = 0;
  double noise_plain = 0;
  for (uint64_t j = 2; j < 10; ++j) {
    noise_corrected += corrected[j] / 8;
    noise_plain += plain[j] / 8;
  }
  RecordProperty("noise_corrected_mean", std::to_string(noise_corrected));
  RecordProperty("noise_plain_mean", std::to_string(noise_plain));
  RecordProperty("informative_corrected", std::to_string(corrected[0]) + " " + std::to_string(corrected[1]));
  // Without the correction noise variables collect clearly positive
  // decreases; with it they keep a small fraction of that. What remains comes
  // from the copied root splits, which shadow columns never get.
  EXPECT_GT(noise_plain, 0);
  EXPECT_LT(std::fabs(noise_corrected), 0.3 * noise_plain);
  EXPECT_LT(std::fabs(noise_corrected), 0.05 * std::min(corrected[0], corrected[1]));
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
