// The terminal sums of a random tree in the fixed order: every kernel against
// a walk of each sample, and the score bound against the score from sums in
// each node's own order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/roots/randomTreeLeafSums.h"

namespace quillmoor {
namespace {

// A random tree over `num_vars` code columns: node 0 split, then each
// created node split with probability `split_share` while nodes remain.
struct WalkTree {
  std::vector<std::vector<uint32_t>> columns;
  std::vector<LeafSumNode> nodes;
  uint64_t num_slots = 0;
};

WalkTree makeWalkTree(std::mt19937_64& gen, uint64_t n, uint64_t num_vars, uint64_t max_nodes, double split_share,
    uint32_t num_codes) {
  WalkTree tree;
  tree.columns.assign(num_vars, std::vector<uint32_t>(n));
  for (auto& column : tree.columns) {
    for (auto& code : column) {
      code = static_cast<uint32_t>(gen() % num_codes);
    }
  }
  std::uniform_real_distribution<double> unit(0, 1);
  tree.nodes.push_back(LeafSumNode{nullptr, 0, 0, 0, 0});
  for (uint64_t j = 0; j < tree.nodes.size(); ++j) {
    if (tree.nodes.size() + 2 <= max_nodes && (j == 0 || unit(gen) < split_share)) {
      LeafSumNode& node = tree.nodes[j];
      node.codes = tree.columns[gen() % num_vars].data();
      // Limits at, below and above every code: ties with the limit go left.
      node.limit = static_cast<uint32_t>(gen() % (num_codes + 1));
      node.left = static_cast<uint32_t>(tree.nodes.size());
      node.right = static_cast<uint32_t>(tree.nodes.size() + 1);
      tree.nodes.push_back(LeafSumNode{nullptr, 0, 0, 0, 0});
      tree.nodes.push_back(LeafSumNode{nullptr, 0, 0, 0, 0});
    }
  }
  // Slots in a shuffled order of the terminal nodes.
  std::vector<uint64_t> terminal;
  for (uint64_t j = 0; j < tree.nodes.size(); ++j) {
    if (tree.nodes[j].codes == nullptr) {
      terminal.push_back(j);
    }
  }
  std::shuffle(terminal.begin(), terminal.end(), gen);
  for (uint64_t s = 0; s < terminal.size(); ++s) {
    tree.nodes[terminal[s]].slot = static_cast<uint32_t>(s);
  }
  tree.num_slots = terminal.size();
  return tree;
}

// The tree's splits by short codes: code / width (coarse codes for a width
// above 1, each standing for `width` codes). A sample at its limit's short
// code is decided by its code read through `rows` where that short code also
// stands for codes above the limit. The columns by row go to `by_row`.
std::vector<LeafSumNode> shortNodes(const WalkTree& tree, uint32_t width, const std::vector<uint32_t>& rows,
    std::vector<std::vector<uint16_t>>& shorts, std::vector<std::vector<uint32_t>>& by_row) {
  shorts.assign(tree.columns.size(), {});
  by_row.assign(tree.columns.size(), {});
  for (uint64_t v = 0; v < tree.columns.size(); ++v) {
    const std::vector<uint32_t>& column = tree.columns[v];
    by_row[v].assign(column.size(), 0);
    for (uint64_t i = 0; i < column.size(); ++i) {
      shorts[v].push_back(static_cast<uint16_t>(column[i] / width));
      by_row[v][rows[i]] = column[i];
    }
  }
  std::vector<LeafSumNode> nodes = tree.nodes;
  for (LeafSumNode& node : nodes) {
    if (node.codes == nullptr) {
      continue;
    }
    const uint64_t v =
        static_cast<uint64_t>(std::find_if(tree.columns.begin(), tree.columns.end(), [&](const auto& column) {
          return column.data() == node.codes;
        }) - tree.columns.begin());
    const bool refine = (node.limit + 1) / width == node.limit / width;
    node.short_codes = shorts[v].data();
    node.short_limit = ShortCodeLimit{static_cast<uint16_t>(node.limit / width), refine ? by_row[v].data() : nullptr,
        rows.data(), node.limit};
    node.codes = nullptr;
    node.limit = 0;
  }
  return nodes;
}

// The terminal node of sample i, by the rule of the partitions.
uint64_t terminalOf(const WalkTree& tree, uint64_t i) {
  uint64_t node = 0;
  while (tree.nodes[node].codes != nullptr) {
    node = tree.nodes[node].codes[i] > tree.nodes[node].limit ? tree.nodes[node].right : tree.nodes[node].left;
  }
  return node;
}

TEST(RandomTreeLeafSums, EveryKernelAddsEachSampleToItsTerminalNodeInLaneOrder) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> normal(0, 1);
  struct Shape {
    uint64_t num_vars;
    uint64_t max_nodes;
    double split_share;
    uint32_t num_codes;
  };
  // Complete and ragged trees, up to the vector kernel's limits and beyond
  // them (more nodes, terminal nodes or variables: the portable walk).
  const Shape shapes[] = {{1, 1, 0, 5}, {1, 3, 1, 5}, {3, 15, 1, 40}, {3, 15, 0.6, 3}, {4, 16, 0.8, 1000}, {2, 7, 1, 2},
      {6, 15, 1, 50}, {3, 31, 1, 100}, {5, 25, 0.7, 8}};
  for (const Shape& shape : shapes) {
    for (uint64_t n = 0; n <= 300; n += (n < 40 ? 1 : 37)) {
      WalkTree tree = makeWalkTree(gen, n, shape.num_vars, shape.max_nodes, shape.split_share, shape.num_codes);
      std::vector<double> y(n);
      for (auto& value : y) {
        // Values of very different sizes, -0 and +0: the order of additions shows.
        const uint64_t kind = gen() % 10;
        value = kind == 0 ? -0.0 : kind == 1 ? 1e15 * normal(gen) : normal(gen) * 100;
      }
      // Expected: lane i % 16 of the sample's terminal node, lanes in order.
      std::vector<double> lanes(tree.num_slots * 16, 0.0);
      std::vector<uint64_t> counts(tree.num_slots, 0);
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t slot = tree.nodes[terminalOf(tree, i)].slot;
        lanes[slot * 16 + i % 16] += y[i];
        ++counts[slot];
      }
      std::vector<double> expected(tree.num_slots, 0.0);
      for (uint64_t s = 0; s < tree.num_slots; ++s) {
        double sum = 0;
        for (uint64_t lane = 0; lane < 16; ++lane) {
          sum += lanes[s * 16 + lane];
        }
        expected[s] = sum;
      }
      std::vector<double> ones(n, 1.0);
      // The same splits by short codes: exact (width 1) and coarse, with
      // rows in a shuffled order.
      std::vector<uint32_t> rows(n);
      std::iota(rows.begin(), rows.end(), 0u);
      std::shuffle(rows.begin(), rows.end(), gen);
      std::vector<std::vector<uint16_t>> shorts;
      std::vector<std::vector<uint32_t>> by_row;
      for (uint32_t width : {0u, 1u, 2u, 7u}) {
        const std::vector<LeafSumNode> nodes = width == 0 ? tree.nodes : shortNodes(tree, width, rows, shorts, by_row);
        forEachKernel([&] {
          SCOPED_TRACE(testing::Message() << "nodes " << nodes.size() << " n " << n << " short width " << width);
          std::vector<double> sums(tree.num_slots, -1.0);
          sumLeavesInFixedOrder(nodes.data(), nodes.size(), y.data(), n, sums.data(), tree.num_slots);
          for (uint64_t s = 0; s < tree.num_slots; ++s) {
            EXPECT_EQ(std::signbit(sums[s]), std::signbit(expected[s])) << "slot " << s;
            EXPECT_EQ(sums[s], expected[s]) << "slot " << s;
          }
          sumLeavesInFixedOrder(nodes.data(), nodes.size(), ones.data(), n, sums.data(), tree.num_slots);
          for (uint64_t s = 0; s < tree.num_slots; ++s) {
            EXPECT_EQ(sums[s], static_cast<double>(counts[s])) << "slot " << s;
          }
        });
      }
    }
  }
}

