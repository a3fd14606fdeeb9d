// The ranking kernels against their definitions, in every kernel version.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/kernels/bitKernels.h"
#include "tree/kernels/rankKernels.h"

namespace quillmoor {
namespace {

// rank_by_comparison(entries, size, ranks, below) on entries from a few
// values (many ties), from many, and at both ends of the unsigned range (a
// signed comparison would put 0x80000000 and above first): the ranks, the
// number of distinct entries and (with_below) the count of smaller entries,
// against sorting; nothing written beyond the size.
template <typename RankByComparison>
void expectRanksAsTheDefinition(std::mt19937_64& gen, uint64_t size, bool with_below,
    RankByComparison rank_by_comparison) {
  for (uint32_t range : {1u, 2u, 5u, 40u, 0u}) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint32_t> entries(size);
      for (auto& entry : entries) {
        const uint32_t draw = range == 0 ? static_cast<uint32_t>(gen()) : static_cast<uint32_t>(gen() % range);
        entry = trial % 2 == 0 ? draw : 0xFFFFFFFFu - draw;
      }
      std::vector<uint32_t> sorted(entries);
      std::sort(sorted.begin(), sorted.end());
      std::vector<uint32_t> distinct(sorted);
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      std::vector<uint32_t> ranks(size + 1, 99);
      std::vector<uint32_t> below(size + 1, 99);
      ASSERT_EQ(rank_by_comparison(entries.data(), size, ranks.data(), below.data()), distinct.size()) << size;
      for (uint64_t i = 0; i < size; ++i) {
        const auto rank = std::lower_bound(distinct.begin(), distinct.end(), entries[i]) - distinct.begin();
        const auto smaller = std::lower_bound(sorted.begin(), sorted.end(), entries[i]) - sorted.begin();
        ASSERT_EQ(ranks[i], rank) << size << " " << i;
        if (with_below) {
          ASSERT_EQ(below[i], smaller) << size << " " << i;
        }
      }
      ASSERT_EQ(ranks[size], 99u) << "written beyond the size";
      ASSERT_EQ(below[size], 99u) << "written beyond the size";
    }
  }
}

TEST(rankKernels, RanksByComparisonAsTheDefinition) {
  // Every length the kernels take: the kernel of every level where it
  // applies, also without `below`; the portable version, which no level
  // chooses (a small sort costs less), for every length.
  forEachKernel([&]() {
    std::mt19937_64 gen(17);
    for (uint64_t size = 0; size <= kRankByComparisonMax; ++size) {
      if (!rankByComparisonApplies(size)) {
        continue;
      }
      expectRanksAsTheDefinition(gen, size, true,
          [](const uint32_t* entries, uint64_t n, uint32_t* ranks, uint32_t* below) {
            return rankByComparison(entries, n, ranks, below);
          });
      expectRanksAsTheDefinition(gen, size, false, [](const uint32_t* entries, uint64_t n, uint32_t* ranks, uint32_t*) {
        return rankByComparison(entries, n, ranks);
      });
    }
  });
  std::mt19937_64 gen(18);
  for (uint64_t size = 0; size <= kRankByComparisonMax; ++size) {
    expectRanksAsTheDefinition(gen, size, true, portable::rankByComparison);
  }
}

TEST(rankKernels, GathersRangesAndRanksFromMarksAsTheDefinitions) {
  // Rows anywhere in a column; entries spread over many words of marks
  // (the ranks counted from the lowest entry's word on) or within one.
  forEachKernel([&]() {
    std::mt19937_64 gen(23);
    for (uint64_t size : {1, 2, 15, 16, 17, 64, 100, 1000}) {
      for (uint32_t range : {3u, 60u, 5000u}) {
        std::vector<uint32_t> column(6000);
        for (auto& entry : column) {
          entry = 7 + static_cast<uint32_t>(gen() % range);
        }
        std::vector<uint32_t> rows(size);
        for (auto& row : rows) {
          row = static_cast<uint32_t>(gen() % column.size());
        }
        std::vector<uint32_t> entries(size + 1, 99);
        gatherEntries(column.data(), rows.data(), size, entries.data());
        for (uint64_t i = 0; i < size; ++i) {
          ASSERT_EQ(entries[i], column[rows[i]]) << size << " " << i;
        }
        ASSERT_EQ(entries[size], 99u) << "written beyond the size";
        uint32_t lowest = 0;
        uint32_t highest = 0;
        entryRange(entries.data(), size, lowest, highest);
        ASSERT_EQ(lowest, *std::min_element(entries.begin(), entries.begin() + size));
        ASSERT_EQ(highest, *std::max_element(entries.begin(), entries.begin() + size));

        std::vector<uint64_t> words(6000 / 64 + 2, 0);
        for (uint64_t i = 0; i < size; ++i) {
          words[entries[i] / 64] |= uint64_t(1) << (entries[i] % 64);
        }
        std::vector<uint64_t> prefix(words.size());
        prefixCounts(words.data(), lowest / 64, highest / 64, prefix.data());
        std::vector<uint32_t> ranks(size + 1, 99);
        ranksFromMarks(words.data(), prefix.data(), lowest / 64, entries.data(), size, ranks.data());
        std::vector<uint32_t> distinct(entries.begin(), entries.begin() + size);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (uint64_t i = 0; i < size; ++i) {
          ASSERT_EQ(ranks[i], std::lower_bound(distinct.begin(), distinct.end(), entries[i]) - distinct.begin())
              << size << " " << i;
        }
        ASSERT_EQ(ranks[size], 99u) << "written beyond the size";
      }
    }
  });
}

}  // namespace
}  // namespace quillmoor
