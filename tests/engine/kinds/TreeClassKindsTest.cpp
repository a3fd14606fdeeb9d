// Classification and probability trees: the class-weighted Gini searches,
// the weighted vote, terminal class frequencies, the criteria, the random-tree
// score and the class-wise bootstraps.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KindsTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

using Search = ClassTree::Search;

// x = 1 .. 6 with classes 0, 0, 0, 0, 1, 2 (responses 5, 5, 5, 5, 7, 9).
ClassData sixRows() {
  // ClassData numbers classes by first appearance in column 0, so responses 5, 7, 9 become classes
  // 0, 1, 2. Column 1 is the only predictor, which is why the searches below pass varID 1.
  return ClassData({{5, 5, 5, 5, 7, 9}, {1, 2, 3, 4, 5, 6}});
}

// ---------------------------------------------------------------------------
// Searches

TEST(ClassTreeSearch, DecreaseIsTheClassWeightedSumOfSquaredCountsPerSide) {
  // Weights 1: the cut after x = 4 gives 16/4 + (1 + 1)/2 = 5. A weight of 5
  // on class 2 moves the best cut behind x = 5: (16 + 1)/5 + 5/1 = 8.4.
  struct Case {
    // One weight per class ID. The weight multiplies the squared count of its class and leaves the
    // node size it is divided by alone.
    std::vector<double> weights;
    double value;
    double decrease;
  };
  // The losing cuts show why the best one moves: with weights 1 the cut after x = 5 gives 17/5 +
  // 1/1 = 4.4, below 5. With weight 5 on class 2 the cut after x = 4 gives 4 + (1 + 5)/2 = 7,
  // below 8.4.
  for (const Case& c : {Case{{1, 1, 1}, 4.5, 5.0}, Case{{1, 1, 5}, 5.5, 8.4}}) {
    // Both searches must find the same cut and the same decrease. The returned value is the
    // midpoint between neighbouring x values, 4.5 or 5.5, read after the search helper has settled
    // the best split.
    for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
      ClassData fixture = sixRows();
      fixture.class_weights = c.weights;
      auto tree = fixture.makeTreeOnAllRows<ClassTree>();
      // The start value has no effect, because the helper resets the decrease to -1 before it
      // searches.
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
    // Column 1 is the only candidate, so the chosen variable is fixed and the check rests on the
    // cut value: 4.5 is the best cut with weights 1, as worked out above.
    std::vector<uint64_t> candidates = {1};
    // False means that the node was split; a node that became terminal returns true.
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
  // For an unordered variable the split value is a bit mask stored in a double: bit k - 1 stands
  // for level k, and a set bit sends that level right.
  EXPECT_EQ(tree->search(Search::UNORDERED, 1, decrease), 2.0);
  EXPECT_DOUBLE_EQ(decrease, 6.0);

  // The randomised search meets the same partition, either way round.
  fixture.setup.extratrees_num_splits = 50;
  // The tree has to be made again after this change, because makeTree applies the setup through
  // configure.
  fixture.setup.split_rule = SPLITRULE_EXTRATREES;
  tree = fixture.makeTreeOnAllRows<ClassTree>();
  const double mask = tree->search(Search::EXTRATREES_UNORDERED, 1, decrease);
  // Mask 5 has the bits of levels 1 and 3 set, so it is mask 2 with left and right exchanged. The
  // decrease adds up both sides and is therefore the same, 16/4 + 4/2 = 6.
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
  // The range is half-open because a value equal to the cut goes left: a cut at exactly 3 still
  // separates the classes, while a cut at 4 would take row 3 (x = 4, class 1) to the left. Both
  // sides pure gives 9/3 + 9/3 = 6.
  EXPECT_GE(value, 3.0);
  EXPECT_LT(value, 4.0);
  EXPECT_DOUBLE_EQ(decrease, 6.0);
}

// ---------------------------------------------------------------------------
// Terminal nodes

TEST(ClassTreeVote, WeightedMajorityAndWeightZeroClasses) {
  // Responses 10 (class 0), 20 (class 1), 30 (class 2).
  struct Case {
    // Row numbers that make up node 0. A repeated row votes once per occurrence, as in a bootstrap
    // sample: {3, 3, 2} holds two votes for response 20 and one for 10.
    std::vector<uint64_t> samples;
    std::vector<double> weights;
    // The expected estimate is the response value of the winning class, not its class ID.
    double winner;
  };
  const std::vector<Case> cases = {
      {{0, 1, 3}, {1, 3, 1}, 20},     // 2 votes of weight 1 against 1 of weight 3
      {{0, 1, 2, 3}, {0, 1, 1}, 20},  // class 0 has most samples but weight 0
      {{0, 1, 2, 3}, {0, 0, 1}, 10},  // every class of the node has weight 0: plain counts
      {{3, 3, 2}, {0, 0, 1}, 20},     // the weighted class 2 is not in the node
  };
  for (const Case& c : cases) {
    ClassData fixture({{10, 10, 10, 20, 30}, {1, 2, 3, 4, 5}});
    fixture.class_weights = c.weights;
    auto tree = fixture.makeTree<ClassTree>();
    tree->setSingleNode(c.samples);
    EXPECT_EQ(tree->estimate(0), c.winner) << c.samples.size() << " samples";
  }
}

// One sample of each class with equal weights ties every vote. The draw has to depend on the seed,
// yet leave the tree's generator where it was, so that voting cannot change later random steps.
TEST(ClassTreeVote, TieIsDrawnFromACopyOfTheGenerator) {
  std::set<double> winners;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    ClassData fixture({{10, 20}, {1, 2}});
    fixture.setup.seed = seed;
    auto tree = fixture.makeTreeOnAllRows<ClassTree>();
    const std::mt19937_64 before = tree->rng;
    const double winner = tree->estimate(0);
    EXPECT_TRUE(tree->rng == before) << "the vote advanced the generator";
    // A second vote starts from the same generator state, so it must break the tie the same way.
    EXPECT_EQ(tree->estimate(0), winner) << "seed " << seed;
    winners.insert(winner);
  }
  // Over 40 seeds both classes have to win at least once; a tie rule that favoured the first or
  // the last class would leave one value in the set.
  EXPECT_EQ(winners, (std::set<double>{10, 20}));
}

