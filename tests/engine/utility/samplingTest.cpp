/*
 * Tests the sampling helpers for what they draw and for how far they advance the random generator.
 * Comparing two mt19937_64 objects compares their whole state, so a copy taken before a call, or
 * stepped alongside it, shows how many numbers the call used. Where the drawn set is forced by the
 * inputs, the tests loop over seeds and compare sorted results; where the order matters, they
 * rebuild the expected sequence from standard library primitives. Results are often prefilled,
 * because some routines append to the vector they are given and others replace it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "utility/sampling.h"

namespace quillmoor {
namespace {

// Takes its argument by value, so the caller's vector keeps its draw order. Used where the set of
// drawn values is certain but their order depends on the seed.
std::vector<uint64_t> sorted(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A set drops repeats, so the two sizes agree exactly when no value occurs twice.
bool distinct(const std::vector<uint64_t>& v) {
  return std::set<uint64_t>(v.begin(), v.end()).size() == v.size();
}

// The same seed gives the same draws, whatever the routine; another seed
// gives others.
TEST(SamplingTest, SameSeedGivesSameDrawSequence) {
  // One generator runs through the calls in turn, so a routine that uses a different number of
  // random numbers also changes the draws made after it.
  auto drawAll = [](uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> out;
    drawWithoutReplacementSkip(out, gen, 1000, {3, 500}, 20);  // rejection
    // Needs a vector of its own: 20 draws are not below a tenth of 50, and that branch replaces
    // its result, which would wipe the rejection draws already in out.
    std::vector<uint64_t> fisher_yates;
    drawWithoutReplacementSkip(fisher_yates, gen, 50, {0}, 20);  // partial Fisher-Yates
    out.insert(out.end(), fisher_yates.begin(), fisher_yates.end());
    // The 9 is the largest value, not the size of the range, so ten weights are needed for 0 to 9.
    drawWithoutReplacementWeighted(out, gen, 9, 5, std::vector<double>(10, 0.5));
    std::vector<uint64_t> first, second;
    shuffleAndSplit(first, second, 30, 10, gen);
    out.insert(out.end(), first.begin(), first.end());
    // The next raw output stands for the generator's final state, so a difference in the amount of
    // random numbers used shows even if the draws agree.
    out.push_back(gen());
    return out;
  };
  EXPECT_EQ(drawAll(42), drawAll(42));
  EXPECT_NE(drawAll(42), drawAll(43));
}

// The draws follow the documented primitives exactly: rejection draws x in
// [0, range - |skip| - 1] shifted past the skipped values; Fisher-Yates swaps
// position i with a uniform position in [i, n - 1].
TEST(SamplingTest, DrawsFollowDocumentedSequence) {
  const std::vector<uint64_t> skip = {2, 5};
  for (uint32_t seed : {1u, 7u, 99u}) {
    std::mt19937_64 gen(seed);
    // Copied in the same state and stepped in parallel through both halves of the loop body, so
    // the Fisher-Yates part starts where the rejection part stopped.
    std::mt19937_64 reference = gen;
    std::vector<uint64_t> result;
    drawWithoutReplacementSimple(result, gen, 200, skip, 15);

    std::vector<uint64_t> expected;
    std::vector<bool> seen(200, false);
    while (expected.size() < 15) {
      // The upper bound is 200 - 2 - 1 = 197, since two values are skipped.
      uint64_t x = std::uniform_int_distribution<uint64_t>(0, 197)(reference);
      // The skipped values must be ascending, as each shift can move x onto the next one: 4
      // becomes 5 at the 2 and then 6 at the 5. In the order 5, 2 it would end on 5, a skipped
      // value.
      for (uint64_t s : skip) {
        if (x >= s)
          ++x;
      }
      // A repeated x is dropped, but it has used up generator output, so the reference has to go
      // through the same failed attempts to stay in step.
      if (!seen[x]) {
        seen[x] = true;
        expected.push_back(x);
      }
    }
    EXPECT_EQ(result, expected);
    EXPECT_EQ(gen, reference);

    // The 15 values of the first half are still in result; this routine replaces them, so no clear
    // is needed.
    drawWithoutReplacementFisherYates(result, gen, 12, skip, 4);
    // The range 0 to 11 without 2 and 5, in ascending order. The starting order matters, because
    // the swaps act on positions.
    std::vector<uint64_t> pool = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11};
    for (uint64_t i = 0; i < 4; ++i) {
      std::swap(pool[i], pool[std::uniform_int_distribution<uint64_t>(i, pool.size() - 1)(reference)]);
    }
    pool.resize(4);
    EXPECT_EQ(result, pool);
    EXPECT_EQ(gen, reference);
  }
}

// Scaling by a power of two with ldexp adds no rounding here beyond the conversion to double, so
// the values can be compared exactly. The reference steps once per call, which also pins the use
// to one generator output.
TEST(SamplingTest, UniformUnitIsScaledGeneratorOutput) {
  std::mt19937_64 gen(5);
  std::mt19937_64 reference(5);
  for (int i = 0; i < 1000; ++i) {
    double u = drawUniformUnit(gen);
    EXPECT_EQ(u, std::ldexp(static_cast<double>(reference()), -64));
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

// Fewer than a tenth of the range: rejection, which appends; otherwise
// partial Fisher-Yates, which replaces the result.
TEST(SamplingTest, SkipDrawDispatchesOnTenthOfRange) {
  struct Case {
    uint64_t num_draws;
    bool appends;
  };
  for (Case c : {Case{9, true}, Case{10, false}}) {
    std::mt19937_64 gen(3);
    // 1000 lies outside the range of 0 to 99, so it cannot be mistaken for a draw, and its
    // survival tells appending from replacing.
    std::vector<uint64_t> result = {1000};
    drawWithoutReplacementSkip(result, gen, 100, {}, c.num_draws);
    SCOPED_TRACE(c.num_draws);
    if (c.appends) {
      ASSERT_EQ(result.size(), c.num_draws + 1);
      EXPECT_EQ(result[0], 1000u);
      // Removed so that the checks below see just the new draws; the 1000 would break the upper
      // bound.
      result.erase(result.begin());
    } else {
      ASSERT_EQ(result.size(), c.num_draws);
    }
    EXPECT_TRUE(distinct(result));
    EXPECT_LT(*std::max_element(result.begin(), result.end()), 100u);
  }
}

// Skipping 1 and 3 leaves three candidates for three draws, so the set is forced to 0, 2, 4 for
// any seed and only the order varies.
TEST(SamplingTest, SkippedValuesAreNeverDrawn) {
  for (uint32_t seed = 0; seed < 50; ++seed) {
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> result;
    drawWithoutReplacementFisherYates(result, gen, 5, {1, 3}, 3);
    EXPECT_EQ(sorted(result), (std::vector<uint64_t>{0, 2, 4}));

    // The rejection routine appends, so the previous three values have to go first.
    result.clear();
    drawWithoutReplacementSimple(result, gen, 5, {1, 3}, 3);
    EXPECT_EQ(sorted(result), (std::vector<uint64_t>{0, 2, 4}));
  }
}

// Zero draws still count as a replacement: the old 4 and 5 disappear, yet no random number is
// used.
TEST(SamplingTest, FisherYatesWithoutDrawsIsEmptyAndKeepsGenerator) {
  std::mt19937_64 gen(11);
  const std::mt19937_64 before = gen;
  std::vector<uint64_t> result = {4, 5};
  drawWithoutReplacementFisherYates(result, gen, 10, {}, 0);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(gen, before);
}

// Three candidates remain of five, one fewer than requested. Rejection sampling without this check
// would search forever for a fourth distinct value.
TEST(SamplingTest, TooManyPlainDrawsAreRejected) {
  std::mt19937_64 gen(1);
  std::vector<uint64_t> result;
  EXPECT_THROW(drawWithoutReplacementSimple(result, gen, 5, {1, 3}, 4), std::runtime_error);
  EXPECT_THROW(drawWithoutReplacementFisherYates(result, gen, 5, {1, 3}, 4), std::runtime_error);
}

// Two positive weights and two draws force both positions to be taken. The range overload returns
// the positions themselves; the list overload returns the candidates at those positions, here 11
// and 13, and appends them after the 99.
TEST(SamplingTest, WeightedDrawNeverPicksZeroWeights) {
  const std::vector<double> weights = {0, 1, 0, 3};
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> by_range;
    drawWithoutReplacementWeighted(by_range, gen, 3, 2, weights);
    EXPECT_EQ(sorted(by_range), (std::vector<uint64_t>{1, 3}));

    std::vector<uint64_t> by_list = {99};
    drawWithoutReplacementWeighted(by_list, gen, std::vector<uint64_t>{10, 11, 12, 13}, 2, weights);
    ASSERT_EQ(by_list.size(), 3u);
    EXPECT_EQ(by_list[0], 99u);
    EXPECT_EQ(sorted({by_list[1], by_list[2]}), (std::vector<uint64_t>{11, 13}));
  }
}

// Position 1 carries three quarters of the weight.
TEST(SamplingTest, WeightedDrawFollowsWeights) {
  std::mt19937_64 gen(2024);
  int hits = 0;
  const int trials = 4000;
  for (int i = 0; i < trials; ++i) {
    std::vector<uint64_t> result;
    drawWithoutReplacementWeighted(result, gen, 1, 1, {1.0, 3.0});
    // The comparison adds 1 for a hit and 0 otherwise. With 4000 trials the standard error is
    // about 0.007, so the tolerance of 0.03 is more than four of them.
    hits += result[0] == 1;
  }
  EXPECT_NEAR(static_cast<double>(hits) / trials, 0.75, 0.03);
}

// A sole candidate leaves nothing to choose, so the generator must stay where it was. The weight
// of 0.3 also shows that weights need not sum to 1.
TEST(SamplingTest, WeightedDrawWithOneWeightTakesPositionZeroWithoutDrawing) {
  std::mt19937_64 gen(8);
  const std::mt19937_64 before = gen;
  std::vector<uint64_t> result;
  drawWithoutReplacementWeighted(result, gen, std::vector<uint64_t>{42}, 1, {0.3});
  EXPECT_EQ(result, (std::vector<uint64_t>{42}));
  EXPECT_EQ(gen, before);
}

// These inputs would make the rejection loop run forever or read past the
// candidates.
TEST(SamplingTest, WeightedDrawRejectsUnsatisfiableRequests) {
  std::mt19937_64 gen(1);
  std::vector<uint64_t> result;
  // Three draws, but just two positions have a positive weight; the next call has none at all.
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, 3, 3, {0, 1, 0, 3}), std::runtime_error);
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, 3, 1, {0, 0, 0, 0}), std::runtime_error);
  // More draws than candidates, then a weight count that does not match the candidates, then a
  // negative and a NaN weight.
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, std::vector<uint64_t>{5}, 2, {1.0}), std::runtime_error);
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, std::vector<uint64_t>{5, 6}, 1, {1.0, 1.0, 1.0}),
      std::runtime_error);
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, 2, 1, {1.0, -1.0, 1.0}), std::runtime_error);
  EXPECT_THROW(drawWithoutReplacementWeighted(result, gen, 2, 1, {1.0, NAN, 1.0}), std::runtime_error);
  // The requests are checked before anything is appended, so a throwing call leaves the result as
  // it was.
  EXPECT_TRUE(result.empty());
}

TEST(SamplingTest, ShuffleAndSplitPartitionsAPermutationAndKeepsGenerator) {
  std::mt19937_64 gen(17);
  const std::mt19937_64 before = gen;
  // One vector starts too long and the other too short, so both have to be resized to 3 and 2.
  std::vector<uint64_t> first = {9, 9, 9, 9, 9, 9, 9};
  std::vector<uint64_t> second = {9};
  shuffleAndSplit(first, second, 5, 3, gen);
  EXPECT_EQ(gen, before);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 2u);

  // `second` continues the permutation that `first` starts.
  std::vector<uint64_t> permutation(5);
  std::iota(permutation.begin(), permutation.end(), 0);
  // The expected order comes from std::shuffle itself, as the standard leaves its use of the
  // generator to the library. It runs on a copy, because gen must keep its state for the second
  // split below.
  std::mt19937_64 copy = gen;
  std::shuffle(permutation.begin(), permutation.end(), copy);
  std::vector<uint64_t> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, permutation);

  std::vector<uint64_t> again_first, again_second;
  // As the caller's generator does not advance, the same call repeats the same split. A caller
  // that wants a different one must advance or reseed it.
  shuffleAndSplit(again_first, again_second, 5, 3, gen);
  EXPECT_EQ(again_first, first);
  EXPECT_EQ(again_second, second);
}

TEST(SamplingTest, ShuffleAndSplitAppendTranslatesAndAppends) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    std::mt19937_64 gen(seed);
    const std::mt19937_64 before = gen;
    std::vector<uint64_t> first = {7};
    std::vector<uint64_t> second;
    // Shuffled positions 0 to 2 are translated through the list 10, 20, 30. One value goes behind
    // the 7 and the other two go to second.
    shuffleAndSplitAppend(first, second, 3, 1, {10, 20, 30}, gen);
    EXPECT_EQ(gen, before);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], 7u);
    EXPECT_EQ(sorted({first[1], second[0], second[1]}), (std::vector<uint64_t>{10, 20, 30}));
  }
}

// 2.0 and 3.0 share the highest count of 5, so either may win, but 1.0 with its 3 may not.
TEST(SamplingTest, MostFrequentValueBreaksTiesAtRandom) {
  const std::unordered_map<double, uint64_t> counts = {{1.0, 3}, {2.0, 5}, {3.0, 5}};
  std::set<double> winners;
  for (uint32_t seed = 0; seed < 100; ++seed) {
    std::mt19937_64 gen(seed);
    double winner = mostFrequentValue(counts, gen);
    EXPECT_TRUE(winner == 2.0 || winner == 3.0) << winner;
    EXPECT_EQ(mostFrequentValue(counts, gen), winner);  // the generator was a copy
    winners.insert(winner);
  }
  // Over 100 seeds both tied values must turn up, which a rule such as taking the first maximum
  // would fail.
  EXPECT_EQ(winners.size(), 2u);
}

// Without a tie the seed has no influence. An empty map gives NaN, which has to be tested with
// isnan because it compares unequal even to itself.
TEST(SamplingTest, MostFrequentValueOfSingleEntryOrEmptyMap) {
  std::mt19937_64 gen(0);
  EXPECT_EQ(mostFrequentValue({{1.0, 3}}, gen), 1.0);
  EXPECT_EQ(mostFrequentValue({{4.0, 1}, {1.0, 3}, {2.0, 2}}, gen), 1.0);
  EXPECT_TRUE(std::isnan(mostFrequentValue({}, gen)));
}

}  // namespace
}  // namespace quillmoor
