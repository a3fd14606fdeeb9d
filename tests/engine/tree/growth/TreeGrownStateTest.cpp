// A tree grown in another process: the state it takes along, and its
// rebuilding from its seed, its node arrays and that state, after which it
// scores its flagged splits as the grown tree does.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// Flags every root split of a tree as one of the best.
void flagRootSplits(Tree& tree, uint64_t num_cols) {
  // Both lists have one entry per column, indexed by the split variable, so the response column
  // simply stays empty.
  std::vector<BestSplitSet> best(num_cols);
  std::vector<std::vector<SplitData>> splits(num_cols);
  tree.collectSplits(0, splits);
  for (uint64_t v = 0; v < num_cols; ++v) {
    for (const SplitData& split : splits[v]) {
      // A split without a criterion value is not flagged. The values must therefore be computed or
      // restored before this function is called.
      if (split.criterion_value != kNoCriterionValue) {
        best[v].insert({0, split.nodeID});
      }
    }
  }
  tree.markBestSplits(0, best);
}

TEST(TreeGrownState, RebuiltTreeScoresItsFlaggedSplitsAsTheGrownTree) {
  struct Case {
    std::string name;
    bool with_replacement;
    double fraction;
  };
  // The first case draws 200 times from 200 rows, which moves the generator; the second takes 120
  // rows and leaves it alone. Rebuilding has to reach the same generator state either way.
  const std::vector<Case> cases = {{"with replacement", true, 1.0}, {"without replacement", false, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = makeRandomData(200, 4, 5);
    TreeSetup setup;
    setup.setData(data.get(), 0);
    setup.sample_with_replacement = c.with_replacement;
    setup.sample_fraction = {c.fraction};
    setup.importance_mode = IMPORTANCE_MERROW;
    // Three levels allow at most 1 + 2 + 4 = 7 root splits.
    setup.max_depth_root = 3;
    setup.seed = 17;

    auto grown = setup.makeRegressionTree();
    grown->grow(nullptr);
    // The exported state carries these values, so they have to be computed before the export.
    grown->computeSplitCriterionValues();
    const GrownTreeState state = grown->exportGrownState();

    // One value and one size per root split, in node order.
    std::vector<double> root_values;
    std::vector<uint64_t> root_sizes;
    const auto& children = grown->getChildNodeIDs();
    for (uint64_t node = 0; node < grown->getSplitVarIDs().size(); ++node) {
      const uint64_t left = children[0][node];
      // Child 0 means no child, and 0 in getNodeIDInRoot means not copied from the root. The left
      // child is tested, not the node: a leaf of the root that the search split further is itself
      // in the root, but its children are not, and node 0 has the value 0 although it is in the
      // root.
      if (left != 0 && grown->getNodeIDInRoot()[left] != 0) {
        root_values.push_back(grown->getSplitCriterionValues()[node]);
        // The length of the node's range in the sample order, so a sample drawn twice counts
        // twice.
        root_sizes.push_back(A::endPos(*grown)[node] - A::startPos(*grown)[node]);
      }
    }
    // Keeps the comparisons below from passing on empty or nearly empty lists.
    ASSERT_GE(root_values.size(), 3u);
    EXPECT_EQ(state.root_split_criterion_values, root_values);
    EXPECT_EQ(state.root_split_inbag_sizes, root_sizes);
    EXPECT_EQ(state.num_samples_oob, grown->getNumSamplesOob());

    auto rebuilt = setup.makeRegressionTree();
    rebuilt->restoreNodes(grown->getChildNodeIDs(), grown->getSplitVarIDs(), grown->getSplitValues(),
        grown->getNodeIDInRoot());
    // Has to run before restoreGrownState. It draws from the newly seeded generator as the first
    // growth did, and the restored state then replaces the generator. In the other order, a
    // bootstrap with replacement would start from the wrong state and also move the restored one.
    rebuilt->redrawBootstrap();
    EXPECT_EQ(rebuilt->getOobSampleIDs(), grown->getOobSampleIDs()) << "the same samples in the same order";
    rebuilt->restoreGrownState(state);
    EXPECT_EQ(rebuilt->getSplitCriterionValues(), grown->getSplitCriterionValues());

    // Both trees are flagged by the same rule from equal values, so any difference in importance
    // comes from the scoring.
    flagRootSplits(*grown, data->getNumCols());
    flagRootSplits(*rebuilt, data->getNumCols());
    std::vector<double> grown_importance(data->getNumCols(), 0.0);
    std::vector<double> rebuilt_importance(data->getNumCols(), 0.0);
    grown->computeMWImportance(grown_importance);
    rebuilt->computeMWImportance(rebuilt_importance);
    EXPECT_EQ(rebuilt_importance, grown_importance);
    // Two vectors of zeros would also be equal, so this shows that flagged splits were really
    // scored.
    EXPECT_NE(grown_importance, std::vector<double>(data->getNumCols(), 0.0));
    // The permutations drew as much from both generators.
    EXPECT_EQ(A::rng(*rebuilt)(), A::rng(*grown)());
  }
}

TEST(TreeGrownState, RefusesAStateThatDoesNotFitTheTree) {
  auto data = makeRandomData(100, 3, 2);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto grown = setup.makeRegressionTree();
  grown->grow(nullptr);
  grown->computeSplitCriterionValues();
  const GrownTreeState state = grown->exportGrownState();

  // Restores a changed state into a new tree with the grown tree's nodes and returns the error
  // message, or an empty string if the state is accepted. A new tree for each call keeps one
  // failed restore from affecting the next.
  auto rebuiltWith = [&](const GrownTreeState& changed) {
    auto rebuilt = setup.makeRegressionTree();
    rebuilt->restoreNodes(grown->getChildNodeIDs(), grown->getSplitVarIDs(), grown->getSplitValues(),
        grown->getNodeIDInRoot());
    try {
      rebuilt->restoreGrownState(changed);
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // The unchanged state is accepted, so each refusal below is due to its one change.
  EXPECT_EQ(rebuiltWith(state), "");

  GrownTreeState one_more = state;
  // Both lists grow by one, so they still match each other but are longer than the number of root
  // splits.
  one_more.root_split_criterion_values.push_back(2.0);
  one_more.root_split_inbag_sizes.push_back(3);
  EXPECT_EQ(rebuiltWith(one_more), "A grown tree's split scores do not fit its root splits.");
  GrownTreeState one_less = state;
  // Only the sizes shrink, so the two lists no longer match. pop_back needs a list that is not
  // empty, so the grown tree must have at least one root split.
  one_less.root_split_inbag_sizes.pop_back();
  EXPECT_EQ(rebuiltWith(one_less), "A grown tree's split scores do not fit its root splits.");
  GrownTreeState garbled = state;
  // The scores still fit here, which leaves the unreadable generator text as the only cause of
  // refusal.
  garbled.generator_state = "not a generator";
  EXPECT_EQ(rebuiltWith(garbled), "A grown tree's generator state cannot be read.");
}

TEST(TreeGrownState, OutOfBagSetFromSavedInbagCountsIsTheSamplesCountedZero) {
  auto data = makeRandomData(5, 2, 1);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  // No bootstrap has run: the counts alone give the out-of-bag set, with zeros at positions 1, 3
  // and 4. They are also stored in the tree, although the setup does not ask to keep in-bag
  // counts.
  tree->setOobFromInbagCounts({2, 0, 1, 0, 0});
  EXPECT_EQ(tree->getOobSampleIDs(), (std::vector<uint64_t>{1, 3, 4}));
  EXPECT_EQ(tree->getNumSamplesOob(), 3u);
  EXPECT_EQ(tree->getInbagCounts(), (std::vector<uint64_t>{2, 0, 1, 0, 0}));
}

}  // namespace
}  // namespace quillmoor
