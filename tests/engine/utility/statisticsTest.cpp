/*
 * Tests the ordering, ranking, maximally selected rank statistic, p-value and counting helpers on
 * inputs small enough to work out by hand. Results that are exact in floating point are compared
 * exactly, others within a small tolerance. Many cases turn on ties, NaN or empty input, where a
 * sort or a cut between neighbours is easiest to get wrong. The maxstat tests pass an index vector
 * that puts x in ascending order, and the scores are read through the same indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "utility/statistics.h"

namespace quillmoor {
namespace {

// Entry i of the result is the position of the i-th value in sorted order: ascending, the smallest
// value 0.1 sits at position 1, so the result starts with 1.
TEST(StatisticsTest, OrderSortsPositionsByValue) {
  EXPECT_EQ(order({0.5, 0.1, 0.9}, false), (std::vector<uint64_t>{1, 0, 2}));
  EXPECT_EQ(order({0.5, 0.1, 0.9}, true), (std::vector<uint64_t>{2, 0, 1}));
  EXPECT_TRUE(order({}, false).empty());
  // NaN goes last either way and does not upset the sort.
  EXPECT_EQ(order({NAN, 2.0, 1.0, NAN, 3.0}, false).size(), 5u);
  // Comparisons with NaN are false, so a plain less-than would not be the strict weak ordering
  // std::sort requires. The descending result is therefore not the ascending one reversed: NaN
  // stays at the end.
  EXPECT_EQ(order({2.0, NAN, 1.0}, false), (std::vector<uint64_t>{2, 0, 1}));
  EXPECT_EQ(order({2.0, NAN, 1.0}, true), (std::vector<uint64_t>{0, 2, 1}));
}

// Tied values share the mean of the ranks they cover: the two 3s cover ranks 3 and 4 and get 3.5,
// and three equal values get (1 + 2 + 3) / 3 = 2.
TEST(StatisticsTest, RankAveragesTies) {
  EXPECT_EQ(rank({3, 1, 3, 2}), (std::vector<double>{3.5, 1, 3.5, 2}));
  EXPECT_EQ(rank({5, 5, 5}), (std::vector<double>{2, 2, 2}));
  // NaN equals nothing: the two NaN get ranks 3 and 4, in either order.
  std::vector<double> ranks = rank({2, NAN, 1, NAN});
  EXPECT_EQ(ranks[0], 2);
  EXPECT_EQ(ranks[2], 1);
  EXPECT_EQ(std::min(ranks[1], ranks[3]), 3);
  EXPECT_EQ(std::max(ranks[1], ranks[3]), 4);
  EXPECT_TRUE(rank({}).empty());
}

TEST(StatisticsTest, MaxstatWithoutCutKeepsSentinels) {
  // Starting from 0 shows that the call itself writes the -1. With x constant there is no boundary
  // between distinct values, hence no cut.
  double best_maxstat = 0, best_split_value = 0;
  maxstat({1, 2, 3}, {1, 1, 1}, {0, 1, 2}, best_maxstat, best_split_value, 0.1, 0.9);
  EXPECT_EQ(best_maxstat, -1);
  EXPECT_EQ(best_split_value, -1);
}

// x = 1 .. 10; a single outlying score at one end makes the outermost cut
// the best, so the bounds minsplit and maxsplit decide which cut wins.
TEST(StatisticsTest, MaxstatRespectsMinAndMaxSplit) {
  struct Case {
    bool outlier_first;
    double minprop, maxprop;
    double split_value, statistic;
  };
  const Case cases[] = {
      {true, 0.1, 0.9, 1.5, 3.0},   // 0.1 * 10 is not > 1: minsplit 0
      {true, 0.2, 0.8, 2.5, 2.0},   // minsplit 1
      {false, 0.1, 0.9, 9.5, 3.0},  // maxsplit 8
      {false, 0.1, 0.8, 8.5, 2.0},  // maxsplit 7
  };
  std::vector<double> x(10);
  std::vector<uint64_t> indices(10);
  for (uint64_t i = 0; i < 10; ++i) {
    // Filled from the back, but the outcome is x[i] = i + 1, already ascending, so the identity
    // serves as the index order.
    x[9 - i] = static_cast<double>(10 - i);
    indices[i] = i;
  }
  for (const Case& c : cases) {
    std::vector<double> scores(10, 0);
    // With the outlier first, the cut at 1.5 has S = 10, E = 1, V = 9 and T = 9 / 3 = 3; at 2.5 it
    // has E = 2, V = 16 and T = 8 / 4 = 2. T keeps falling further in, so the outermost permitted
    // cut wins. The outlier at the end mirrors this, with the sign of S - E dropped.
    scores[c.outlier_first ? 0 : 9] = 10;
    double best_maxstat, best_split_value;
    maxstat(scores, x, indices, best_maxstat, best_split_value, c.minprop, c.maxprop);
    SCOPED_TRACE(c.split_value);
    EXPECT_EQ(best_split_value, c.split_value);
    EXPECT_NEAR(best_maxstat, c.statistic, 1e-12);
  }
}

TEST(StatisticsTest, MaxstatCutsOnlyBetweenDistinctValuesInGivenOrder) {
  // x unsorted; indices order it. Ties 1,1 and 2,2 may not be cut inside.
  const std::vector<double> x = {2, 1, 3, 1, 2};
  // In this order x reads 1, 1, 2, 2, 3 and the scores 0, 5, 0, 0, 10, with mean 3.
  const std::vector<uint64_t> indices = {1, 3, 0, 4, 2};
  const std::vector<double> scores = {0, 0, 10, 5, 0};
  double best_maxstat, best_split_value;
  // Proportions 0 and 1 still permit the cut that leaves a single sample on the right.
  maxstat(scores, x, indices, best_maxstat, best_split_value, 0.0, 1.0);
  // SS = 80. Cut after 1,1: S = 5, E = 6, V = 24.
  // Cut after 2,2: S = 5, E = 12, V = 16, T = 7 / 4, the larger.
  EXPECT_EQ(best_split_value, 2.5);
  EXPECT_NEAR(best_maxstat, 1.75, 1e-12);
}

// One entry per distinct value, holding the number of samples up to and including it: two 1s, one
// 2 and two 3s give 2, 3, 5. The last entry is thus the sample count.
TEST(StatisticsTest, NumSamplesLeftOfCutpointCountsCumulatively) {
  EXPECT_EQ(numSamplesLeftOfCutpoint({3, 1, 2, 1, 3}, {1, 3, 2, 0, 4}), (std::vector<uint64_t>{2, 3, 5}));
  EXPECT_EQ(numSamplesLeftOfCutpoint({4}, {0}), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(numSamplesLeftOfCutpoint({}, {}).empty());
}

TEST(StatisticsTest, PValueApproximations) {
  EXPECT_EQ(maxstatPValueLau92(0.5, 0.1, 0.9), 1.0);
  // The normal density at 40 is of the order of exp(-800), which underflows to 0 in a double.
  EXPECT_EQ(maxstatPValueLau92(40, 0.1, 0.9), 0.0);
  // Each call uses its own proportions.
  EXPECT_NEAR(maxstatPValueLau92(2, 0.1, 0.9), 0.463872768757117, 1e-14);
  // A narrower range of cuts means less adjustment for choosing the best one, so the same
  // statistic gets a smaller p-value.
  EXPECT_NEAR(maxstatPValueLau92(2, 0.2, 0.8), 0.33252405031231247, 1e-14);
  EXPECT_NEAR(maxstatPValueLau92(3, 0.1, 0.9), 0.057843884569190325, 1e-14);

  EXPECT_NEAR(maxstatPValueLau94(2, 0.1, 0.9, 10, {3, 5, 10}), 0.12114315190134278, 1e-14);
  // With a single cutpoint there is no maximum to adjust for, and the result is the plain
  // two-sided normal p-value of 2.
  EXPECT_NEAR(maxstatPValueLau94(2, 0.1, 0.9, 10, {4}), 0.04550026389635842, 1e-14);

  EXPECT_NEAR(maxstatPValueUnadjusted(1.959963984540054), 0.05, 1e-14);
  EXPECT_DOUBLE_EQ(dstdnorm(0), 0.3989422804014327);
  EXPECT_DOUBLE_EQ(pstdnorm(0), 0.5);
  EXPECT_NEAR(pstdnorm(-1.959963984540054), 0.025, 1e-14);
}

// Going down from the largest p-value, each is multiplied by n / rank and limited by the one
// before: 0.04 * 3 / 3 = 0.04, then 0.03 * 3 / 2 = 0.045 lowered to 0.04, then 0.01 * 3 / 1 =
// 0.03. The results return in input order.
TEST(StatisticsTest, AdjustPvaluesStepsUp) {
  std::vector<double> adjusted = adjustPvalues({0.01, 0.04, 0.03});
  ASSERT_EQ(adjusted.size(), 3u);
  EXPECT_DOUBLE_EQ(adjusted[0], 0.03);
  EXPECT_DOUBLE_EQ(adjusted[1], 0.04);
  EXPECT_DOUBLE_EQ(adjusted[2], 0.04);
  // Not capped at 1.
  adjusted = adjustPvalues({0.9, 0.6});
  EXPECT_DOUBLE_EQ(adjusted[0], 0.9);
  // 0.6 * 2 / 1 = 1.2 is lowered to the 0.9 of the larger p-value.
  EXPECT_DOUBLE_EQ(adjusted[1], 0.9);
  EXPECT_EQ(adjustPvalues({0.7}), (std::vector<double>{0.7}));
}

TEST(StatisticsTest, LogrankScoresShareDivisorWithinTiedTimes) {
  // Times 1, 2, 2, 3 in shuffled order, all events.
  std::vector<double> scores = logrankScores({2, 1, 3, 2}, {1, 1, 1, 1});
  // Time 1 adds 1/4 to the running sum, the tied 2s add 1/2 each and time 3 adds 1, so the sums
  // are 0.25, 1.25 and 2.25. A score is the event flag minus the sum: 1 - 1.25 = -0.25 for both
  // 2s.
  std::vector<double> expected = {-0.25, 0.75, -1.25, -0.25};
  ASSERT_EQ(scores.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(scores[i], expected[i]) << i;
  }
  // A censored sample adds nothing to the running sum.
  scores = logrankScores({1, 2, 3}, {1, 0, 1});
  EXPECT_DOUBLE_EQ(scores[0], 1 - 1.0 / 3);
  EXPECT_DOUBLE_EQ(scores[1], -1.0 / 3);
  EXPECT_DOUBLE_EQ(scores[2], 1 - 4.0 / 3);
}

TEST(StatisticsTest, BinomialCoefficients) {
  struct Case {
    uint64_t n, k, expected;
  };
  // Choosing more than there are gives 0; in unsigned arithmetic n - k would wrap around there.
  for (Case c : {Case{5, 2, 10}, Case{10, 0, 1}, Case{6, 6, 1}, Case{10, 3, 120}, Case{2, 3, 0}}) {
    EXPECT_EQ(binomialCoeff(c.n, c.k), c.expected) << c.n << " " << c.k;
  }
}

TEST(StatisticsTest, SortAndCountBinsValuesBetweenCutpoints) {
  std::vector<uint64_t> sampleIDs = {10, 11, 12, 13, 14};
  std::vector<uint64_t> counts;
  // Values belong to sample IDs by position, not by ID: sample 11 has the value 3. Two cutpoints
  // make three bins, a value equal to a cutpoint falls into the lower bin, and samples within a
  // bin keep their order.
  sortAndCount(sampleIDs, {0.5, 3, 1, 2, 1}, {1, 2}, counts);
  EXPECT_EQ(sampleIDs, (std::vector<uint64_t>{10, 12, 14, 13, 11}));
  EXPECT_EQ(counts, (std::vector<uint64_t>{3, 1, 1}));  // (.., 1], (1, 2], (2, ..)
}

}  // namespace
}  // namespace quillmoor
