// The regression kind's split searches: small-q and large-q, unordered,
// extratrees, maxstat, and the filtered small-q search bit for bit against
// the plain one.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "tree/search/SamplePartition.h"
#include "tree/search/ValueMarks.h"
#include "tree/search/splitValues.h"
#include "utility/sampling.h"
#include "utility/statistics.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

using Search = TreeTestAccess::Search;

// Data of a response and one variable, and a regression tree whose node 0
// holds given samples.
struct NodeData : RegressionNodeFixture {
  NodeData(const std::vector<double>& y, const std::vector<double>& x) { build({y, x}); }
};

// The small-q search as its definition reads: per split point, the right
// sum adds the responses above it in sample order; the first largest
// decrease wins.
struct PlainSearch {
  double value = 0;
  double decrease = -1;
};

// `size` rows drawn with repeats from 0 .. num_rows-1.
std::vector<uint64_t> drawSamples(std::mt19937_64& gen, uint64_t size, uint64_t num_rows) {
  std::vector<uint64_t> samples;
  for (uint64_t i = 0; i < size; ++i) {
    samples.push_back(gen() % num_rows);
  }
  return samples;
}

// The split value a search finds for variable 1 over a node of the samples.
double searchNode(NodeData& node, const std::vector<uint64_t>& samples, Search search, double& best_decrease) {
  uint64_t best_varID = 0;
  return A::searchValue(node.tree(samples), search, 1, best_varID, best_decrease);
}

PlainSearch plainSmallQSearch(const Data& data, const std::vector<uint64_t>& samples, uint64_t varID) {
  std::vector<double> values;
  for (uint64_t s : samples) {
    values.push_back(data.get(s, varID));
  }
  std::vector<double> candidates = values;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  double node_sum = 0;
  for (uint64_t s : samples) {
    node_sum += data.get(s, 0);
  }
  const uint64_t n = samples.size();
  PlainSearch best;
  for (uint64_t j = 0; j + 1 < candidates.size(); ++j) {
    double sum_right = 0;
    uint64_t n_right = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (values[i] > candidates[j]) {
        sum_right += data.get(samples[i], 0);
        ++n_right;
      }
    }
    const double sum_left = node_sum - sum_right;
    const double decrease =
        sum_left * sum_left / static_cast<double>(n - n_right) + sum_right * sum_right / static_cast<double>(n_right);
    if (decrease > best.decrease) {
      best.decrease = decrease;
      double midpoint = (candidates[j] + candidates[j + 1]) / 2;
      best.value = midpoint < candidates[j + 1] ? midpoint : candidates[j];
    }
  }
  return best;
}

TEST(FilteredSearch, ChoosesTheSplitOfThePlainSmallQSearchBitForBit) {
  // Responses whose sums round differently by order: huge and tiny
  // magnitudes, cancellations, and exact ties between split points.
  enum class Responses { SMOOTH, HUGE_AND_TINY, MIRRORED_TIES, CONSTANT_BLOCKS };
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> unit(0, 1);
  for (Responses kind :
      {Responses::SMOOTH, Responses::HUGE_AND_TINY, Responses::MIRRORED_TIES, Responses::CONSTANT_BLOCKS}) {
    for (uint64_t num_rows : {60, 150, 400}) {
      std::vector<double> y(num_rows), x(num_rows);
      for (uint64_t r = 0; r < num_rows; ++r) {
        x[r] = static_cast<double>(r % (num_rows / 2 + 1));
        switch (kind) {
          case Responses::SMOOTH:
            y[r] = x[r] * 0.1 + unit(gen);
            break;
          case Responses::HUGE_AND_TINY:
            y[r] = (gen() % 3 == 0 ? 1e17 : 1e-3) * (gen() % 2 == 0 ? 1 : -1) + unit(gen);
            break;
          case Responses::MIRRORED_TIES:
            y[r] = std::fabs(x[r] - static_cast<double>(num_rows / 4)) < 1e-9 ? 0 : (x[r] < num_rows / 4.0 ? 1 : -1);
            break;
          case Responses::CONSTANT_BLOCKS:
            y[r] = static_cast<double>(static_cast<uint64_t>(x[r]) / 10 % 2) * 0.1;
            break;
        }
      }
      NodeData node(y, x);
      // Bootstrap-like samples with repeats, in random order.
      const std::vector<uint64_t> samples = drawSamples(gen, num_rows, num_rows);
      const PlainSearch expected = plainSmallQSearch(*node.data, samples, 1);
      double best_decrease = -1;
      const double value = searchNode(node, samples, Search::SMALL_Q, best_decrease);
      SCOPED_TRACE(testing::Message() << "responses " << static_cast<int>(kind) << " rows " << num_rows);
      EXPECT_EQ(value, expected.value);
      EXPECT_EQ(best_decrease, expected.decrease);
    }
  }
}

