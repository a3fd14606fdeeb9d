// A forest grown in chunks: every chunk grows the trees one forest grows,
// and the whole-forest steps on the merged trees give one forest's
// out-of-bag error and importance; what cannot be merged is refused.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ClassForestTestSupport.h"
#include "forest/ForestTestSupport.h"

namespace quillmoor {
namespace testing {
namespace {

using kinds::errorOf;
using kinds::makeSeparableData;

// How a test builds a fresh forest of one kind with its data.
struct KindSetup {
  std::string name;
  // Functions rather than objects, because every chunk, whole forest and merging forest needs a
  // fresh instance and its own copy of the data. The generator arguments are fixed, so each call
  // builds equal data.
  std::function<std::unique_ptr<Forest>()> create;
  std::function<std::unique_ptr<Data>()> data;
};

// All kinds use 120 rows, so the valid sample IDs run from 0 to 119; the test of misfitting walked
// samples relies on this.
std::vector<KindSetup> kindSetups() {
  return {
      {"regression", [] { return std::unique_ptr<Forest>(new ForestRegression()); },
          [] { return makeRegressionData(120, 5, 7); }},
      {"classification", [] { return std::unique_ptr<Forest>(new ForestClassification()); },
          [] { return makeSeparableData(120, 3); }},
      {"probability", [] { return std::unique_ptr<Forest>(new ForestProbability()); },
          [] { return makeSeparableData(120, 3); }},
  };
}

// Returns a forest that is set up but not yet grown. The caller picks one path: run for a whole
// forest, growChunk for a part, or runOnGrownTrees for merged trees.
std::unique_ptr<Forest> configured(const KindSetup& kind, const TestForestSettings& settings) {
  std::unique_ptr<Forest> forest = kind.create();
  configure(*forest, kind.data(), settings);
  return forest;
}

// The arrays and states of chunks, joined in order, as the R side joins
// the chunks' saved forests.
struct MergedChunks {
  GrownForestArrays arrays;
  // Entry i belongs to tree i of the merged arrays, so states and arrays must be appended together
  // and in the same order.
  std::vector<GrownTreeState> states;
  std::vector<std::vector<double>> accumulators;

