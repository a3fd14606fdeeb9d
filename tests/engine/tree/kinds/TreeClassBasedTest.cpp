// What classification and probability trees share: Gini criteria, the
// random-tree score, the rules of growth.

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

// ---------------------------------------------------------------------------
// Criteria and the random-tree score

TEST(ClassTreeCriterion, GiniImpurityAndSplitCriterion) {
  ClassData fixture({{0, 0, 1}, {1, 2, 3}});
  auto tree = fixture.makeTree<ClassTree>();
  EXPECT_DOUBLE_EQ(tree->computeGiniImpurity({0, 1, 2}), 4.0 / 9);      // 1 - 4/9 - 1/9
  EXPECT_DOUBLE_EQ(tree->computeSplitCriterion({0, 1}, {2}), 4.0 / 9);  // both sides pure
  EXPECT_DOUBLE_EQ(tree->computeSplitCriterion({0, 2}, {1}), 4.0 / 9 - 2.0 / 3 * 0.5);
  EXPECT_TRUE(std::isnan(tree->computeGiniImpurity({})));

  fixture.class_weights = {2, 1};
  EXPECT_DOUBLE_EQ(tree->computeGiniImpurity({0, 1, 2}), 1 - (2 * 4.0 / 9 + 1.0 / 9));

  const std::vector<double> no_classes;
  const std::vector<uint32_t> no_classIDs;
  TreeClassification empty(&no_classes, &no_classIDs, nullptr, &fixture.class_weights);
  EXPECT_EQ(empty.computeGiniImpurity({}), 1.0);
}

TEST(ClassTreeCriterion, OutOfBagCriterionRoutesByTheStoredSplit) {
  // Column 1 ordered 1 .. 6, column 2 unordered levels 1, 1, 2, 2, 3, 3.
  ClassData fixture({{0, 0, 1, 1, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 1, 2, 2, 3, 3}}, {2});
  auto tree = fixture.makeTree<ClassTree>();
  const std::vector<uint64_t> samples = {0, 1, 2, 3, 4, 5};
  const double node_gini = 1 - (16.0 + 4.0) / 36;

  // Mask 2 sends level 2 right: both children pure. A comparison of the
  // value with 2 would have sent levels 1 and 2 left (1/9).
  tree->split_varIDs[0] = 2;
  tree->split_values[0] = 2;
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValue(0, samples), node_gini);

  // Threshold 4.5: left {0, 0, 1, 1}, right {0, 0}.
  tree->split_varIDs[0] = 1;
  tree->split_values[0] = 4.5;
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValue(0, samples), node_gini - 4.0 / 6 * 0.5);

  // Permuted: position i keeps the class of sample i but is routed by the
  // value of sample shuffled[i]. Routing values 6, 5, 4, 3, 2, 1: positions
  // 0, 1 go right (classes 0, 0), positions 2 .. 5 left (classes 1, 1, 0, 0).
  const std::vector<uint64_t> shuffled = {5, 4, 3, 2, 1, 0};
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValuePermuted(0, samples, shuffled), node_gini - 4.0 / 6 * 0.5);
  const std::vector<uint64_t> mixing = {0, 4, 1, 5, 2, 3};
  // Routing values 1, 5, 2, 6, 3, 4: left {0, 1, 0, 0} (positions 0, 2, 4, 5),
  // right {0, 1} (positions 1, 3).
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValuePermuted(0, samples, mixing),
      node_gini - 4.0 / 6 * (1 - (9.0 + 1.0) / 16) - 2.0 / 6 * 0.5);
}

