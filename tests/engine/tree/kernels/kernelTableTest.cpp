// The kernel table: every kernel this machine can run gives what the
// portable version of the same kernel gives, bit for bit, and a table never
// holds a version its features do not allow.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/kernels/kernelTable.h"
#include "tree/kernels/partitionKernels.h"
#include "tree/kernels/rankKernels.h"
#include "tree/kernels/regressionKernels.h"

namespace quillmoor {
namespace {

// Lengths around the word (64) and vector boundaries, and one of many words.
const uint64_t kSizes[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130, 1000};

template <typename T>
std::vector<uint64_t> bitsOf(const std::vector<T>& values) {
  std::vector<uint64_t> out(values.size());
  for (uint64_t i = 0; i < values.size(); ++i) {
    uint64_t word = 0;
    std::memcpy(&word, &values[i], sizeof(T));
    out[i] = word;
  }
  return out;
}

// Sets each of the first `size` bits with a chance of density / 8, so 0 marks nothing and 8 marks
// everything. Bits from `size` on stay clear, and at least one spare word follows those in use:
// size 65 gives three words, with position 64 at bit 0 of the second. One draw is taken per
// position whatever the density, which keeps the generator's state predictable.
std::vector<uint64_t> randomMarks(std::mt19937_64& gen, uint64_t size, int density) {
  std::vector<uint64_t> words(size / 64 + 2, 0);
  for (uint64_t i = 0; i < size; ++i) {
    if (static_cast<int>(gen() % 8) < density) {
      words[i / 64] |= uint64_t(1) << (i % 64);
    }
  }
  return words;
}

// One kernel run on inputs drawn from `gen`, by the given table: the bits
// of everything it wrote and returned.
struct KernelCase {
  std::string name;
  // What it draws from the generator must not depend on the table. The test runs it twice from
  // equal seeds, and a draw made for one table alone would give the two runs different inputs.
  std::function<std::vector<uint64_t>(const KernelTable&, std::mt19937_64&, uint64_t)> run;
};

// Each case draws its inputs, calls the table's kernels and appends what they wrote to one list of
// words. Output buffers start from known or drawn contents and mostly reach past the size, so a
// stray write into the spare part shows up as a difference too.
std::vector<KernelCase> kernelCases() {
  std::vector<KernelCase> cases;
  cases.push_back({"markAbove", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     std::vector<uint32_t> codes(size);
                     for (auto& code : codes) {
                       // About a third of the codes lie at the top of the unsigned range, where a
                       // signed comparison would take them for negative numbers. The limit 25 cuts
                       // through the small codes, which are below 50; 0x80000000 parts the small
                       // from the large.
                       code = gen() % 3 == 0 ? 0xFFFFFFF0u + static_cast<uint32_t>(gen() % 16)
                                             : static_cast<uint32_t>(gen() % 50);
                     }
                     const uint32_t limit = gen() % 2 == 0 ? 25 : 0x80000000u;
                     // The buffer starts with random marks rather than zeros, so a version that
                     // keeps old bits where another overwrites them gives a different result.
                     std::vector<uint64_t> out = randomMarks(gen, size, 4);
                     t.markAbove(codes.data(), size, limit, false, true, out.data());
                     // The same codes and limit again with the fourth argument true, for both
                     // values of the fifth. Each call gets freshly drawn marks, so the earlier
                     // results are not reused as input.
                     for (bool above : {true, false}) {
                       std::vector<uint64_t> kept = randomMarks(gen, size, 5);
                       t.markAbove(codes.data(), size, limit, true, above, kept.data());
                       out.insert(out.end(), kept.begin(), kept.end());
                     }
                     return out;
                   }});
  cases.push_back(
      {"markShortAbove", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
         std::vector<uint16_t> codes(size);
         std::vector<uint32_t> fine(size + 10);
         std::vector<uint32_t> rows(size);
         for (uint64_t i = 0; i < size; ++i) {
           // Short codes are either 0xFFF0 and up or below 12, so both limits used below, 6 and
           // 0x8000, have codes on each side, and codes equal to 6 occur as ties.
           codes[i] = static_cast<uint16_t>(gen() % 2 == 0 ? 0xFFF0u + gen() % 16 : gen() % 12);
           // Rows stay below the length of `fine`, so a lookup of the column through them is in
           // range.
           rows[i] = static_cast<uint32_t>(gen() % fine.size());
         }
         for (auto& code : fine) {
           code = static_cast<uint32_t>(gen() % 100);
         }
         std::vector<uint64_t> out;
         // Runs without a column and then with one. The casts give both elements the same type,
         // which the braced list needs, as nullptr has a type of its own.
         for (const uint32_t* column :
             {static_cast<const uint32_t*>(nullptr), static_cast<const uint32_t*>(fine.data())}) {
           // Drawn anew in each pass, so the two passes may use different short limits. The fine
           // limit 50 lies in the middle of the fine codes, which run from 0 to 99.
           const ShortCodeLimit limit{static_cast<uint16_t>(gen() % 2 == 0 ? 6 : 0x8000), column, rows.data(), 50};
           std::vector<uint64_t> marked = randomMarks(gen, size, 4);
           t.markShortAbove(codes.data(), size, limit, false, true, marked.data());
           out.insert(out.end(), marked.begin(), marked.end());
           for (bool above : {true, false}) {
             std::vector<uint64_t> kept = randomMarks(gen, size, 5);
             t.markShortAbove(codes.data(), size, limit, true, above, kept.data());
             out.insert(out.end(), kept.begin(), kept.end());
           }
         }
         return out;
       }});
  cases.push_back({"markAboveAt", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     // The column's length does not depend on `size`, so the rows repeat and come
                     // in no order, and the largest size reads entries more than once. A quarter
                     // of the entries are 0xFFFFFF00, which is negative if read as signed.
                     std::vector<uint32_t> column(300);
                     for (auto& code : column) {
                       code = gen() % 4 == 0 ? 0xFFFFFF00u : static_cast<uint32_t>(gen() % 40);
                     }
                     std::vector<uint32_t> rows(size);
                     for (auto& row : rows) {
                       row = static_cast<uint32_t>(gen() % column.size());
                     }
                     std::vector<uint64_t> out = randomMarks(gen, size, 4);
                     t.markAboveAt(column.data(), rows.data(), size, 20, out.data());
                     return out;
                   }});
  cases.push_back({"markNotAtMost", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     std::vector<double> values(size);
                     for (auto& value : values) {
                       // One value in six is NaN and one in six is minus infinity; the rest are
                       // tenths from 0.0 to 9.9, so 5.0 itself occurs as a tie with the limit. A
                       // NaN is neither above the limit nor at most it, so a kernel that tests
                       // "greater" instead of "not at most" marks it differently.
                       const uint64_t draw = gen() % 6;
                       value = draw == 0   ? std::numeric_limits<double>::quiet_NaN()
                               : draw == 1 ? -std::numeric_limits<double>::infinity()
                                           : static_cast<double>(gen() % 100) / 10;
                     }
                     std::vector<uint64_t> out = randomMarks(gen, size, 4);
                     t.markNotAtMost(values.data(), size, 5.0, out.data());
                     return out;
                   }});
  cases.push_back({"count, prefix and select", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     const std::vector<uint64_t> words = randomMarks(gen, size, static_cast<int>(gen() % 9));
                     const uint64_t num_words = (size + 63) / 64;
                     // The count stays in out[0], where the loop over ranks below reads it as its
                     // bound.
                     std::vector<uint64_t> out{t.countMarks(words.data(), num_words)};
                     // With no words, num_words - 1 would wrap around to a huge last index.
                     if (num_words > 0) {
                       std::vector<uint64_t> prefix(num_words, 99);
                       // Starts part of the way in: size 1000 has 16 words, so the counts run from
                       // word 5 to word 15. The entries before word 5 begin as 99 and are compared
                       // as well.
                       const uint64_t first = num_words / 3;
                       out.push_back(t.prefixCounts(words.data(), first, num_words - 1, prefix.data()));
                       out.insert(out.end(), prefix.begin(), prefix.end());
                     }
                     // Steps widen with the rank (0, 1, 2, 3, 4, 6, 8, 11, 14, 18, ...), which
                     // covers the low ranks closely and the high ones with few calls. The rank
                     // stays below the count, so the mark asked for exists.
                     for (uint64_t rank = 0; rank < out[0]; rank += 1 + rank / 4) {
                       out.push_back(t.selectMark(words.data(), rank));
                     }
                     for (uint64_t w = 0; w < num_words; ++w) {
                       // Goes up to the word's own number of set bits; a word without marks is
                       // never asked for one.
                       for (uint64_t rank = 0; rank < static_cast<uint64_t>(__builtin_popcountll(words[w])); ++rank) {
                         out.push_back(t.selectInWord(words[w], rank));
                       }
                     }
                     return out;
                   }});
  cases.push_back({"gather, range and ranks from marks", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     std::vector<uint32_t> column(2000);
                     for (auto& entry : column) {
                       // Entries stay below 1900, so the marks over them fit the 33 words set
                       // aside below. The choice between 40 and 1900 mixes crowded low values with
                       // spread ones.
                       entry = static_cast<uint32_t>(gen() % (gen() % 2 == 0 ? 40 : 1900));
                     }
                     std::vector<uint32_t> rows(size);
                     for (auto& row : rows) {
                       row = static_cast<uint32_t>(gen() % column.size());
                     }
                     std::vector<uint32_t> entries(size + 1, 7);
                     t.gatherEntries(column.data(), rows.data(), size, entries.data());
                     std::vector<uint64_t> out = bitsOf(entries);
                     // An empty list has no lowest or highest entry, so the remaining steps need
                     // at least one.
                     if (size == 0) {
                       return out;
                     }
                     uint32_t lowest = 0;
                     uint32_t highest = 0;
                     t.entryRange(entries.data(), size, lowest, highest);
                     out.push_back(lowest);
                     out.push_back(highest);
                     // Marks over the entries, counted from the lowest entry's word on.
                     std::vector<uint64_t> words(2000 / 64 + 2, 0);
                     for (uint64_t i = 0; i < size; ++i) {
                       words[entries[i] / 64] |= uint64_t(1) << (entries[i] % 64);
                     }
                     std::vector<uint64_t> prefix(words.size());
                     // The portable version prepares the prefix counts in both runs, so a
                     // difference in the ranks is not caused by the table's own prefixCounts. For
                     // entries 70, 130 and 70 the counts cover words 1 to 2, and the ranks are 0,
                     // 1 and 0.
                     portable::prefixCounts(words.data(), lowest / 64, highest / 64, prefix.data());
                     std::vector<uint32_t> ranks(size + 1, 7);
                     t.ranksFromMarks(words.data(), prefix.data(), lowest / 64, entries.data(), size, ranks.data());
                     const std::vector<uint64_t> rank_bits = bitsOf(ranks);
                     out.insert(out.end(), rank_bits.begin(), rank_bits.end());
                     return out;
                   }});
  cases.push_back({"rankByComparison", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     // As many entries as the kernels of this run take (the portable version
                     // takes every size the vector ones take).
                     const uint64_t n = std::min<uint64_t>(size,
                         kernels().compareMax > 0 ? kernels().compareMax : kRankByComparisonMax);
                     std::vector<uint32_t> entries(n);
                     // Range 5 gives many ties; 0 stands for the full 32 bits, where ties are rare
                     // and half the values have the top bit set.
                     const uint64_t range = gen() % 2 == 0 ? 5 : 0;
                     for (auto& entry : entries) {
                       entry = range > 0 ? static_cast<uint32_t>(gen() % range) : static_cast<uint32_t>(gen());
                     }
                     std::vector<uint32_t> ranks(n + 1, 7);
                     std::vector<uint32_t> below(n + 1, 7);
                     // The first word is the returned number. Both lists have one element more
                     // than n, set to 7, to reveal a write past the end.
                     std::vector<uint64_t> out{t.rankByComparison(entries.data(), n, ranks.data(), below.data())};
                     for (const auto& list : {bitsOf(ranks), bitsOf(below)}) {
                       out.insert(out.end(), list.begin(), list.end());
                     }
                     return out;
                   }});
  cases.push_back({"partition", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     // Every width, as the portable version moves it where the table has no
                     // vector kernel. Lists with their padding.
                     const std::vector<uint64_t> bits = randomMarks(gen, size, static_cast<int>(gen() % 9));
                     uint64_t num_right = 0;
                     for (uint64_t i = 0; i < size; ++i) {
                       num_right += (bits[i / 64] >> (i % 64)) & 1;
                     }
                     // The kernel is told where the right part begins, so this must agree with the
                     // marks: 130 positions with 50 of them set give 80.
                     const uint64_t left = size - num_right;
                     std::vector<uint64_t> out;
                     // Moves a random array of one width and records it. `zero` serves to name the
                     // element type, and a null kernel falls back to the portable one, so each
                     // width takes the same draws from the generator under either table.
                     auto run = [&](auto kernel, auto portable_kernel, auto zero) {
                       typedef decltype(zero) T;
                       std::vector<T> array(size);
                       for (auto& value : array) {
                         value = static_cast<T>(gen());
                       }
                       const uint64_t pad = kPartitionListPadBytes / sizeof(T);
                       // Holds two scratch lists of `size` elements, each with `pad` elements
                       // before and after it. With size 100 and a pad of 16 that makes 264
                       // elements, the lists starting at 16 and 148. Their contents are left out
                       // of the result.
                       std::vector<T> lists(2 * (size + 2 * pad));
                       (kernel != nullptr ? kernel : portable_kernel)(array.data(), size, left, bits.data(),
                           lists.data() + pad, lists.data() + size + 3 * pad);
                       const std::vector<uint64_t> moved = bitsOf(array);
                       out.insert(out.end(), moved.begin(), moved.end());
                     };
                     // These types pick the version of portable::partition for each width in the
                     // casts below; its bare name could not be passed to an `auto` parameter.
                     typedef void (*Kernel16)(uint16_t*, uint64_t, uint64_t, const uint64_t*, uint16_t*, uint16_t*);
                     typedef void (*Kernel32)(uint32_t*, uint64_t, uint64_t, const uint64_t*, uint32_t*, uint32_t*);
                     typedef void (*Kernel64)(uint64_t*, uint64_t, uint64_t, const uint64_t*, uint64_t*, uint64_t*);
                     run(t.partition16, static_cast<Kernel16>(portable::partition), uint16_t(0));
                     run(t.partition32, static_cast<Kernel32>(portable::partition), uint32_t(0));
                     run(t.partition64, static_cast<Kernel64>(portable::partition), uint64_t(0));
                     return out;
                   }});
  cases.push_back(
      {"regression sums and decreases", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
         std::uniform_real_distribution<double> unit(-3, 3);
         const uint64_t num_splits = 1 + gen() % kRegisterSplitPoints;
         std::vector<uint32_t> ranks(size);
         std::vector<double> responses(size);
         for (uint64_t i = 0; i < size; ++i) {
           // Ranks go up to num_splits + 1. A rank of num_splits is already above each split
           // point, so the last two values must both count towards all the sums.
           ranks[i] = static_cast<uint32_t>(gen() % (num_splits + 2));
           // Fractions make the order of addition visible in the last bits of a sum, so a version
           // that adds in another order is likely to fail here.
           responses[i] = unit(gen);
         }
         std::vector<double> sums(num_splits + 1, 7.0);
         t.sumAboveRanks(ranks.data(), responses.data(), size, num_splits, sums.data());
         // Eleven points in no order, one of which may repeat another, and some of which may lie
         // beyond all the ranks.
         std::vector<uint32_t> points{0, 3, 1, static_cast<uint32_t>(num_splits), 2, 9, 5, 4, 6, 8, 11};
         std::vector<double> point_sums(points.size() + 1, 7.0);
         t.sumAbovePoints(ranks.data(), responses.data(), size, points.data(), points.size(), point_sums.data());
         std::vector<uint64_t> counts(num_splits);
         for (auto& count : counts) {
           // Counts of 1 to 20 in a node of 25 leave at least 5 samples on the left, so neither
           // side's division is by zero.
           count = 1 + gen() % 20;
         }
         std::vector<double> decreases(num_splits + 1, 7.0);
         t.rightDecreases(sums.data(), counts.data(), num_splits, unit(gen), 25, decreases.data());
         std::vector<uint64_t> out;
         for (const auto& list : {bitsOf(sums), bitsOf(point_sums), bitsOf(decreases)}) {
           out.insert(out.end(), list.begin(), list.end());
         }
         return out;
       }});
  cases.push_back({"searchSmallNode", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     const uint64_t n = std::min<uint64_t>(size, kSmallNodeSearchMax);
                     // Depends on the size alone, so both runs return the same empty list. The
                     // type is spelled out because all returns of the lambda must agree.
                     if (n == 0) {
                       return std::vector<uint64_t>();
                     }
                     std::vector<uint32_t> column(500);
                     const uint32_t range = gen() % 2 == 0 ? 4 : 400;
                     for (auto& entry : column) {
                       entry = static_cast<uint32_t>(gen() % range);
                     }
                     std::vector<uint32_t> rows(n);
                     std::vector<double> responses(n);
                     double node_sum = 0;
                     for (uint64_t i = 0; i < n; ++i) {
                       rows[i] = static_cast<uint32_t>(gen() % column.size());
                       // Sevenths are mostly inexact in binary, so the order in which a kernel
                       // adds them can show in the decrease.
                       responses[i] = static_cast<double>(gen() % 1000) / 7;
                       node_sum += responses[i];
                     }
                     // Either the highest value of the range counts as the NaN entry, or none
                     // does, as no entry reaches 0xFFFFFFFF.
                     const uint32_t nan_entry = gen() % 2 == 0 ? range - 1 : 0xFFFFFFFFu;
                     double decrease = 0;
                     uint32_t lower = 0;
                     uint32_t upper = 0;
                     // A best decrease of 1e9 cannot be beaten: responses stay below 143, so at
                     // most 1000 of them give a decrease of about 2e7 at the most. That covers the
                     // case of nothing found, while -1 lets any split win.
                     const bool found = t.searchSmallNode(column.data(), rows.data(), responses.data(), n, nan_entry,
                         node_sum, gen() % 3 == 0 ? 1e9 : -1, decrease, lower, upper);
                     std::vector<uint64_t> out{found};
                     // The three outputs are compared when a split was found; otherwise the result
                     // is the single word 0.
                     if (found) {
                       out.push_back(bitsOf(std::vector<double>{decrease})[0]);
                       out.push_back(lower);
                       out.push_back(upper);
                     }
                     return out;
                   }});
  cases.push_back({"sumGathered", [](const KernelTable& t, std::mt19937_64& gen, uint64_t size) {
                     // Integers: exact in every order of addition.
                     std::vector<double> column(700);
                     for (auto& value : column) {
                       // The cast to a signed type comes before the subtraction, since an unsigned
                       // 0 - 1000 would wrap. At most 1000 values of up to 1000 in size add up to
                       // no more than a million, far within what a double holds exactly.
                       value = static_cast<double>(static_cast<int64_t>(gen() % 2001) - 1000);
                     }
                     std::vector<uint32_t> rows(size);
                     for (auto& row : rows) {
                       row = static_cast<uint32_t>(gen() % column.size());
                     }
                     return bitsOf(std::vector<double>{t.sumGathered(column.data(), rows.data(), size)});
                   }});
  return cases;
}