TEST(RandomTreeLeafSums, VectorKernelOnlyForSmallTrees) {
  std::mt19937_64 gen(5);
  WalkTree small = makeWalkTree(gen, 10, 4, 15, 1, 100);
  WalkTree many_nodes = makeWalkTree(gen, 10, 2, 31, 1, 100);
  WalkTree many_vars = makeWalkTree(gen, 10, 5, 15, 1, 100);
  // Five distinct split variables among the seven splits.
  for (uint64_t j = 0; j < 5; ++j) {
    many_vars.nodes[j].codes = many_vars.columns[j].data();
  }
  // Splits by 32-bit and by short codes in one tree.
  const std::vector<uint32_t> rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::vector<uint16_t>> shorts;
  std::vector<std::vector<uint32_t>> by_row;
  const std::vector<LeafSumNode> short_nodes = shortNodes(small, 3, rows, shorts, by_row);
  std::vector<LeafSumNode> mixed = small.nodes;
  mixed[0] = short_nodes[0];
  forEachKernel([&] {
    const bool vector = cpuFeatures().simd == SimdLevel::AVX512;
    EXPECT_EQ(leafSumsAreFast(small.nodes.data(), small.nodes.size(), small.num_slots), vector);
    EXPECT_EQ(leafSumsAreFast(short_nodes.data(), short_nodes.size(), small.num_slots), vector);
    EXPECT_FALSE(leafSumsAreFast(mixed.data(), mixed.size(), small.num_slots));
    EXPECT_FALSE(leafSumsAreFast(many_nodes.nodes.data(), many_nodes.nodes.size(), many_nodes.num_slots));
    EXPECT_FALSE(leafSumsAreFast(many_vars.nodes.data(), many_vars.nodes.size(), many_vars.num_slots));
  });
}