  // Chunks have to be appended in the order of their first tree, since the position in the joined
  // arrays becomes the tree's number in the forest.
  void append(Forest& chunk, bool walk_oob) {
    // Taking the source by value gives the lambda its own copy, so entries can be moved out
    // without emptying anything the chunk still holds.
    auto join = [](auto& into, auto from) {
      for (auto& entry : from) {
        into.push_back(std::move(entry));
      }
    };
    join(arrays.child_nodeIDs, chunk.getChildNodeIDs());
    join(arrays.split_varIDs, chunk.getSplitVarIDs());
    join(arrays.split_values, chunk.getSplitValues());
    join(arrays.nodeID_in_root, chunk.getNodeIDInRoot());
    join(arrays.inbag_counts, chunk.getInbagCounts());
    // Only probability forests have class counts in their terminal nodes; for the other kinds the
    // array stays empty.
    if (auto* probability = dynamic_cast<ForestProbability*>(&chunk)) {
      join(arrays.terminal_class_counts, probability->getTerminalClassCounts());
    }
    // Holds one flag per variable, not per tree, so it is assigned instead of joined. Joining
    // would make it grow with each chunk.
    arrays.is_ordered = chunk.getIsOrderedVariable();
    join(states, chunk.exportGrownStates(walk_oob));
  }
};

// Grows the trees of `settings` in chunks of the given sizes, each by a
// forest of its own; with walk_oob the chunks walk their out-of-bag samples.
MergedChunks growInChunks(const KindSetup& kind, const TestForestSettings& settings,
    const std::vector<uint64_t>& chunk_sizes, bool walk_oob = false) {
  MergedChunks merged;
  // Number of the chunk's first tree within the whole forest: sizes 5, 4 and 3 start at 0, 5 and
  // 9.
  uint64_t first = 0;
  for (uint64_t size : chunk_sizes) {
    // Each chunk is configured with the full num_trees, not its own size, because growChunk picks
    // its trees by their position in the whole forest.
    auto chunk = configured(kind, settings);
    // The returned accumulators are collected across chunks for the later importance step. They
    // are a separate list and need not line up with the trees.
    for (auto& accumulator : chunk->growChunk(first, size)) {
      merged.accumulators.push_back(std::move(accumulator));
    }
    merged.append(*chunk, walk_oob);
    first += size;
  }
  return merged;
}

// Equal values, a NaN (a sample no tree left out of bag) matching a NaN.
void expectSamePredictions(const kinds::Predictions& expected, const kinds::Predictions& actual) {
  // A NaN is unequal even to itself, so a plain comparison would fail for matching samples without
  // a prediction.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  // The size checks guard the indexing below. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i].size(), actual[i].size());
    for (size_t j = 0; j < expected[i].size(); ++j) {
      ASSERT_EQ(expected[i][j].size(), actual[i][j].size());
      for (size_t k = 0; k < expected[i][j].size(); ++k) {
        EXPECT_TRUE(same(expected[i][j][k], actual[i][j][k])) << i << " " << j << " " << k;
      }
    }
  }
}

void expectNear(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0.2
    // allows 1e-12, an expected 500 allows 5e-10.
    EXPECT_NEAR(expected[i], actual[i], 1e-12 * std::max(1.0, std::fabs(expected[i]))) << what << " " << i;
  }
}

TEST(ForestChunks, MergedChunksAreTheForestOfOneProcessWithItsErrorAndImportance) {
  struct Case {
    std::string name;
    ImportanceMode importance_mode;
    std::function<void(TestForestSettings&)> change;
  };
  const std::vector<Case> cases = {
      {"Merrow", IMPORTANCE_MERROW, [](TestForestSettings&) {}},
      {"Merrow without replacement", IMPORTANCE_MERROW,
          [](TestForestSettings& s) {
            s.sample_with_replacement = false;
            s.sample_fraction = {0.6};
          }},
      {"Merrow with kept in-bag counts", IMPORTANCE_MERROW, [](TestForestSettings& s) { s.keep_inbag_counts = true; }},
      {"impurity", IMPORTANCE_IMPURITY, [](TestForestSettings&) {}},
      {"corrected impurity", IMPORTANCE_IMPURITY_CORRECTED, [](TestForestSettings&) {}},
  };
  for (const KindSetup& kind : kindSetups()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind.name + ", " + c.name);
      TestForestSettings settings;
      settings.num_trees = 12;
      settings.num_threads = 2;
      settings.importance_mode = c.importance_mode;
      settings.prop_best_splits = 0.3;
      c.change(settings);
      CapturingHost host;
      // Declared after the host it points to, so it is destroyed first and never outlives it.
      ScopedHost scoped(&host);

      // Grown once per case as the reference for all four combinations of step threads and walking
      // below.
      auto whole = configured(kind, settings);
      whole->run(true);

      // The bootstraps and the out-of-bag error on the forest's threads
      // (0) and on another count, as the merging process may use its own;
      // from bootstraps drawn again or from terminal nodes the chunks walked
      // (the Merrow VIM draws the bootstraps again all the same).
      for (uint32_t step_threads : {0u, 1u}) {
        for (bool walk_oob : {false, true}) {
          SCOPED_TRACE("step threads " + std::to_string(step_threads) + (walk_oob ? ", walked" : ""));
          // Grown again for each combination, since the arrays are moved into the merging forest.
          // The sizes add up to the 12 trees of the settings.
          MergedChunks merged = growInChunks(kind, settings, {5, 4, 3}, walk_oob);
          EXPECT_EQ(merged.states[0].oob_walked, walk_oob);
          // Exact equality shows that a tree depends on its number and the seed, not on the chunk
          // it grew in. This has to come before the merge step, which takes the arrays away.
          EXPECT_EQ(merged.arrays.child_nodeIDs, whole->getChildNodeIDs());
          EXPECT_EQ(merged.arrays.split_varIDs, whole->getSplitVarIDs());
          EXPECT_EQ(merged.arrays.split_values, whole->getSplitValues());
          EXPECT_EQ(merged.arrays.nodeID_in_root, whole->getNodeIDInRoot());
          EXPECT_EQ(merged.arrays.inbag_counts, whole->getInbagCounts());

          // The merging process gives walked trees their terminal values
          // only (probability trees keep their children).
          if (walk_oob && !isMerrowFamily(c.importance_mode) && kind.name != "probability") {
            // Copied before the reset, which empties every array. The order flags are lost as well
            // and are therefore set again from the whole forest.
            const auto values = merged.arrays.split_values;
            merged.arrays = GrownForestArrays();
            merged.arrays.split_values = values;
            merged.arrays.is_ordered = whole->getIsOrderedVariable();
          }
          auto steps = configured(kind, settings);
          // A fresh forest that has grown nothing itself, so its predictions, error and importance
          // rest on the merged input alone.
          steps->runOnGrownTrees(true, std::move(merged.arrays), merged.states, merged.accumulators, step_threads);
          expectSamePredictions(whole->getPredictions(), steps->getPredictions());
          EXPECT_EQ(steps->getPredictionError(), whole->getPredictionError());
          // Merrow importance must agree exactly. Impurity importance is summed from the chunks'
          // accumulators, and floating-point sums depend on how the terms are grouped, so it is
          // compared within a tolerance.
          if (isMerrowFamily(c.importance_mode)) {
            EXPECT_EQ(steps->getVariableImportance(), whole->getVariableImportance());
            EXPECT_EQ(steps->getIsInBest(), whole->getIsInBest());
          } else {
            expectNear(whole->getVariableImportance(), steps->getVariableImportance(), "impurity importance");
          }
        }
      }
    }
  }
}