TEST(ClassTreeVote, EmptyNodeIsAnError) {
  ClassData fixture({{10, 20}, {1, 2}});
  auto tree = fixture.makeTree<ClassTree>();
  // Start and end of node 0 are both 0, so the vote has no sample to count.
  tree->setSingleNode({});
  // The exception is caught by hand so that its message can be compared too. FAIL leaves the test
  // if nothing is thrown, and an exception of another type is not caught here.
  try {
    tree->estimate(0);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Error: Empty node.");
  }
}

TEST(ClassTreeTerminal, PureNodeKeepsItsResponseWithoutAVote) {
  ClassData fixture({{10, 20, 20, 20, 20}, {1, 2, 3, 4, 5}});
  fixture.class_weights = {5, 0};  // a vote would pick class 0
  // The node has four samples with different x values, so with a minimum size of 1 it is its
  // purity, not its size, that ends the splitting.
  fixture.setup.min_node_size = 1;
  auto tree = fixture.makeTree<ClassTree>();
  tree->setSingleNode({1, 2, 3, 4});
  std::vector<uint64_t> candidates = {1};
  EXPECT_TRUE(tree->splitNodeInternal(0, candidates));
  EXPECT_EQ(tree->split_values[0], 20.0);

  auto probability = fixture.makeTree<ProbabilityTree>();
  probability->setSingleNode({1, 2, 3, 4});
  EXPECT_TRUE(probability->splitNodeInternal(0, candidates));
  // Despite the name, the entries are shares rather than counts: four samples of class 1 are
  // stored as {0, 1}. The split value stays 0, since a probability tree keeps its result in this
  // vector.
  EXPECT_EQ(probability->getTerminalClassCounts()[0], (std::vector<double>{0, 1}));
  EXPECT_EQ(probability->split_values[0], 0.0);
}

TEST(ProbabilityTreeTerminal, FrequenciesAreUnweightedShares) {
  // Classes 0, 0, 2 of three; class weights play no part.
  for (const std::vector<double>& weights : {std::vector<double>{1, 1, 1}, std::vector<double>{0.1, 7, 3}}) {
    ClassData fixture({{10, 20, 30, 10}, {1, 2, 3, 4}});
    fixture.class_weights = weights;
    auto tree = fixture.makeTree<ProbabilityTree>();
    // Rows 0 and 3 have response 10 and row 2 has 30. Class 1 (response 20) is missing from the
    // node but still gets an entry, so the vector can be indexed by class ID.
    tree->setSingleNode({0, 3, 2});
    tree->addToTerminalNodes(0);
    const auto& frequencies = tree->getTerminalClassCounts()[0];
    ASSERT_EQ(frequencies.size(), 3u);
    EXPECT_DOUBLE_EQ(frequencies[0], 2.0 / 3);
    EXPECT_EQ(frequencies[1], 0.0);
    EXPECT_DOUBLE_EQ(frequencies[2], 1.0 / 3);
  }
}

