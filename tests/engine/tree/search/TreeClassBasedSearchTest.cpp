// The class-based kinds' split searches: the class-weighted decrease, the
// rules, unordered and extratrees searches.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/ClassTreeTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

using Search = ClassTree::Search;

// ---------------------------------------------------------------------------
// Searches

TEST(ClassTreeSearch, DecreaseIsTheClassWeightedSumOfSquaredCountsPerSide) {
  // Weights 1: the cut after x = 4 gives 16/4 + (1 + 1)/2 = 5. A weight of 5
  // on class 2 moves the best cut behind x = 5: (16 + 1)/5 + 5/1 = 8.4.
  struct Case {
    std::vector<double> weights;
    double value;
    double decrease;
  };
  for (const Case& c : {Case{{1, 1, 1}, 4.5, 5.0}, Case{{1, 1, 5}, 5.5, 8.4}}) {
    for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
      ClassData fixture = sixRows();
      fixture.class_weights = c.weights;
      auto tree = fixture.makeTreeOnAllRows<ClassTree>();
      double decrease = 0;
      EXPECT_EQ(tree->search(search, 1, decrease), c.value) << c.weights[2];
      EXPECT_DOUBLE_EQ(decrease, c.decrease) << c.weights[2];
    }
  }
}

TEST(ClassTreeSearch, EverySplitRuleButExtraTreesSearchesExhaustively) {
  for (SplitRule rule : {SPLITRULE_STANDARD, SPLITRULE_MAXSTAT}) {
    ClassData fixture = sixRows();
    fixture.setup.split_rule = rule;
    auto tree = fixture.makeTreeOnAllRows<ClassTree>();
    std::vector<uint64_t> candidates = {1};
    EXPECT_FALSE(tree->splitNodeInternal(0, candidates));
    EXPECT_EQ(tree->split_varIDs[0], 1u);
    EXPECT_EQ(tree->split_values[0], 4.5);
  }
}

TEST(ClassTreeSearch, UnorderedSearchSendsTheBestLevelSubsetRight) {
  // Levels 1 and 3 hold class 0, level 2 class 1: mask 2 (level 2 right)
  // separates the classes, 4 + 2 = 6.
  ClassData fixture({{0, 0, 1, 1, 0, 0}, {1, 1, 2, 2, 3, 3}}, {1});
  auto tree = fixture.makeTreeOnAllRows<ClassTree>();
  double decrease = 0;
  EXPECT_EQ(tree->search(Search::UNORDERED, 1, decrease), 2.0);
  EXPECT_DOUBLE_EQ(decrease, 6.0);

  // The randomised search meets the same partition, either way round.
  fixture.setup.extratrees_num_splits = 50;
  fixture.setup.split_rule = SPLITRULE_EXTRATREES;
  tree = fixture.makeTreeOnAllRows<ClassTree>();
  const double mask = tree->search(Search::EXTRATREES_UNORDERED, 1, decrease);
  EXPECT_TRUE(mask == 2.0 || mask == 5.0) << mask;
  EXPECT_DOUBLE_EQ(decrease, 6.0);
}

TEST(ClassTreeSearch, ExtraTreesCutsAtADrawnValueBetweenTheClasses) {
  ClassData fixture({{0, 0, 0, 1, 1, 1}, {1, 2, 3, 4, 5, 6}});
  fixture.setup.extratrees_num_splits = 50;
  fixture.setup.split_rule = SPLITRULE_EXTRATREES;
  auto tree = fixture.makeTreeOnAllRows<ClassTree>();
  double decrease = 0;
  const double value = tree->search(Search::EXTRATREES, 1, decrease);
  EXPECT_GE(value, 3.0);
  EXPECT_LT(value, 4.0);
  EXPECT_DOUBLE_EQ(decrease, 6.0);
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