// The score as the regression kind computes it from the sums of its nodes.
double scoreOf(const std::vector<double>& sums, const std::vector<uint64_t>& sizes) {
  double squares = 0;
  uint64_t total = 0;
  for (uint64_t l = 0; l < sums.size(); ++l) {
    if (sizes[l] == 0) {
      continue;
    }
    squares += sums[l] * sums[l] / static_cast<double>(sizes[l]);
    total += sizes[l];
  }
  return total == 0 ? 0 : squares / static_cast<double>(total);
}

TEST(RandomTreeLeafSums, GatheredSumsAddEveryListedRowOnce) {
  // Rows with repeats, every length from 0 to 300 and some beyond, every
  // kernel. Integer responses add exactly in any order, so the sums must
  // equal the plain ones; mixed magnitudes stay within the rounding bound of
  // two orders of the same numbers.
  std::mt19937_64 gen(41);
  const uint64_t num_rows = 5000;
  std::vector<double> integers(num_rows);
  std::vector<double> mixed(num_rows);
  for (uint64_t r = 0; r < num_rows; ++r) {
    integers[r] = static_cast<double>(static_cast<int64_t>(gen() % 2001) - 1000);
    mixed[r] =
        r % 11 == 0 ? -0.0 : std::ldexp(static_cast<double>(gen() % 1000) - 500.0, static_cast<int>(gen() % 40) - 20);
  }
  std::vector<uint64_t> sizes;
  for (uint64_t n = 0; n <= 300; ++n) {
    sizes.push_back(n);
  }
  for (uint64_t n : {1023, 1024, 4097}) {
    sizes.push_back(n);
  }
  forEachKernel([&] {
    for (uint64_t n : sizes) {
      std::vector<uint32_t> rows(n);
      for (auto& row : rows) {
        row = static_cast<uint32_t>(gen() % num_rows);
      }
      double plain_integers = 0;
      double plain_mixed = 0;
      double magnitudes = 0;
      for (uint32_t row : rows) {
        plain_integers += integers[row];
        plain_mixed += mixed[row];
        magnitudes += std::fabs(mixed[row]);
      }
      ASSERT_EQ(sumGatheredResponses(integers.data(), rows.data(), n), plain_integers) << n;
      const double gathered = sumGatheredResponses(mixed.data(), rows.data(), n);
      ASSERT_LE(std::fabs(gathered - plain_mixed), 2 * static_cast<double>(n) * 0x1p-53 * magnitudes) << n;
    }
  });
}