// The large-q search as a walk reads: the node's distinct values in the
// order of the value index (a NaN last), each value's responses summed in
// sample order, the left side growing by one value at a time; it stops at
// the data's last distinct value or when no sample is left right. The first
// largest decrease wins.
PlainSearch plainLargeQSearch(const Data& data, const std::vector<uint64_t>& samples, uint64_t varID) {
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  std::vector<double> sums(num_unique, 0.0);
  std::vector<uint64_t> counts(num_unique, 0);
  double node_sum = 0;
  for (uint64_t s : samples) {
    const uint64_t entry = data.getValueIndex(s, varID);
    sums[entry] += data.get(s, 0);
    ++counts[entry];
    node_sum += data.get(s, 0);
  }
  std::vector<uint64_t> entries;
  for (uint64_t e = 0; e < num_unique; ++e) {
    if (counts[e] != 0) {
      entries.push_back(e);
    }
  }
  const uint64_t n = samples.size();
  PlainSearch best;
  double sum_left = 0;
  uint64_t n_left = 0;
  for (uint64_t r = 0; r + 1 < entries.size() && entries[r] < num_unique - 1; ++r) {
    sum_left += sums[entries[r]];
    n_left += counts[entries[r]];
    const double sum_right = node_sum - sum_left;
    const double decrease =
        sum_left * sum_left / static_cast<double>(n_left) + sum_right * sum_right / static_cast<double>(n - n_left);
    if (decrease > best.decrease) {
      best.decrease = decrease;
      best.value =
          midpointSplitValue(data.getUniqueValue(varID, entries[r]), data.getUniqueValue(varID, entries[r + 1]));
    }
  }
  return best;
}

TEST(LargeQSearch, ChoosesTheSplitOfThePlainWalkBitForBit) {
  // Nodes of 1 .. 300 samples with repeats; columns with few and many
  // distinct values, +-0 and NaN; responses with cancellations, +-0 and
  // huge and tiny magnitudes, so that the order of additions shows.
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (uint64_t size = 1; size <= 300; size += (size < 40 ? 1 : 13)) {
    for (int kind = 0; kind < 4; ++kind) {
      const uint64_t num_rows = 40 + gen() % 200;
      std::vector<double> y(num_rows), x(num_rows);
      const uint64_t num_levels = kind == 0 ? 3 : (kind == 1 ? 20 : num_rows);
      for (uint64_t r = 0; r < num_rows; ++r) {
        const uint64_t level = gen() % num_levels;
        x[r] = level == 0 ? (gen() % 2 == 0 ? -0.0 : 0.0) : static_cast<double>(level) * 0.1;
        if (kind == 3 && gen() % 7 == 0) {
          x[r] = kNaN;
        }
        switch (gen() % 4) {
          case 0:
            y[r] = unit(gen);
            break;
          case 1:
            y[r] = (gen() % 2 == 0 ? 1e17 : -1e17) + unit(gen);
            break;
          case 2:
            y[r] = gen() % 2 == 0 ? -0.0 : 0.0;
            break;
          default:
            y[r] = 0.1 * static_cast<double>(gen() % 4);
            break;
        }
      }
      NodeData node(y, x);
      const std::vector<uint64_t> samples = drawSamples(gen, size, num_rows);
      const PlainSearch expected = plainLargeQSearch(*node.data, samples, 1);
      double best_decrease = -1;
      const double value = searchNode(node, samples, Search::LARGE_Q, best_decrease);
      SCOPED_TRACE(testing::Message() << "size " << size << " kind " << kind);
      EXPECT_EQ(best_decrease, expected.decrease);
      if (expected.decrease > -1) {
        EXPECT_EQ(std::signbit(value), std::signbit(expected.value));
        EXPECT_TRUE(value == expected.value || (std::isnan(value) && std::isnan(expected.value)));
      }
    }
  }
}