// ---------------------------------------------------------------------------
// Criteria and the random-tree score

TEST(ClassTreeCriterion, GiniImpurityAndSplitCriterion) {
  ClassData fixture({{0, 0, 1}, {1, 2, 3}});
  auto tree = fixture.makeTree<ClassTree>();
  EXPECT_DOUBLE_EQ(tree->computeGiniImpurity({0, 1, 2}), 4.0 / 9);      // 1 - 4/9 - 1/9
  EXPECT_DOUBLE_EQ(tree->computeSplitCriterion({0, 1}, {2}), 4.0 / 9);  // both sides pure
  // The left side holds one sample of each class, Gini 0.5, and 2/3 of the samples; the right side
  // is pure. That leaves 4/9 - 1/3 = 1/9.
  EXPECT_DOUBLE_EQ(tree->computeSplitCriterion({0, 2}, {1}), 4.0 / 9 - 2.0 / 3 * 0.5);
  // With classes present but no samples, each share is 0/0, so the result is not a number.
  EXPECT_TRUE(std::isnan(tree->computeGiniImpurity({})));

  // The tree holds a pointer to the fixture's weights, so this change reaches the existing tree.
  // It also means that the fixture must outlive its trees.
  fixture.class_weights = {2, 1};
  EXPECT_DOUBLE_EQ(tree->computeGiniImpurity({0, 1, 2}), 1 - (2 * 4.0 / 9 + 1.0 / 9));

  const std::vector<double> no_classes;
  const std::vector<uint32_t> no_classIDs;
  TreeClassification empty(&no_classes, &no_classIDs, nullptr, &fixture.class_weights);
  // Without classes there is no share to compute and nothing to subtract, so the result stays 1
  // even for an empty sample.
  EXPECT_EQ(empty.computeGiniImpurity({}), 1.0);
}

TEST(ClassTreeCriterion, OutOfBagCriterionRoutesByTheStoredSplit) {
  // Column 1 ordered 1 .. 6, column 2 unordered levels 1, 1, 2, 2, 3, 3.
  ClassData fixture({{0, 0, 1, 1, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 1, 2, 2, 3, 3}}, {2});
  auto tree = fixture.makeTree<ClassTree>();
  // The criterion works on the samples passed in, so node 0 needs a split variable and value but
  // no sample range.
  const std::vector<uint64_t> samples = {0, 1, 2, 3, 4, 5};
  const double node_gini = 1 - (16.0 + 4.0) / 36;

  // Mask 2 sends level 2 right: both children pure. A comparison of the
  // value with 2 would have sent levels 1 and 2 left (1/9).
  tree->split_varIDs[0] = 2;
  tree->split_values[0] = 2;
  // Two pure children have impurity 0, so the decrease is the whole node impurity, 1 - 20/36 =
  // 4/9.
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValue(0, samples), node_gini);

  // Threshold 4.5: left {0, 0, 1, 1}, right {0, 0}.
  tree->split_varIDs[0] = 1;
  tree->split_values[0] = 4.5;
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValue(0, samples), node_gini - 4.0 / 6 * 0.5);

  // Permuted: position i keeps the class of sample i but is routed by the
  // value of sample shuffled[i]. Routing values 6, 5, 4, 3, 2, 1: positions
  // 0, 1 go right (classes 0, 0), positions 2 .. 5 left (classes 1, 1, 0, 0).
  const std::vector<uint64_t> shuffled = {5, 4, 3, 2, 1, 0};
  // The result, 1/9, equals the unpermuted one, so this order alone cannot show that the class and
  // the routing value come from different samples.
  EXPECT_DOUBLE_EQ(tree->computeOOBSplitCriterionValuePermuted(0, samples, shuffled),
      node_gini - 4.0 / 6 * 0.5);
  // This order tells the two apart: the expected value is 4/9 - 1/4 - 1/6 = 1/36, whereas taking
  // the class from the shuffled sample as well would merely reorder the rows and give 1/9 again.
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
  // The generic parameter lets one body serve both tree kinds, which are separate instances of the
  // Exposed template.
  auto splitDecrease = [](auto& tree) {
    // First the left children, then the right ones; 0 means no child. The half-open ranges below
    // index sampleIDs, which is in row order here, so node 1 covers rows 0 .. 3 and node 2 rows 4
    // and 5.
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
  // These ranges belong to the random tree and are separate from start_pos and end_pos of the full
  // tree. Node 0 spans all samples, but only the nodes listed in the call are scored.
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
  // Distinct responses in ascending order make the class ID equal to the row number, so the weight
  // set for class k below is the weight of row k.
  std::iota(responses.begin(), responses.end(), 0.0);
  ClassData fixture({responses, responses});
  for (uint64_t k = 35; k < 70; ++k) {
    fixture.class_weights[k] = 2;
  }
  auto tree = fixture.makeTreeOnAllRows<ClassTree>();
  tree->random_start_pos = {0, 35};
  tree->random_end_pos = {35, 70};
  // Each class has count 1 in its node, so node 0 scores 35/35 = 1 and node 1 scores 70/35 = 2,
  // giving 3/70 over all samples.
  EXPECT_DOUBLE_EQ(tree->evaluateRandomTree({0, 1}), (35.0 / 35 + 70.0 / 35) / 70);
}

