// NodeValueRanking: every way (comparing entries, marks over the value
// index, a sort of the index entries, a sort of the values), in every kernel
// version, gives the distinct values and ranks of the definition for every
// node, NaN included; the ranks of value index entries for the large-q
// search.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataSparse.h"
#include "tree/KernelTestSupport.h"
#include "tree/TreeTestAccess.h"
#include "tree/search/NodeValueRanking.h"

namespace quillmoor {
namespace {

// The node's distinct values ascending (NaN last) and each sample's number
// of distinct values below its own (0 for NaN), as the definition reads.
void plainRanking(const Data& data, const std::vector<uint64_t>& samples, uint64_t varID, uint64_t start, uint64_t end,
    std::vector<double>& values, std::vector<uint64_t>& ranks) {
  values.clear();
  bool has_nan = false;
  for (uint64_t pos = start; pos < end; ++pos) {
    const double value = data.get(samples[pos], varID);
    if (std::isnan(value)) {
      has_nan = true;
    } else {
      values.push_back(value);
    }
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  ranks.clear();
  for (uint64_t pos = start; pos < end; ++pos) {
    const double value = data.get(samples[pos], varID);
    ranks.push_back(std::isnan(value) ? 0
                                      : static_cast<uint64_t>(
                                            std::lower_bound(values.begin(), values.end(), value) - values.begin()));
  }
  if (has_nan) {
    values.push_back(std::numeric_limits<double>::quiet_NaN());
  }
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (uint64_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
      return false;
    }
  }
  return true;
}

// The distinct values of a ranking, by rank.
std::vector<double> rankedValues(const NodeValueRanking& ranking) {
  std::vector<double> values;
  for (uint64_t r = 0; r < ranking.numValues(); ++r) {
    values.push_back(ranking.value(r));
  }
  return values;
}

TEST(NodeValueRanking, EveryWayGivesTheDistinctValuesAndRanksOfTheDefinition) {
  // Column 1: 2000 distinct values with NaN (marks for large nodes, sorted
  // index entries or compares for small ones); column 2: 12 tied values with
  // NaN (marks everywhere). Nodes from one sample to the whole sample, with
  // repeats.
  const uint64_t num_rows = 2000;
  std::mt19937_64 gen(5);
  std::vector<double> y(num_rows), many(num_rows), few(num_rows);
  for (uint64_t r = 0; r < num_rows; ++r) {
    y[r] = static_cast<double>(r % 7);
    many[r] = gen() % 50 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(r) * 0.25 - 100;
    few[r] = gen() % 30 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(gen() % 12);
  }
  std::vector<uint64_t> samples(3 * num_rows);
  for (auto& sample : samples) {
    sample = gen() % num_rows;
  }
  const std::vector<uint32_t> rows(samples.begin(), samples.end());
  forEachKernel([&]() {
    for (bool sorted : {true, false}) {
      auto data = makeData({y, many, few}, 0, {}, sorted);
      for (bool low_memory : {false, true}) {
        NodeValueRanking ranking;
        ranking.allocate(*data, low_memory);
        for (uint64_t varID : {1u, 2u}) {
          for (uint64_t size : {1u, 2u, 7u, 16u, 17u, 32u, 33u, 40u, 64u, 65u, 300u, 6000u}) {
            const uint64_t start = (gen() % (samples.size() - size + 1));
            std::vector<double> values;
            std::vector<uint64_t> ranks;
            plainRanking(*data, samples, varID, start, start + size, values, ranks);
            ranking.rank(*data, rows, varID, start, start + size, low_memory);
            SCOPED_TRACE(testing::Message() << "sorted " << sorted << " low memory " << low_memory << " var " << varID
                                            << " size " << size);
            EXPECT_TRUE(sameValues(rankedValues(ranking), values));
            EXPECT_EQ(std::vector<uint64_t>(ranking.ranks(), ranking.ranks() + size), ranks);
          }
        }
      }
    }
  });
}

TEST(NodeValueRanking, SparseColumnsRankAsTheirDenseCopy) {
  // Columns with few entries (most rows in the zero run), entries of every
  // sign, a NaN, and a column without entries; nodes of every size, with
  // repeats. The sparse matrix looks its entries up by row and ranks them
  // by its value index, as the dense copy does with its index.
  const uint64_t num_rows = 1500;
  std::mt19937_64 gen(21);
  std::vector<std::vector<double>> columns(4, std::vector<double>(num_rows, 0.0));
  std::vector<Eigen::Triplet<double>> entries;
  for (uint64_t r = 0; r < num_rows; ++r) {
    columns[0][r] = static_cast<double>(r % 5);
    entries.emplace_back(static_cast<int32_t>(r), 0, columns[0][r]);
    for (uint64_t c : {1u, 2u}) {
      if (gen() % (c == 1 ? 20 : 3) == 0) {
        double value = static_cast<double>(gen() % 40) - 20.0;
        if (c == 2 && gen() % 10 == 0) {
          value = std::numeric_limits<double>::quiet_NaN();
        }
        columns[c][r] = value;
        entries.emplace_back(static_cast<int32_t>(r), static_cast<int32_t>(c), value);
      }
    }
  }
  auto dense = makeData(columns, 0, {}, true);
  DataSparse::SparseMatrix matrix(static_cast<int32_t>(num_rows), 4);
  matrix.setFromTriplets(entries.begin(), entries.end());
  DataSparse sparse(matrix, {"y", "a", "b", "none"}, num_rows, 4);
  sparse.getNoSplitColumns().push_back(0);
  sparse.getIsOrderedVariable().assign(4, true);
  sparse.sort();

  std::vector<uint32_t> rows(2 * num_rows);
  for (auto& row : rows) {
    row = static_cast<uint32_t>(gen() % num_rows);
  }
  forEachKernel([&]() {
    NodeValueRanking from_dense;
    NodeValueRanking from_sparse;
    from_dense.allocate(*dense, false);
    from_sparse.allocate(sparse, false);
    for (uint64_t varID : {1u, 2u, 3u}) {
      for (uint64_t size : {1u, 5u, 33u, 100u, 700u, 3000u}) {
        const uint64_t start = gen() % (rows.size() - size + 1);
        SCOPED_TRACE(testing::Message() << "var " << varID << " size " << size);
        from_dense.rank(*dense, rows, varID, start, start + size, false);
        from_sparse.rank(sparse, rows, varID, start, start + size, false);
        EXPECT_TRUE(from_sparse.rankedByIndex());
        EXPECT_TRUE(sameValues(rankedValues(from_sparse), rankedValues(from_dense)));
        EXPECT_EQ(std::vector<uint32_t>(from_sparse.ranks(), from_sparse.ranks() + size),
            std::vector<uint32_t>(from_dense.ranks(), from_dense.ranks() + size));
        for (uint64_t r = 0; r < from_dense.numValues(); ++r) {
          EXPECT_EQ(from_sparse.indexEntry(r), from_dense.indexEntry(r)) << r;
        }
        from_dense.rankValueIndices(*dense, rows, varID, start, start + size);
        from_sparse.rankValueIndices(sparse, rows, varID, start, start + size);
        EXPECT_EQ(std::vector<uint32_t>(from_sparse.ranks(), from_sparse.ranks() + size),
            std::vector<uint32_t>(from_dense.ranks(), from_dense.ranks() + size));
      }
    }
  });
}

TEST(NodeValueRanking, EveryWayRanksEntriesAlike) {
  // Entries of every length to 300 (compares only up to their limit), few
  // distinct ones (ties) and many; the sort is the reference.
  forEachKernel([&]() {
    std::mt19937_64 gen(9);
    NodeValueRanking by_sort;
    NodeValueRanking other;
    by_sort.allocate(*makeData({{0, 0}, {0, 1}}, 0), false);
    // Marks for every entry drawn below (a column of 60,000 distinct
    // values), so that they span many words.
    std::vector<double> wide(60000);
    for (uint64_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<double>(i);
    }
    other.allocate(*makeData({std::vector<double>(wide.size(), 0.0), wide}, 0), false);
    for (uint64_t size = 1; size <= 300; ++size) {
      for (uint32_t range : {3u, 100u, 60000u}) {
        std::vector<uint32_t> entries(size);
        for (auto& entry : entries) {
          entry = static_cast<uint32_t>(gen() % range);
        }
        by_sort.rankEntries(entries.data(), size, NodeValueRanking::Way::SORT);
        const std::vector<uint32_t> expected(by_sort.ranks(), by_sort.ranks() + size);
        for (auto way : {NodeValueRanking::Way::COMPARE, NodeValueRanking::Way::MARKS}) {
          // The entries of the ranks found as the ranking goes, or only
          // when asked (from the marks, which then stay until the next
          // ranking).
          for (bool on_demand : {false, true}) {
            other.rankEntries(entries.data(), size, way, on_demand);
            ASSERT_EQ(other.numValues(), by_sort.numValues()) << size << " " << range;
            ASSERT_EQ(std::vector<uint32_t>(other.ranks(), other.ranks() + size), expected) << size << " " << range;
            for (uint64_t r = 0; r < by_sort.numValues(); ++r) {
              ASSERT_EQ(other.indexEntry(r), by_sort.indexEntry(r)) << size << " " << range << " " << on_demand;
            }
          }
        }
      }
    }
  });
}

TEST(NodeValueRanking, SortRanksEntriesOfEveryRangeAsTheDefinition) {
  // The radix sort against sorted distinct entries: ranges narrow and wide,
  // low and high (bytes that every entry shares, and offsets that cross a
  // byte), up to the largest 32-bit entry; lengths around the radix limit.
  std::mt19937_64 gen(23);
  NodeValueRanking ranking;
  struct Range {
    uint32_t low;
    uint32_t span;
  };
  const Range ranges[] = {{0, 2}, {0, 300}, {70000, 40}, {65500, 100}, {0, 100000}, {16777000, 600},
      {0xFFFFFF00u, 0xFF}, {0, 0xFFFFFFFFu}, {1u << 31, 1u << 31}};
  for (uint64_t size : {1u, 63u, 64u, 65u, 100u, 257u, 390u, 1000u}) {
    for (const Range& range : ranges) {
      std::vector<uint32_t> entries(size);
      for (auto& entry : entries) {
        entry = range.low + static_cast<uint32_t>(gen() % (static_cast<uint64_t>(range.span) + 1));
      }
      entries[gen() % size] = range.low;
      std::vector<uint32_t> distinct = entries;
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      ranking.rankEntries(entries.data(), size, NodeValueRanking::Way::SORT);
      SCOPED_TRACE(testing::Message() << "size " << size << " low " << range.low << " span " << range.span);
      ASSERT_EQ(ranking.numValues(), distinct.size());
      for (uint64_t i = 0; i < size; ++i) {
        ASSERT_EQ(ranking.ranks()[i],
            std::lower_bound(distinct.begin(), distinct.end(), entries[i]) - distinct.begin());
      }
      for (uint64_t r = 0; r < distinct.size(); ++r) {
        ASSERT_EQ(ranking.indexEntry(r), distinct[r]);
      }
    }
  }
}

TEST(NodeValueRanking, ValueIndicesRankWithTheirNaNOnTop) {
  // Distinct values 1, 3, 5, 9, NaN: entries 0 .. 4. The large-q search
  // keeps the NaN's rank on top; the small-q ranking puts it at 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto data = makeData({{0, 0, 0, 0, 0, 0, 0}, {5, 1, 5, 3, 9, 1, nan}}, 0);
  NodeValueRanking ranking;
  ranking.allocate(*data, false);
  const std::vector<uint32_t> samples = {4, 6, 0, 2, 0, 3};
  ranking.rankValueIndices(*data, samples, 1, 0, 6);
  EXPECT_EQ(std::vector<uint32_t>(ranking.ranks(), ranking.ranks() + 6), (std::vector<uint32_t>{2, 3, 1, 1, 1, 0}));
  EXPECT_EQ(ranking.numValues(), 4u);
  EXPECT_EQ(ranking.indexEntry(0), 1u);
  EXPECT_EQ(ranking.indexEntry(3), 4u);
  EXPECT_EQ(ranking.value(2), 9.0);
  ranking.rank(*data, samples, 1, 0, 6, false);
  EXPECT_EQ(std::vector<uint32_t>(ranking.ranks(), ranking.ranks() + 6), (std::vector<uint32_t>{2, 0, 1, 1, 1, 0}));
}

}  // namespace
}  // namespace quillmoor
