// The base's part of the split searches: the choice between the small-q and
// the large-q search, and the best split whose value is read once the
// search is over.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "tree/search/BestSplit.h"
#include "tree/search/TreeSplitSearch.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

TEST_F(NodeTest, QOfExactlyTwoPercentSelectsTheLargeQSearch) {
  // Column 1 holds 0 .. K-2 and a NaN. A node of the rows with 0 and with the
  // NaN: the large-q search walks the value index, where the NaN is the last
  // value and goes right, so it splits at 0; the small-q search counts a
  // sample right only when its value lies above a split point, which NaN
  // never does, so it finds no split and the node stays terminal.
  for (uint64_t num_unique : {100u, 101u}) {
    std::vector<double> y(num_unique), x(num_unique);
    for (uint64_t i = 0; i < num_unique; ++i) {
      y[i] = static_cast<double>(i);
      x[i] = i + 1 < num_unique ? static_cast<double>(i) : std::numeric_limits<double>::quiet_NaN();
    }
    build({y, x});
    TreeRegression& t = tree({0, num_unique - 1});  // q = 2 / K
    const bool large_q = num_unique == 100;
    EXPECT_EQ(A::splitNodeInternal(t, 0, {1}), !large_q) << "K = " << num_unique;
    if (large_q) {
      EXPECT_EQ(A::splitValue(t, 0), 0.0);
    }
  }
}

// Distinct values of variable 1 by value index entry; variable 0 has other
// values, so that a settle reading the wrong variable shows.
struct UniqueValues {
  std::vector<std::vector<double>> values{{-5.0, -6.0, -7.0, -8.0}, {-0.0, 1.0, std::nextafter(1.0, 2.0), 4.0}};
  double getUniqueValue(uint64_t col, uint64_t index) const { return values[col][index]; }
};

TEST(LargeQMinSize, IsWhereTheSamplesPerValueRuleTurns) {
  // The threshold replaces the division per candidate: it must sit exactly
  // where the rounded quotient reaches the limit, including the counts where
  // 0.02 * q lands on or next to an integer (multiples of 50 and their
  // neighbours) and counts far beyond a column of 32-bit entries.
  std::vector<uint64_t> counts;
  for (uint64_t q = 0; q <= 20000; ++q) {
    counts.push_back(q);
  }
  for (uint64_t q : {uint64_t(1) << 32, (uint64_t(1) << 32) + 1, uint64_t(4999999950), uint64_t(123456789012345),
           (uint64_t(1) << 53) + 50}) {
    counts.push_back(q);
  }
  for (uint64_t q : counts) {
    const uint64_t size = largeQMinSize(q);
    EXPECT_FALSE(fewSamplesPerValue(size, q)) << q;
    if (size > 0) {
      EXPECT_TRUE(fewSamplesPerValue(size - 1, q)) << q;
    }
  }
  EXPECT_EQ(largeQMinSize(100), 2u);
  EXPECT_EQ(largeQMinSize(101), 3u);
}

TEST(BestSplitSettle, TheLastTakenSplitDecidesTheValue) {
  const UniqueValues data;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool entries_last;  // the last improvement came by takeEntries
    uint64_t lower;     // its entries
    uint64_t upper;
    double value;  // split value after settle
    uint64_t left_entry;
  };
  const Case cases[] = {
      {"midpoint of -0 and 1", true, 0, 1, 0.5, 0},
      {"midpoint of 1 and 4, not of neighbouring entries", true, 1, 3, 2.5, 1},
      {"adjacent doubles: the lower value", true, 1, 2, 1.0, 1},
      {"take after takeEntries keeps its own value", false, 0, 3, 7.25, 9},
  };
  for (const Case& c : cases) {
    double value = nan;
    uint64_t varID = 0;
    double decrease = kNoDecrease;
    BestSplit best(value, varID, decrease);
    best.take(1.0, -1.0, 0, 3);
    best.takeEntries(2.0, 1, c.lower, c.upper, c.lower);
    if (!c.entries_last) {
      best.take(3.0, 7.25, 0, 9);
    }
    best.settle(data);
    EXPECT_EQ(value, c.value) << c.what;
    EXPECT_EQ(best.left_entry, c.left_entry) << c.what;
    EXPECT_EQ(varID, c.entries_last ? 1u : 0u) << c.what;
    // A second settle leaves everything as it is.
    value = 42.0;
    best.settle(data);
    EXPECT_EQ(value, 42.0) << c.what;
  }
}

TEST(BestSplitSettle, EntriesOfASideThatIsNotLeftStayApart) {
  // The large-q search may take a split without a partition entry (no value
  // index column): the value still comes from the entries.
  const UniqueValues data;
  double value = 0;
  uint64_t varID = 0;
  double decrease = kNoDecrease;
  BestSplit best(value, varID, decrease);
  best.takeEntries(1.0, 1, 0, 3, kNoIndexEntry);
  best.settle(data);
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(best.left_entry, kNoIndexEntry);
}

}  // namespace
}  // namespace quillmoor