TEST(FilteredSearch, BreaksNearTiesAsThePlainSearchDoes) {
  // Responses of a few inexact decimals in patterns that make the decreases
  // of several split points equal up to rounding: which one wins depends on
  // the summation order, and must be the plain search's choice.
  std::mt19937_64 gen(29);
  const double levels[] = {0.1, 0.2, 0.3, 0.7};
  for (int trial = 0; trial < 3000; ++trial) {
    const uint64_t num_values = 26 + gen() % 20;
    const uint64_t num_rows = 2 * num_values;
    std::vector<double> y(num_rows), x(num_rows);
    for (uint64_t r = 0; r < num_values; ++r) {
      // Each value twice, the second copy mirrored: many symmetric splits.
      x[r] = static_cast<double>(r);
      x[num_rows - 1 - r] = static_cast<double>(r);
      y[r] = levels[gen() % 4];
      y[num_rows - 1 - r] = y[r];
    }
    NodeData node(y, x);
    std::vector<uint64_t> samples(num_rows);
    for (uint64_t i = 0; i < num_rows; ++i) {
      samples[i] = i;
    }
    std::shuffle(samples.begin(), samples.end(), gen);
    const PlainSearch expected = plainSmallQSearch(*node.data, samples, 1);
    TreeRegression& t = node.tree(samples);
    uint64_t best_varID = 0;
    double best_decrease = -1;
    const double value = A::searchValue(t, Search::SMALL_Q, 1, best_varID, best_decrease);
    ASSERT_EQ(value, expected.value) << "trial " << trial;
    ASSERT_EQ(best_decrease, expected.decrease) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quillmoor

namespace quillmoor {
namespace {

using A = TreeTestAccess;

using Search = TreeTestAccess::Search;

// ---------------------------------------------------------------------------
// Ordered searches

TEST_F(NodeTest, SmallAndLargeQAgreeAndPreferTheLowerOfEqualSplits) {
  // Splits after 1 and after 3 both give 4/3; the one after 1 is met first.
  build({{0, 1, 1, 0}, {1, 2, 3, 4}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    double value = A::searchValue(treeOnAllRows(), search, 1, varID, decrease);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(varID, 1u);
    EXPECT_DOUBLE_EQ(decrease, 4.0 / 3);
  }
}

TEST_F(NodeTest, LargeQSkipsValuesAbsentFromTheNode) {
  // Data-wide values 1 .. 6; the node holds 1, 4 and 6 only.
  build({{0, 5, 5, 9, 5, 9}, {1, 2, 3, 4, 5, 6}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    EXPECT_EQ(A::searchValue(tree({0, 3, 5}), search, 1, varID, decrease), 2.5);
  }
}

TEST_F(NodeTest, EarlierCandidateWinsOnEqualDecrease) {
  build({{0, 0, 5, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}});
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {2, 1}));
  EXPECT_EQ(A::splitVarID(*current, 0), 2u);
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1, 2}));
  EXPECT_EQ(A::splitVarID(*current, 0), 1u);
  EXPECT_EQ(A::splitValue(*current, 0), 2.5);
}

TEST_F(NodeTest, MidpointRoundingToTheUpperValueFallsBackToTheLower) {
  const double lower = std::nextafter(1.0, 2.0);
  const double upper = std::nextafter(lower, 2.0);
  ASSERT_EQ((lower + upper) / 2, upper);
  build({{0, 1}, {lower, upper}});
  for (Search search : {Search::SMALL_Q, Search::LARGE_Q}) {
    uint64_t varID;
    double decrease;
    double value = A::searchValue(treeOnAllRows(), search, 1, varID, decrease);
    EXPECT_EQ(value, lower);
    EXPECT_FALSE(goesRight(lower, value, true));
    EXPECT_TRUE(goesRight(upper, value, true));
  }
}

// ---------------------------------------------------------------------------
// Unordered searches

TEST_F(NodeTest, UnorderedSearchMeetsEveryPartitionOnce) {
  // Levels 2, 3 and 5; the candidates send {2}, {3} and {2, 3} right.
  struct Case {
    std::vector<double> y;
    double mask;
  };
  const Case cases[] = {
      {{10, 0, 0}, 2},  // level 2: bit 1
      {{0, 10, 0}, 4},  // level 3: bit 2
      {{0, 0, 10}, 6},  // level 5 stays left; 2 and 3 go right
  };
  for (const Case& c : cases) {
    build({c.y, {2, 3, 5}}, {1});
    uint64_t varID;
    double decrease;
    EXPECT_EQ(A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease), c.mask);
    EXPECT_DOUBLE_EQ(decrease, 100);
  }
  // Two levels: one candidate, the lower level right.
  build({{0, 1, 1}, {4, 7, 7}}, {1});
  uint64_t varID;
  double decrease;
  EXPECT_EQ(A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease), 8);
}