TEST(RandomTreeScoreBound, BoundsTheScoreOfSumsInAnyOtherOrder) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> normal(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  // Responses: ordinary, a large common offset, cancelling magnitudes (the
  // order changes the sums most), tiny values near the subnormals.
  enum Kind { ORDINARY, OFFSET, CANCELLING, TINY };
  for (Kind kind : {ORDINARY, OFFSET, CANCELLING, TINY}) {
    for (uint32_t round = 0; round < 200; ++round) {
      const uint64_t num_leaves = 1 + gen() % 8;
      std::vector<std::vector<double>> leaves(num_leaves);
      double max_magnitude = 0;
      for (auto& leaf : leaves) {
        leaf.resize(gen() % 3 == 0 ? gen() % 4 : gen() % 2000);
        for (auto& y : leaf) {
          switch (kind) {
            case ORDINARY:
              y = 14 + 5 * normal(gen);
              break;
            case OFFSET:
              y = 1e9 + normal(gen);
              break;
            case CANCELLING:
              y = (gen() % 2 == 0 ? 1 : -1) * std::ldexp(unit(gen), static_cast<int>(gen() % 100));
              break;
            case TINY:
              y = 1e-160 * normal(gen);
              break;
          }
          max_magnitude = std::max(max_magnitude, std::fabs(y));
        }
      }
      std::vector<double> own(num_leaves);
      std::vector<double> other(num_leaves);
      std::vector<uint64_t> sizes(num_leaves);
      for (uint64_t l = 0; l < num_leaves; ++l) {
        double sum = 0;
        for (double y : leaves[l]) {
          sum += y;
        }
        own[l] = sum;
        std::vector<double> shuffled = leaves[l];
        std::shuffle(shuffled.begin(), shuffled.end(), gen);
        // Pairwise, as lanes would.
        while (shuffled.size() > 1) {
          std::vector<double> halves;
          for (uint64_t i = 0; i + 1 < shuffled.size(); i += 2) {
            halves.push_back(shuffled[i] + shuffled[i + 1]);
          }
          if (shuffled.size() % 2 == 1) {
            halves.push_back(shuffled.back());
          }
          shuffled.swap(halves);
        }
        other[l] = shuffled.empty() ? 0 : shuffled[0];
        sizes[l] = leaves[l].size();
      }
      const double score = scoreOf(own, sizes);
      const double bound = randomTreeScoreBound(other.data(), sizes.data(), num_leaves, max_magnitude);
      ASSERT_GE(bound, score) << "kind " << kind << " round " << round;
      ASSERT_GE(bound, scoreOf(other, sizes)) << "kind " << kind << " round " << round;
      if (kind == ORDINARY) {
        // Tight enough to tell scores a millionth apart.
        EXPECT_LE(bound, score * (1 + 1e-9) + 1e-300);
      }
    }
  }
}

TEST(RandomTreeScoreBound, NoBoundWithoutFiniteSums) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<uint64_t> sizes = {3, 4};
  const struct {
    std::vector<double> sums;
    double max_magnitude;
  } cases[] = {{{nan, 1}, 1}, {{1, inf}, 1}, {{1, 2}, inf}, {{1, 2}, nan}, {{1e200, 1}, 1e200}};
  for (const auto& c : cases) {
    const double bound = randomTreeScoreBound(c.sums.data(), sizes.data(), 2, c.max_magnitude);
    EXPECT_FALSE(bound < std::numeric_limits<double>::max()) << c.sums[0] << " " << c.sums[1];
  }
  // No samples: the score is 0, and the bound above it.
  const std::vector<uint64_t> empty = {0, 0};
  const std::vector<double> zeros = {0, 0};
  EXPECT_GT(randomTreeScoreBound(zeros.data(), empty.data(), 2, 0), 0.0);
}

}  // namespace
}  // namespace quillmoor