TEST(ForestChunks, OutOfBagSetsOfForestsGrownApartComeFromTheirInbagCounts) {
  for (const KindSetup& kind : kindSetups()) {
    SCOPED_TRACE(kind.name);
    TestForestSettings settings;
    settings.num_trees = 9;
    settings.keep_inbag_counts = true;
    auto whole = configured(kind, settings);
    whole->run(true);

    MergedChunks merged = growInChunks(kind, settings, {4, 5});
    auto steps = configured(kind, settings);
    // States and accumulators are left out on purpose: the kept in-bag counts are then the only
    // source for each tree's out-of-bag samples.
    steps->runOnGrownTrees(true, std::move(merged.arrays), {}, {});
    expectSamePredictions(whole->getPredictions(), steps->getPredictions());
    EXPECT_EQ(steps->getPredictionError(), whole->getPredictionError());
  }
}

TEST(ForestChunks, RefusesChunksAndMergesThatCannotGiveOneForest) {
  const KindSetup kind = kindSetups()[0];
  TestForestSettings settings;
  settings.num_trees = 6;
  settings.importance_mode = IMPORTANCE_MERROW;

  TestForestSettings unseeded = settings;
  // A seed of 0 counts as no fixed seed, and without one separate chunks could not draw as a
  // single forest would.
  unseeded.seed = 0;
  EXPECT_EQ(errorOf([&] { configured(kind, unseeded)->growChunk(0, 3); }),
      "Growing a forest in chunks needs a fixed seed.");
  // Of 6 trees, numbered 0 to 5, the first range would end with tree 6, the second starts past the
  // last tree, and the third is empty.
  for (auto range : std::vector<std::pair<uint64_t, uint64_t>>{{4, 3}, {6, 1}, {0, 0}}) {
    EXPECT_EQ(errorOf([&] { configured(kind, settings)->growChunk(range.first, range.second); }),
        "The trees of the chunk are not trees of the forest.");
  }

  CapturingHost host;
  ScopedHost scoped(&host);
  struct Case {
    std::string name;
    // Applied after growth, to the merged parts or to the settings of the merging forest, so the
    // chunks themselves are always grown with the intact settings.
    std::function<void(MergedChunks&, TestForestSettings&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a tree less", [](MergedChunks& m, TestForestSettings&) { m.arrays.split_varIDs.pop_back(); },
          "The merged forest holds 5 trees, not num_trees."},
      {"a state less", [](MergedChunks& m, TestForestSettings&) { m.states.pop_back(); },
          "The merged forest holds a grown state for another number of trees."},
      {"no states for the Merrow VIM", [](MergedChunks& m, TestForestSettings&) { m.states.clear(); },
          "The Merrow VIM of a merged forest needs the state of every tree's growth."},
      {"no states and no in-bag counts",
          [](MergedChunks& m, TestForestSettings& s) {
            // Importance has to be switched off as well, or the Merrow check would refuse the
            // missing states first and the message about in-bag counts would not be reached.
            m.states.clear();
            s.importance_mode = IMPORTANCE_NONE;
          },
          "The out-of-bag error of a merged forest needs the in-bag counts of every tree."},
      {"another bootstrap", [](MergedChunks& m, TestForestSettings&) { m.states[3].num_samples_oob += 1; },
          "Tree 3 drew another bootstrap here than where it grew: the package versions or the settings differ."},
      {"another seed", [](MergedChunks&, TestForestSettings& s) { s.seed += 1; },
          "Tree 0 drew another bootstrap here than where it grew: the package versions or the settings differ."},
      {"split scores of another tree",
          [](MergedChunks& m, TestForestSettings&) { m.states[2].root_split_criterion_values.push_back(1.0); },
          "A grown tree's split scores do not fit its root splits."},
      {"an accumulator of another length",
          [](MergedChunks& m, TestForestSettings&) { m.accumulators.push_back({1.0}); },
          "An impurity importance accumulator of the merged forest has the wrong length."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With sizes 2 and 4, tree 3 is the second tree of the second chunk. The messages still call
    // it tree 3, so trees are numbered across the whole forest.
    MergedChunks merged = growInChunks(kind, settings, {2, 4});
    TestForestSettings steps_settings = settings;
    c.damage(merged, steps_settings);
    auto steps = configured(kind, steps_settings);
    // errorOf gives an empty string when nothing is thrown, so a merge that accepts the damage
    // fails this comparison.
    EXPECT_EQ(errorOf(
                  [&] { steps->runOnGrownTrees(true, std::move(merged.arrays), merged.states, merged.accumulators); }),
        c.message);
  }
}

TEST(ForestChunks, RefusesWalkedOutOfBagSamplesThatDoNotFitTheirTree) {
  const KindSetup kind = kindSetups()[0];
  TestForestSettings settings;
  settings.num_trees = 4;
  CapturingHost host;
  ScopedHost scoped(&host);
  // Tree 1's first out-of-bag sample is moved to a split node, the root.
  struct Case {
    std::string name;
    std::function<void(GrownTreeState&)> damage;
    std::string message;
  };
  // Shared by three cases, because a bad sample ID and a bad node ID are reported with the same
  // text.
  const std::string outside =
      "Tree 1 of the merged forest brought an out-of-bag sample that is not in the data or "
      "a node that is not one of its terminal nodes.";
  const std::vector<Case> cases = {
      {"a split node", [](GrownTreeState& s) { s.oob_terminal_nodeIDs[0] = 0; }, outside},
      {"a node beyond the tree", [](GrownTreeState& s) { s.oob_terminal_nodeIDs[0] = 1u << 30; }, outside},
      {"a sample beyond the data", [](GrownTreeState& s) { s.oob_sampleIDs[0] = 120; }, outside},
      {"a sample less",
          [](GrownTreeState& s) {
            // Both arrays are shortened together, so samples and nodes still pair up and only
            // their number differs from the tree's out-of-bag count.
            s.oob_sampleIDs.pop_back();
            s.oob_terminal_nodeIDs.pop_back();
          },
          "Tree 1 of the merged forest brought another number of out-of-bag samples."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Walking must be on here, since the damage edits the walked samples and their terminal nodes.
    MergedChunks merged = growInChunks(kind, settings, {2, 2}, true);
    // Stops the test before a case indexes the first walked sample of a state that holds none.
    ASSERT_TRUE(merged.states[1].oob_walked);
    c.damage(merged.states[1]);
    auto steps = configured(kind, settings);
    EXPECT_EQ(errorOf(
                  [&] { steps->runOnGrownTrees(true, std::move(merged.arrays), merged.states, merged.accumulators); }),
        c.message);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