TEST_F(NodeTest, UnorderedSearchSkipsMasksADoubleCannotHold) {
  // Levels 1, 60, 61: the best partition sends {1, 60} right, bits 0 and
  // 59, which a double cannot hold; the best exact mask is {1}.
  build({{10, 10, 0}, {1, 60, 61}}, {1});
  uint64_t varID;
  double decrease;
  double mask = A::searchValue(treeOnAllRows(), Search::UNORDERED, 1, varID, decrease);
  EXPECT_EQ(mask, 1);
  EXPECT_DOUBLE_EQ(decrease, 150);
}

// ---------------------------------------------------------------------------
// Randomised searches

TEST_F(NodeTest, ExtraTreesSplitsAtTheDrawnCandidate) {
  build({{0, 1, 2, 3, 4}, {10, 12, 14, 16, 20}, {3, 3, 3, 3, 3}});
  setup.split_rule = SPLITRULE_EXTRATREES;
  setup.extratrees_num_splits = 1;
  TreeRegression& t = treeOnAllRows();
  std::mt19937_64 expected_rng = A::rng(t);
  const double expected = drawUniformUnit(expected_rng) * (20 - 10) + 10;
  EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
  EXPECT_EQ(A::splitValue(t, 0), expected);
  EXPECT_EQ(A::rng(t), expected_rng);

  // A constant variable draws nothing.
  TreeRegression& constant = treeOnAllRows();
  std::mt19937_64 before = A::rng(constant);
  EXPECT_TRUE(A::splitNodeInternal(constant, 0, {2}));
  EXPECT_EQ(A::rng(constant), before);
}

TEST_F(NodeTest, ExtraTreesUnorderedDrawsSubsetsOfTheLevelCodes) {
  // Levels 2 and 5 (codes 1, 3 and 4 never occur): the only subsets are {2}
  // and {5}, masks 2 and 16, whatever the positions of the levels.
  build({{0, 0, 10, 10}, {2, 2, 5, 5}}, {1});
  setup.split_rule = SPLITRULE_EXTRATREES;
  setup.extratrees_num_splits = 1;
  std::set<double> masks;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    setup.seed = seed;
    TreeRegression& t = treeOnAllRows();
    EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
    masks.insert(A::splitValue(t, 0));
  }
  EXPECT_EQ(masks, (std::set<double>{2, 16}));
}

// ---------------------------------------------------------------------------
// Maximally selected rank statistics

class MaxstatTest : public NodeTest {
 protected:
  void SetUp() override {
    std::vector<double> y, x;
    for (int i = 0; i < 20; ++i) {
      x.push_back(i);
      y.push_back(i < 10 ? i % 4 : 3 + i % 5);
    }
    build({y, x});
    setup.split_rule = SPLITRULE_MAXSTAT;

    // The p-value of the only candidate, computed as the search does.
    std::vector<double> ranks = rank(y);
    std::vector<uint64_t> indices = order(x, false);
    double statistic;
    maxstat(ranks, x, indices, statistic, split_value, 0.1, 0.9);
    p_value = std::min(maxstatPValueLau92(statistic, 0.1, 0.9),
        maxstatPValueLau94(statistic, 0.1, 0.9, 20, numSamplesLeftOfCutpoint(x, indices)));
  }

  double p_value = 0;
  double split_value = 0;
};

TEST_F(MaxstatTest, AdjustedPValueEqualToAlphaStillSplits) {
  ASSERT_GT(p_value, 0);
  ASSERT_LT(p_value, 1);
  setup.maxstat_alpha = p_value;
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
  EXPECT_EQ(A::splitValue(*current, 0), split_value);

  setup.maxstat_alpha = std::nextafter(p_value, 0.0);
  EXPECT_TRUE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
}

TEST_F(NodeTest, MaxstatOnAnUnorderedVariableStoresTheMaskOfItsCut) {
  // Codes 1 .. 4 with the response rising with the code: the cut lies
  // between two codes and the levels above it go right.
  std::vector<double> y, x;
  for (int i = 0; i < 40; ++i) {
    x.push_back(1 + i / 10);
    y.push_back(i / 10 >= 2 ? 100 + i : i);
  }
  build({y, x}, {1});
  setup.split_rule = SPLITRULE_MAXSTAT;
  setup.maxstat_alpha = 1;
  EXPECT_FALSE(A::splitNodeInternal(treeOnAllRows(), 0, {1}));
  EXPECT_EQ(A::splitValue(*current, 0), 12);  // codes 3 and 4: bits 2 and 3
}

}  // namespace
}  // namespace quillmoor
