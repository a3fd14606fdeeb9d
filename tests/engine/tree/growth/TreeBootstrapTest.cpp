// The bootstraps of a tree: draw sizes, out-of-bag sets, in-bag counts,
// case weights and manual in-bag counts.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// ---------------------------------------------------------------------------
// Bootstraps

class BootstrapTest : public ::testing::Test {
 protected:
  // Ten rows with response 0 .. 9 in column 0 and x falling from 10 to 1 in column 1. The setup
  // keeps a raw pointer to the matrix, so setData has to follow each replacement of data.
  void SetUp() override {
    std::vector<double> y(10), x(10);
    for (int i = 0; i < 10; ++i) {
      y[i] = i;
      x[i] = 10 - i;
    }
    data = makeData({y, x}, 0);
    setup.setData(data.get(), 0);
    // 0.632 of 10 samples is 6.32, which is cut to 6 draws; the tests that keep this fraction
    // expect 6 in-bag entries.
    setup.sample_fraction = {0.632};
  }

  // Builds a new tree from the current setup and runs just its bootstrap, without growth. A test
  // therefore changes the setup first and then calls this, as often as it needs.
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
  // The set drops repeated draws, so its size counts distinct samples. Draws 3, 3, 7, 1, 0, 3
  // would leave four in it, and six samples must then be out of bag.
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
    // The in-bag count of a sample is how often it was drawn, so repeats count in full and an
    // undrawn sample has 0.
    EXPECT_EQ(tree->getInbagCounts()[s],
        static_cast<uint64_t>(std::count(A::sampleIDs(*tree).begin(), A::sampleIDs(*tree).end(), s)));
  }
}

TEST_F(BootstrapTest, InbagCountsAreDroppedUnlessKept) {
  // Covers four bootstraps: with and without replacement, each unweighted and then weighted.
  for (bool replace : {true, false}) {
    setup.sample_with_replacement = replace;
    EXPECT_TRUE(bootstrapped()->getInbagCounts().empty());
    setup.case_weights = std::vector<double>(10, 1.0);
    EXPECT_TRUE(bootstrapped()->getInbagCounts().empty());
    // Weights left in place would win over the manual counts set after the loop, and that last
    // check would run the weighted bootstrap again.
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
  // Repeats the split of 10 samples into 6 and 4 from the generator the tree holds after its
  // bootstrap. It can only match the tree's own split if that generator is still where the
  // bootstrap began.
  shuffleAndSplit(first, second, 10, 6, A::rng(*tree));
  EXPECT_EQ(first, inbag);
  EXPECT_EQ(second, tree->getOobSampleIDs());
  // A generator newly seeded like the tree's shows that no draw has been taken since init.
  std::mt19937_64 fresh(setup.seed);
  EXPECT_EQ(A::rng(*tree), fresh);
  for (uint64_t s = 0; s < 10; ++s) {
    bool is_oob = std::count(second.begin(), second.end(), s) > 0;
    EXPECT_EQ(tree->getInbagCounts()[s], is_oob ? 0u : 1u);
  }
}

TEST_F(BootstrapTest, CaseWeightsWithZeroWeightHoldout) {
  setup.sample_fraction = {1.0};
  // Samples 1, 3 and 6 have weight zero, which leaves seven that can be drawn.
  setup.case_weights = {1, 0, 2, 0, 1, 1, 0, 3, 1, 1};
  setup.zero_weight_holdout = true;
  for (bool replace : {true, false}) {
    setup.sample_with_replacement = replace;
    // Without replacement the draws cannot exceed the seven samples of positive weight: 0.6 of 10
    // asks for 6, while 1.0 would ask for 10.
    setup.sample_fraction = {replace ? 1.0 : 0.6};
    setup.keep_inbag_counts = true;
    auto tree = bootstrapped();
    // With the holdout, the out-of-bag set is exactly the samples of weight zero. A sample of
    // positive weight that was not drawn is in neither set, so expectPartition would not hold
    // here.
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
  // Without the holdout, sample 1 can never be drawn but is out of bag along with the others that
  // were not drawn, so the two sets cover all ten again.
  setup.case_weights = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  auto tree = bootstrapped();
  EXPECT_EQ(A::sampleIDs(*tree).size(), 6u);
  expectPartition(*tree, 10);
  EXPECT_EQ(std::count(A::sampleIDs(*tree).begin(), A::sampleIDs(*tree).end(), 1u), 0);
}

TEST_F(BootstrapTest, ManualInbagRepeatsSamplesInRandomOrder) {
  // The assignment frees the matrix from SetUp, to which the setup still points until the setData
  // call. Three rows match the three manual counts below.
  data = makeData({{1, 2, 3}, {3, 2, 1}}, 0);
  setup.setData(data.get(), 0);
  setup.manual_inbag = {2, 0, 1};
  setup.keep_inbag_counts = true;
  setup.sample_with_replacement = false;  // manual in-bag counts win regardless
  auto tree = bootstrapped();
  std::vector<uint64_t> inbag = A::sampleIDs(*tree);
  // The bag comes in random order, so it is sorted before the comparison: counts 2, 0, 1 give
  // sample 0 twice and sample 2 once.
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
  // The manual counts are still ten zeros here. A manual bootstrap would put all ten samples out
  // of bag, so the empty out-of-bag set below shows that it did not run.
  setup.sample_fraction = {0.5, 0.5};
  auto tree = bootstrapped();
  EXPECT_TRUE(A::sampleIDs(*tree).empty());
  EXPECT_TRUE(tree->getOobSampleIDs().empty());
}

}  // namespace
}  // namespace quillmoor