// ---------------------------------------------------------------------------
// Class-wise bootstraps

// 100 rows: 60 of class 0 (rows 0 .. 59), 40 of class 1.
ClassData hundredRows() {
  std::vector<double> responses(100, 1.0);
  std::fill(responses.begin() + 60, responses.end(), 2.0);
  std::vector<double> x(100);
  std::iota(x.begin(), x.end(), 0.0);
  ClassData fixture({responses, x});
  // The tests below read inbag_counts, so the counts have to be kept.
  fixture.setup.keep_inbag_counts = true;
  return fixture;
}

// With a limit of 60 this counts the samples of class 0, because hundredRows places that class in
// rows 0 .. 59.
uint64_t countBelow(const std::vector<uint64_t>& samples, uint64_t limit) {
  return static_cast<uint64_t>(
      std::count_if(samples.begin(), samples.end(), [limit](uint64_t s) { return s < limit; }));
}

TEST(ClassWiseBootstrap, WithReplacementDrawsTheRoundedShareOfEveryClass) {
  ClassData fixture = hundredRows();
  // One fraction per class, each taken of all 100 rows and not of the class: 50 draws from the 60
  // rows of class 0 and 25 from the 40 of class 1, 75 in total.
  fixture.setup.sample_fraction = {0.5, 0.25};
  auto tree = fixture.makeTree<ClassTree>();
  tree->bootstrapClassWise();

  ASSERT_EQ(tree->sampleIDs.size(), 75u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 50u);
  const std::set<uint64_t> distinct(tree->sampleIDs.begin(), tree->sampleIDs.end());
  EXPECT_LT(distinct.size(), 75u) << "expected repeated draws";

  // Out of bag: exactly the rows never drawn, ascending.
  std::vector<uint64_t> expected_oob;
  for (uint64_t s = 0; s < 100; ++s) {
    if (std::find(tree->sampleIDs.begin(), tree->sampleIDs.end(), s) == tree->sampleIDs.end()) {
      expected_oob.push_back(s);
    }
  }
  EXPECT_EQ(tree->oob_sampleIDs, expected_oob);
  EXPECT_EQ(tree->num_samples_oob, expected_oob.size());
  ASSERT_EQ(tree->inbag_counts.size(), 100u);
  // Repeated draws count each time, so the sum is the number of draws and not the number of
  // distinct rows.
  EXPECT_EQ(std::accumulate(tree->inbag_counts.begin(), tree->inbag_counts.end(), uint64_t(0)), 75u);
}

TEST(ClassWiseBootstrap, WithoutReplacementSplitsEveryClassOnce) {
  ClassData fixture = hundredRows();
  fixture.setup.sample_fraction = {0.5, 0.25};
  auto tree = fixture.makeTree<ClassTree>();
  const std::mt19937_64 before = tree->rng;
  tree->bootstrapWithoutReplacementClassWise();

  EXPECT_TRUE(tree->rng == before) << "the bootstrap advanced the generator";
  ASSERT_EQ(tree->sampleIDs.size(), 75u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 50u);
  // The rest is 10 rows of class 0 and 15 of class 1.
  EXPECT_EQ(tree->num_samples_oob, 25u);
  std::vector<uint64_t> all(tree->sampleIDs);
  all.insert(all.end(), tree->oob_sampleIDs.begin(), tree->oob_sampleIDs.end());
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> rows(100);
  std::iota(rows.begin(), rows.end(), 0);
  // After sorting, equality with 0 .. 99 proves that each row is either in the bag or out of it,
  // none twice and none lost.
  EXPECT_EQ(all, rows);
  for (uint64_t s : tree->oob_sampleIDs) {
    EXPECT_EQ(tree->inbag_counts[s], 0u);
  }
  EXPECT_EQ(std::accumulate(tree->inbag_counts.begin(), tree->inbag_counts.end(), uint64_t(0)), 75u);
}