TEST(ClassTreeCriterion, ImpurityDecreaseOfASplitCountsWeightedClassesPerSide) {
  // Node 0 split into classes 0, 0, 0, 0 (left) and 1, 2 (right); weights
  // 1, 1, 5: 16/4 + (1 + 5)/2 - (16 + 1 + 5)/6.
  ClassData fixture = sixRows();
  fixture.class_weights = {1, 1, 5};
  auto splitDecrease = [](auto& tree) {
    tree.child_nodeIDs = {{1, 0, 0}, {2, 0, 0}};
    tree.start_pos = {0, 0, 4};
    tree.end_pos = {6, 4, 6};
    return tree.computeImpurityDecrease(0);
  };
  const double expected = 4 + 3 - 22.0 / 6;
  EXPECT_DOUBLE_EQ(splitDecrease(*fixture.makeTreeOnAllRows<ClassTree>()), expected);
  EXPECT_DOUBLE_EQ(splitDecrease(*fixture.makeTreeOnAllRows<ProbabilityTree>()), expected);
}

TEST(ClassTreeRandomScore, WeightedSquaredCountsPerNodeOverAllSamples) {
  ClassData fixture = sixRows();
  fixture.class_weights = {1, 1, 5};
  auto tree = fixture.makeTreeOnAllRows<ClassTree>();
  tree->random_start_pos = {0, 0, 4};
  tree->random_end_pos = {6, 4, 6};
  // Node 1: 16 / 4; node 2: (1 + 5) / 2; over 6 samples.
  EXPECT_DOUBLE_EQ(tree->evaluateRandomTree({1, 2}), 7.0 / 6);
  EXPECT_EQ(tree->evaluateRandomTree({}), 0.0);
}

TEST(ClassTreeRandomScore, MoreThan64ClassesCountOnTheHeap) {
  // 70 rows, each its own class, in two nodes of 35 samples with weights 1
  // and 2: each node scores sum(w) / 35.
  std::vector<double> responses(70);
  std::iota(responses.begin(), responses.end(), 0.0);
  ClassData fixture({responses, responses});
  for (uint64_t k = 35; k < 70; ++k) {
    fixture.class_weights[k] = 2;
  }
  auto tree = fixture.makeTreeOnAllRows<ClassTree>();
  tree->random_start_pos = {0, 35};
  tree->random_end_pos = {35, 70};
  EXPECT_DOUBLE_EQ(tree->evaluateRandomTree({0, 1}), (35.0 / 35 + 70.0 / 35) / 70);
}

// ---------------------------------------------------------------------------
// Growth

struct NodeArrays {
  std::vector<std::vector<uint64_t>> child_nodeIDs;
  std::vector<uint64_t> split_varIDs;
  std::vector<double> split_values;
};

// A classification tree grown on 20 rows with three classes and two variables.
NodeArrays growClassTree(SplitRule rule, uint32_t seed) {
  ClassData fixture({{1, 1, 2, 2, 1, 3, 3, 2, 1, 3, 2, 2, 1, 3, 1, 2, 3, 3, 1, 2},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
      {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4}});
  fixture.setup.split_rule = rule;
  fixture.setup.seed = seed;
  fixture.setup.min_node_size_root = 3;
  TreeClassification tree(&fixture.class_values, &fixture.sample_classIDs, &fixture.class_sampleIDs,
      &fixture.class_weights);
  fixture.setup.configure(tree);
  tree.grow(nullptr);
  return {tree.getChildNodeIDs(), tree.getSplitVarIDs(), tree.getSplitValues()};
}

TEST(ClassTreeGrowth, MaxstatGrowsTheSameTreeAsStandard) {
  for (uint32_t seed : {1u, 7u}) {
    const NodeArrays standard = growClassTree(SPLITRULE_STANDARD, seed);
    const NodeArrays maxstat = growClassTree(SPLITRULE_MAXSTAT, seed);
    EXPECT_EQ(standard.child_nodeIDs, maxstat.child_nodeIDs);
    EXPECT_EQ(standard.split_varIDs, maxstat.split_varIDs);
    EXPECT_EQ(standard.split_values, maxstat.split_values);
    ASSERT_GT(standard.split_values.size(), 1u);
    // Terminal nodes hold class values.
    for (uint64_t node = 0; node < standard.split_values.size(); ++node) {
      if (standard.child_nodeIDs[0][node] == 0) {
        const double value = standard.split_values[node];
        EXPECT_TRUE(value == 1 || value == 2 || value == 3) << node << ": " << value;
      }
    }
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
