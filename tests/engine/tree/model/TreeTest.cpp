// The tree model: the kinds' split criteria, which the base leaves to them, and the deep copy.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "tree/kinds/TreeClassification.h"
#include "tree/kinds/TreeProbability.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

// ---------------------------------------------------------------------------
// Split criteria a kind does not provide

// The base has no criteria of its own: a kind that leaves them out cannot be
// made, where a version that threw at growth would let it be.
class TreeWithoutCriteria : public Tree {
 public:
  std::unique_ptr<Tree> clone() const override { return nullptr; }

 protected:
  double evaluateRandomTree(const std::vector<uint64_t>&) override { return 0; }
  double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>&, const std::vector<uint64_t>&) override { return 0; }
  bool splitNodeInternal(uint64_t, std::vector<uint64_t>&) override { return true; }
  bool checkWhetherFinalRandom(uint64_t) override { return true; }
};
static_assert(std::is_abstract<TreeWithoutCriteria>::value, "a kind without split criteria must not be instantiable");
static_assert(!std::is_abstract<TreeRegression>::value && !std::is_abstract<TreeClassification>::value &&
                  !std::is_abstract<TreeProbability>::value,
    "every kind provides the split criteria");

TEST(TreeClone, CopiesTreeAndGeneratorState) {
  auto data = makeRandomData(100, 2, 16);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  auto tree = setup.makeRegressionTree();
  tree->grow(nullptr);
  std::unique_ptr<Tree> copy = tree->clone();
  ASSERT_NE(dynamic_cast<TreeRegression*>(copy.get()), nullptr);
  EXPECT_EQ(copy->getSplitValues(), tree->getSplitValues());
  EXPECT_EQ(copy->getChildNodeIDs(), tree->getChildNodeIDs());
  EXPECT_EQ(copy->getOobSampleIDs(), tree->getOobSampleIDs());
  EXPECT_EQ(A::rng(*copy), A::rng(*tree));
}

}  // namespace
}  // namespace quillmoor