TEST(ClassWiseBootstrap, WithoutReplacementTakesAtMostAllSamplesOfAClass) {
  // 0.9 of 100 rows asks 90 samples of the 40 in class 1.
  ClassData fixture = hundredRows();
  // Class 0 gives 0.1 * 100 = 10 samples and class 1 is limited to its 40 rows, 50 in total.
  fixture.setup.sample_fraction = {0.1, 0.9};
  auto tree = fixture.makeTree<ClassTree>();
  tree->bootstrapWithoutReplacementClassWise();
  ASSERT_EQ(tree->sampleIDs.size(), 50u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 10u);
  // Fifty distinct rows show that the excess request was cut off and not filled with repeats.
  EXPECT_EQ(std::set<uint64_t>(tree->sampleIDs.begin(), tree->sampleIDs.end()).size(), 50u);
  EXPECT_EQ(tree->num_samples_oob, 50u);
  // All out-of-bag rows are of class 0, since class 1 is used up.
  EXPECT_EQ(countBelow(tree->oob_sampleIDs, 60), 50u);
}

// ---------------------------------------------------------------------------
// Growth

struct NodeArrays {
  // Two vectors indexed by node: [0] holds the left children, [1] the right ones.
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
  // The result owns its vectors, so it stays valid after the tree and the fixture are destroyed on
  // return.
  return {tree.getChildNodeIDs(), tree.getSplitVarIDs(), tree.getSplitValues()};
}

TEST(ClassTreeGrowth, MaxstatGrowsTheSameTreeAsStandard) {
  // Both rules run with the same seed, so any difference between the trees has to come from the
  // rule and not from the random draws.
  for (uint32_t seed : {1u, 7u}) {
    const NodeArrays standard = growClassTree(SPLITRULE_STANDARD, seed);
    const NodeArrays maxstat = growClassTree(SPLITRULE_MAXSTAT, seed);
    EXPECT_EQ(standard.child_nodeIDs, maxstat.child_nodeIDs);
    EXPECT_EQ(standard.split_varIDs, maxstat.split_varIDs);
    EXPECT_EQ(standard.split_values, maxstat.split_values);
    // More than one node is required, as two trees that never split would agree trivially.
    ASSERT_GT(standard.split_values.size(), 1u);
    // Terminal nodes hold class values.
    for (uint64_t node = 0; node < standard.split_values.size(); ++node) {
      // Node 0 is the root and nobody's child, so a child ID of 0 marks a terminal node.
      if (standard.child_nodeIDs[0][node] == 0) {
        const double value = standard.split_values[node];
        EXPECT_TRUE(value == 1 || value == 2 || value == 3) << node << ": " << value;
      }
    }
  }
}

TEST(ClassTreeGrowth, ProbabilityTreeKeepsFrequenciesAtTerminalNodesOnly) {
  ClassData fixture({{1, 1, 2, 2, 1, 3, 3, 2, 1, 3, 2, 2, 1, 3, 1, 2, 3, 3, 1, 2},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}});
  fixture.setup.mtry = 1;
  fixture.setup.min_node_size = 3;
  fixture.setup.min_node_size_root = 3;
  ProbabilityTree tree(&fixture.class_values, &fixture.sample_classIDs, &fixture.class_sampleIDs,
      &fixture.class_weights);
  fixture.setup.configure(tree);
  tree.grow(nullptr);

  const auto& frequencies = tree.getTerminalClassCounts();
  const uint64_t num_nodes = tree.getSplitValues().size();
  // There is one entry per node, inner nodes included, so the node ID indexes this vector just as
  // it does the split arrays.
  ASSERT_EQ(frequencies.size(), num_nodes);
  ASSERT_GT(num_nodes, 1u);
  for (uint64_t node = 0; node < num_nodes; ++node) {
    const bool terminal = tree.getChildNodeIDs()[0][node] == 0 && tree.getChildNodeIDs()[1][node] == 0;
    if (!terminal) {
      // An inner node keeps an empty vector rather than a row of zeros.
      EXPECT_TRUE(frequencies[node].empty()) << node;
      continue;
    }
    ASSERT_EQ(frequencies[node].size(), 3u) << node;
    // Shares such as 1/3 are rounded, so their sum may miss 1 by a few last digits.
    EXPECT_NEAR(std::accumulate(frequencies[node].begin(), frequencies[node].end(), 0.0), 1.0, 1e-12) << node;
    EXPECT_EQ(tree.getSplitValues()[node], 0.0) << node;
  }
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
