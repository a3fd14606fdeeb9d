// ValueMarks: count, rank, select and visit marked value positions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/TreeTestAccess.h"
#include "tree/search/SamplePartition.h"
#include "tree/search/ValueMarks.h"

namespace quillmoor {
namespace {

TEST(ValueMarks, CountRankSelectAndVisitTheMarkedPositions) {
  // In every kernel version; marked with the span tracked or given, from
  // word 0 on or from a later word (the counts kept from the lowest word).
  forEachKernel([&]() {
    std::mt19937_64 gen(5);
    ValueMarks marks;
    marks.resize(2000);
    for (int round = 0; round < 40; ++round) {
      // Positions on and around word boundaries, repeated, then random ones.
      const uint64_t base = round % 4 < 2 ? 0 : 300;
      std::vector<uint64_t> positions = {63, 64, 64, 127, 128, 999};
      const uint64_t extra = gen() % 40;
      for (uint64_t i = 0; i < extra; ++i) {
        positions.push_back(gen() % (round % 2 == 0 ? 1000 : 100));
      }
      for (auto& position : positions) {
        position += base;
      }
      const std::set<uint64_t> distinct(positions.begin(), positions.end());
      const std::vector<uint64_t> ascending(distinct.begin(), distinct.end());
      if (round % 3 == 0) {
        marks.markAllWithin(
            positions.size(), [&](uint64_t i) { return positions[i]; }, ascending.front(), ascending.back());
      } else {
        marks.markAll(positions.size(), [&](uint64_t i) { return positions[i]; });
      }

      ASSERT_EQ(marks.count(), ascending.size());
      EXPECT_EQ(marks.highest(), ascending.back());
      std::vector<uint64_t> visited;
      marks.forEach([&](uint64_t position) { visited.push_back(position); });
      EXPECT_EQ(visited, ascending);
      for (uint64_t r = 0; r < ascending.size(); ++r) {
        EXPECT_EQ(marks.rank(ascending[r]), r);
        EXPECT_EQ(marks.select(r), ascending[r]);
        EXPECT_EQ(marks.selectCounted(r), ascending[r]);
        if (r + 1 < ascending.size()) {
          EXPECT_EQ(marks.nextAfter(ascending[r]), ascending[r + 1]);
        }
      }
      marks.clear();
      EXPECT_EQ(marks.count(), 0u);
    }
  });
}

}  // namespace
}  // namespace quillmoor
