// NodeValueRanking: its three ways (marks over the value index, a sort of
// the index entries, a sort of the values) give the same distinct values and
// ranks for every node, NaN included; the value indices it collects for the
// large-q search.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "NodeValueRanking.h"
#include "TreeTestAccess.h"

namespace quillmoor {
namespace {

// The node's distinct values ascending (NaN last) and each sample's number
// of distinct values below its own (0 for NaN), as the definition reads.
void plainRanking(const Data& data, const std::vector<uint64_t>& samples, uint64_t varID, uint64_t start,
    uint64_t end, std::vector<double>& values, std::vector<uint64_t>& ranks) {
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
                                      : static_cast<uint64_t>(std::lower_bound(values.begin(), values.end(), value)
                                            - values.begin()));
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

TEST(NodeValueRanking, EveryWayGivesTheDistinctValuesAndRanksOfTheDefinition) {
  // Column 1: 2000 distinct values with NaN (marks for large nodes, sorted
  // index entries for small ones); column 2: 12 tied values with NaN (marks
  // everywhere). Nodes from one sample to the whole sample, with repeats.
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
  for (bool sorted : {true, false}) {
    auto data = makeData({y, many, few}, 0, {}, sorted);
    for (bool low_memory : {false, true}) {
      NodeValueRanking ranking;
      ranking.allocate(*data, low_memory);
      for (uint64_t varID : {1u, 2u}) {
        for (uint64_t size : {1u, 2u, 7u, 40u, 300u, 6000u}) {
          const uint64_t start = (gen() % (samples.size() - size + 1));
          std::vector<double> values;
          std::vector<uint64_t> ranks;
          plainRanking(*data, samples, varID, start, start + size, values, ranks);
          ranking.rank(*data, std::vector<uint32_t>(samples.begin(), samples.end()), varID, start, start + size,
              low_memory);
          SCOPED_TRACE(testing::Message() << "sorted " << sorted << " low memory " << low_memory << " var " << varID
                                          << " size " << size);
          EXPECT_TRUE(sameValues(ranking.values(), values));
          EXPECT_EQ(std::vector<uint64_t>(ranking.ranks(), ranking.ranks() + size), ranks);
        }
      }
    }
  }
}

TEST(NodeValueRanking, CollectedValueIndicesAndThePresentOnesAscending) {
  auto data = makeData({{0, 0, 0, 0, 0, 0}, {5, 1, 5, 3, 9, 1}}, 0);
  NodeValueRanking ranking;
  ranking.allocate(*data, false);
  // Distinct values 1, 3, 5, 9: positions 0 .. 3.
  const std::vector<uint32_t> samples = {4, 0, 2, 0, 3};
  const uint64_t* positions = ranking.collectValueIndices(*data, samples, 1, 1, 5);
  EXPECT_EQ(std::vector<uint64_t>(positions, positions + 4), (std::vector<uint64_t>{2, 2, 2, 1}));
  EXPECT_EQ(ranking.takeMarkedValueIndices(), (std::vector<uint64_t>{1, 2}));
  // Taking clears the marks for the next node.
  ranking.collectValueIndices(*data, samples, 1, 0, 1);
  EXPECT_EQ(ranking.takeMarkedValueIndices(), (std::vector<uint64_t>{3}));
}

}  // namespace
}  // namespace quillmoor