TEST(kernelTable, EveryKernelGivesWhatItsPortableVersionGives) {
  const KernelTable portable_table = kernelTableFor(CpuFeatures());
  for (const KernelCase& kernel_case : kernelCases()) {
    SCOPED_TRACE(kernel_case.name);
    forEachKernel([&]() {
      for (uint64_t size : kSizes) {
        for (uint64_t trial = 0; trial < 4; ++trial) {
          // Two generators with one seed feed both runs the same inputs. The factor 31 exceeds the
          // number of trials, so no two sizes share a seed: size 7, trial 2 gives 219.
          std::mt19937_64 gen(size * 31 + trial);
          std::mt19937_64 same_gen(size * 31 + trial);
          const std::vector<uint64_t> got = kernel_case.run(kernels(), gen, size);
          const std::vector<uint64_t> expected = kernel_case.run(portable_table, same_gen, size);
          // A failed assertion returns from the callback, not from the test, so the sizes left in
          // this call are skipped. The trace set above adds the name of the case to the message.
          ASSERT_EQ(got, expected) << "size " << size << ", trial " << trial;
        }
      }
    });
  }
}

// Compares limits and function addresses without running a kernel, so tables for features this
// machine lacks can be checked too.
TEST(kernelTable, HoldsOnlyTheVersionsTheFeaturesAllow) {
  // The portable table: no vector kernel where the algorithms ask for one,
  // and the portable version of every other kernel.
  const KernelTable none = kernelTableFor(CpuFeatures());
  // Zero, false and null are how a table says it has no vector kernel, and callers test for them
  // before they choose one.
  EXPECT_EQ(none.compareMax, 0u);
  EXPECT_EQ(none.registerSplitPoints, 0u);
  EXPECT_EQ(none.smallNodeMax, 0u);
  EXPECT_FALSE(none.leafSumVectors);
  EXPECT_EQ(none.partition16, nullptr);
  EXPECT_EQ(none.partition32, nullptr);
  EXPECT_EQ(none.partition64, nullptr);
  EXPECT_EQ(none.countMarks, &portable::countMarks);
  EXPECT_EQ(none.markAbove, &portable::markAbove);
  EXPECT_EQ(none.rankByComparison, &portable::rankByComparison);
  EXPECT_EQ(none.searchSmallNode, &portable::searchSmallNode);
  EXPECT_EQ(none.sumLeafLanes, &portable::sumLeafLanes);
#if defined(QUILLMOOR_X86_KERNELS)
  // AVX2 without AVX-512: nothing that needs AVX-512.
  CpuFeatures avx2_only;
  avx2_only.popcnt = true;
  avx2_only.simd = SimdLevel::AVX2;
  const KernelTable avx2_table = kernelTableFor(avx2_only);
  // The AVX2 kernel has a size limit of its own, separate from the one expected of the AVX-512
  // table below.
  EXPECT_EQ(avx2_table.compareMax, avx2::kRankByComparisonMax);
  EXPECT_EQ(avx2_table.registerSplitPoints, 0u);
  EXPECT_EQ(avx2_table.smallNodeMax, 0u);
  EXPECT_FALSE(avx2_table.leafSumVectors);
  EXPECT_EQ(avx2_table.partition16, nullptr);
  EXPECT_NE(avx2_table.partition32, nullptr);
  EXPECT_EQ(avx2_table.gatherEntries, &portable::gatherEntries);
  // Follows from the popcnt flag, not from the vector level: gatherEntries stays portable in this
  // same table.
  EXPECT_EQ(avx2_table.ranksFromMarks, &popcnt::ranksFromMarks);
  EXPECT_EQ(avx2_table.markShortAbove, &portable::markShortAbove);
  // AVX-512 without VBMI2 and VPOPCNTDQ: neither 16-bit partitions nor
  // vector bit counts.
  CpuFeatures avx512_plain = avx2_only;
  // The copy keeps popcnt set and raises the vector level alone, so the other features stay at
  // their defaults.
  avx512_plain.simd = SimdLevel::AVX512;
  const KernelTable avx512_table = kernelTableFor(avx512_plain);
  EXPECT_EQ(avx512_table.compareMax, kRankByComparisonMax);
  EXPECT_EQ(avx512_table.smallNodeMax, kSmallNodeSearchMax);
  EXPECT_TRUE(avx512_table.leafSumVectors);
  EXPECT_EQ(avx512_table.partition16, nullptr);
  EXPECT_EQ(avx512_table.ranksFromMarks, &popcnt::ranksFromMarks);
#endif
}

TEST(kernelTable, RowsFitGathersBelowTwoToThe31) {
  EXPECT_TRUE(rowsFitGathers(0));
  // The argument is a number of rows: with 2^31 of them the highest row is 2147483647, the largest
  // signed 32-bit index, and x86 gathers read 32-bit indices as signed. One row more would need an
  // index that reads as negative.
  EXPECT_TRUE(rowsFitGathers(uint64_t(1) << 31));
  EXPECT_FALSE(rowsFitGathers((uint64_t(1) << 31) + 1));
  // The low 32 bits of 2^40 are zero, so a check that cut the number to 32 bits would wrongly
  // accept it.
  EXPECT_FALSE(rowsFitGathers(uint64_t(1) << 40));
}

}  // namespace
}  // namespace quillmoor
