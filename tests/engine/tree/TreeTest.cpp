// The tree model: the base versions of the kinds' criteria and the deep copy.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "sampling.h"
#include "TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// ---------------------------------------------------------------------------
// Split criteria a kind does not provide

class TreeWithoutCriteria : public Tree {
 public:
  // The overrides here are enough to create an object of the class. The three split criteria are
  // left out, so calls to them reach the versions in Tree.
  std::unique_ptr<Tree> clone() const override { return nullptr; }

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>&) override { return 0; }
  double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>&, const std::vector<uint64_t>&) override {
    return 0;
  }
  bool splitNodeInternal(uint64_t, std::vector<uint64_t>&) override { return true; }
  bool checkWhetherFinalRandom(uint64_t) override { return true; }
};

TEST(TreeCriteria, BaseThrowsForMissingCriteria) {
  TreeWithoutCriteria tree;
  // Turns the outcome of a call into text: the message of a std::runtime_error, or "no error" when
  // the call returns. An exception of another type passes through and fails the test.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The tree has had no init, so the base version has to throw without needing data or nodes.
  EXPECT_EQ(message([&] { A::computeSplitCriterion(tree, {0}, {1}); }),
      "computeSplitCriterion not implemented for this subclass.");
  EXPECT_EQ(message([&] { A::computeOOBSplitCriterionValue(tree, 0, {0}); }),
      "computeOOBSplitCriterionValue not implemented for this subclass.");
  EXPECT_EQ(message([&] { A::computeOOBSplitCriterionValuePermuted(tree, 0, {0}, {0}); }),
      "computeOOBSplitCriterionValuePermuted not implemented for this subclass.");
}

TEST(TreeClone, CopiesTreeAndGeneratorState) {
  auto data = makeRandomData(100, 2, 16);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  std::unique_ptr<Tree> copy = tree->clone();
  // The cast gives null for a null clone as well as for one of another kind, so this has to stop
  // the test before the copy is dereferenced below.
  ASSERT_NE(dynamic_cast<TreeRegression*>(copy.get()), nullptr);
  EXPECT_EQ(copy->getSplitValues(), tree->getSplitValues());
  EXPECT_EQ(copy->getChildNodeIDs(), tree->getChildNodeIDs());
  EXPECT_EQ(copy->getOobSampleIDs(), tree->getOobSampleIDs());
  // Equal generator states mean that the copy would continue with the same random draws as the
  // original.
  EXPECT_EQ(A::rng(*copy), A::rng(*tree));
}

}  // namespace
}  // namespace quillmoor
