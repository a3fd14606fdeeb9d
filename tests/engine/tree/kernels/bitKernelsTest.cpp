// The mark kernels against plain loops, in every kernel version, on random
// inputs of every length to 300 and beyond.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/kernels/bitKernels.h"

namespace quillmoor {
namespace {

// Lengths 0 to 300 cover the empty input and every remainder modulo 64 over several words; the
// larger ones lie on both sides of the 512 boundary and one past 32 full words.
std::vector<uint64_t> lengths() {
  std::vector<uint64_t> result;
  for (uint64_t size = 0; size <= 300; ++size) {
    result.push_back(size);
  }
  for (uint64_t size : {511, 512, 513, 2049}) {
    result.push_back(size);
  }
  return result;
}

// Position i is bit i % 64 of word i / 64, lowest bit first: position 70 is bit 6 of word 1.
bool marked(const std::vector<uint64_t>& words, uint64_t i) {
  return ((words[i / 64] >> (i % 64)) & 1) != 0;
}

// keep(above, words) on random marks keeps those of the positions below
// `size` where is_above(i) == above, and none beyond.
template <typename Keep, typename IsAbove>
void expectKeepsMarks(std::mt19937_64& gen, uint64_t size, Keep keep, IsAbove is_above) {
  // Rounds up to whole words: 0 gives 0, 64 gives 1 and 65 gives 2. The vectors hold one word
  // more, so there is storage even at size 0.
  const uint64_t num_words = (size + 63) / 64;
  for (bool above : {true, false}) {
    std::vector<uint64_t> kept(num_words + 1);
    for (auto& word : kept) {
      // Bits past the size are random as well, so the second loop below can tell whether the
      // kernel clears them.
      word = gen();
    }
    const std::vector<uint64_t> before = kept;
    keep(above, kept.data());
    for (uint64_t i = 0; i < size; ++i) {
      ASSERT_EQ(marked(kept, i), marked(before, i) && is_above(i) == above) << size << " " << i << " " << above;
    }
    // Matters most for above == false: inverting a comparison mask would set the bits past the
    // size unless they are masked off.
    for (uint64_t i = size; i < num_words * 64; ++i) {
      ASSERT_FALSE(marked(kept, i)) << "beyond the size " << i;
    }
  }
}

TEST(bitKernels, MarksByComparisonAsThePredicates) {
  // Codes over the whole 32-bit range, limits at its edges; doubles with
  // -0, +0, NaN, infinities and subnormals; words beyond the size stay 0.
  const std::vector<double> specials{-0.0, 0.0, std::nan(""), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::infinity(), 1.0, -1.0, std::numeric_limits<double>::denorm_min()};
  forEachKernel([&]() {
    // Seeded inside the callback, so every kernel version gets the same inputs.
    std::mt19937_64 gen(5);
    for (uint64_t size : lengths()) {
      const uint64_t num_words = (size + 63) / 64;
      // The middle pair lies around the sign bit, where a signed comparison would order the codes
      // wrongly. Above 0xFFFFFFFF there is no code, so nothing may be marked.
      for (uint32_t limit : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        std::vector<uint32_t> codes(size);
        for (auto& code : codes) {
          // About a third of the codes are the limit or a neighbour of it. The cast wraps at the
          // edges: limit 0 less 1 becomes 0xFFFFFFFF.
          code = static_cast<uint32_t>(gen() % 3 == 0 ? limit + (gen() % 3) - 1 : gen());
        }
        // Starts with all bits set, so a kernel that only adds marks, or leaves the tail of the
        // last word alone, fails.
        std::vector<uint64_t> words(num_words + 1, ~uint64_t(0));
        markAbove(codes.data(), size, limit, words.data());
        for (uint64_t i = 0; i < num_words * 64; ++i) {
          ASSERT_EQ(marked(words, i), i < size && codes[i] > limit) << size << " " << i;
        }
        // The same codes read through rows (a column twice as long, the
        // rows in random order).
        std::vector<uint32_t> column(2 * size + 1);
        std::vector<uint32_t> rows(size);
        for (uint64_t i = 0; i < size; ++i) {
          rows[i] = static_cast<uint32_t>(gen() % column.size());
          column[rows[i]] = codes[i];
        }
        // Rows may repeat, and the last write to a column entry wins. Reading the codes back makes
        // them what the kernel sees: rows {3, 3} with codes {7, 9} become {9, 9}.
        for (uint64_t i = 0; i < size; ++i) {
          codes[i] = column[rows[i]];
        }
        std::vector<uint64_t> at_rows(num_words + 1, ~uint64_t(0));
        markAboveAt(column.data(), rows.data(), size, limit, at_rows.data());
        for (uint64_t i = 0; i < num_words * 64; ++i) {
          ASSERT_EQ(marked(at_rows, i), i < size && codes[i] > limit) << size << " " << i;
        }
        expectKeepsMarks(
            gen, size, [&](bool above, uint64_t* kept) { keepMarkedAbove(codes.data(), size, limit, above, kept); },
            [&](uint64_t i) { return codes[i] > limit; });
      }
      // Short codes, exact or coarse: a code equal to the limit decided by
      // a fine code read through a row, where a column is given.
      for (uint16_t limit : {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF}) {
        std::vector<uint16_t> codes(size);
        for (auto& code : codes) {
          code = static_cast<uint16_t>(gen() % 3 == 0 ? limit + (gen() % 3) - 1 : gen());
        }
        std::vector<uint32_t> fine(2 * size + 1);
        std::vector<uint32_t> rows(size);
        for (auto& code : fine) {
          // Fine codes run from 0x7FFFFFFE to 0x80000002. Of the limits below, 0 puts all of them
          // above, 0xFFFFFFFF none, and the two in between split them across the sign bit.
          code = static_cast<uint32_t>(gen() % 5) + 0x7FFFFFFEu;
        }
        for (auto& row : rows) {
          row = static_cast<uint32_t>(gen() % fine.size());
        }
        for (uint32_t fine_limit : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
          for (bool refine : {false, true}) {
            // Without a fine column a code equal to the limit counts as not above. The struct is
            // given pointers into fine and rows, which have to stay alive and unmoved while it is
            // used.
            const ShortCodeLimit short_limit{limit, refine ? fine.data() : nullptr, rows.data(), fine_limit};
            auto is_above = [&](uint64_t i) {
              return codes[i] > limit || (refine && codes[i] == limit && fine[rows[i]] > fine_limit);
            };
            std::vector<uint64_t> words(num_words + 1, ~uint64_t(0));
            markShortAbove(codes.data(), size, short_limit, words.data());
            for (uint64_t i = 0; i < num_words * 64; ++i) {
              ASSERT_EQ(marked(words, i), i < size && is_above(i)) << size << " " << i;
            }
            expectKeepsMarks(
                gen, size,
                [&](bool above, uint64_t* kept) { keepMarkedShortAbove(codes.data(), size, short_limit, above, kept); },
                is_above);
          }
        }
      }
      for (double split_value : specials) {
        std::vector<double> values(size);
        for (auto& value : values) {
          // Half of the values are specials, so ties and NaN are frequent; the others are whole
          // numbers from -2 to 2.
          value = gen() % 2 == 0 ? specials[gen() % specials.size()] : static_cast<double>(gen() % 5) - 2.0;
        }
        std::vector<uint64_t> words(num_words + 1, ~uint64_t(0));
        markNotAtMost(values.data(), size, split_value, words.data());
        for (uint64_t i = 0; i < num_words * 64; ++i) {
          // Not the same as values[i] > split_value: a NaN on either side makes <= false, so the
          // position is marked. -0 and +0 compare equal and are not marked against each other.
          ASSERT_EQ(marked(words, i), i < size && !(values[i] <= split_value)) << size << " " << i;
        }
      }
    }
  });
}

TEST(bitKernels, CountsAndSelectsTheMarks) {
  forEachKernel([&]() {
    std::mt19937_64 gen(7);
    for (uint64_t size : lengths()) {
      const uint64_t num_words = (size + 63) / 64;
      // Out of 64: from about one mark per word, with gaps that can span words, to almost full
      // words.
      for (uint64_t density : {1u, 8u, 32u, 63u}) {
        std::vector<uint64_t> words(num_words + 1, 0);
        std::vector<uint64_t> positions;
        for (uint64_t i = 0; i < size; ++i) {
          if (gen() % 64 < density) {
            words[i / 64] |= uint64_t(1) << (i % 64);
            positions.push_back(i);
          }
        }
        ASSERT_EQ(countMarks(words.data(), num_words), positions.size());
        for (uint64_t rank = 0; rank < positions.size(); ++rank) {
          // Ranks count from 0. The kernel is given no length, so the rank has to be below the
          // number of marks.
          ASSERT_EQ(selectMark(words.data(), rank), positions[rank]) << size << " rank " << rank;
          // nextMark gets no length either, so it is only asked where a later mark exists.
          if (rank + 1 < positions.size()) {
            ASSERT_EQ(nextMark(words.data(), positions[rank]), positions[rank + 1]);
          }
        }
      }
    }
  });
}

TEST(bitKernels, KeepsTheFirstMarkOfEveryRun) {
  // Runs of every length from 1 (no ties) to long ones across words; marks
  // dense and sparse; the first position always starts a run.
  std::mt19937_64 gen(11);
  for (uint64_t size : lengths()) {
    const uint64_t num_words = (size + 63) / 64;
    for (uint64_t run_length : {1u, 2u, 5u, 70u, 200u}) {
      for (uint64_t density : {2u, 16u, 60u}) {
        // A set bit i says that position i belongs to the same run as position i - 1.
        std::vector<uint64_t> continues(num_words + 1, 0);
        std::vector<uint64_t> words(num_words + 1, 0);
        std::vector<uint64_t> run_of(size);
        uint64_t run = 0;
        for (uint64_t i = 0; i < size; ++i) {
          // A run ends with chance 1 / run_length at each step, so 1 makes every position its own
          // run, while 70 and 200 often give runs that cross word borders.
          const bool starts = i == 0 || gen() % run_length == 0;
          if (!starts) {
            continues[i / 64] |= uint64_t(1) << (i % 64);
          } else if (i > 0) {
            ++run;
          }
          run_of[i] = run;
          if (gen() % 64 < density) {
            words[i / 64] |= uint64_t(1) << (i % 64);
          }
        }
        // Position 0 starts a run whatever its continuation bit says.
        continues[0] |= 1;
        std::vector<uint64_t> expected(num_words + 1, 0);
        // Run numbers start at 0 and stay below the size, so this value matches no run and the
        // first mark is kept.
        uint64_t last_run_marked = ~uint64_t(0);
        for (uint64_t i = 0; i < size; ++i) {
          if (marked(words, i) && run_of[i] != last_run_marked) {
            expected[i / 64] |= uint64_t(1) << (i % 64);
            last_run_marked = run_of[i];
          }
        }
        // Changes the marks in place, so the expected marks are built before the call. For a run
        // over positions 2 to 6 with marks at 3 and 5, only 3 stays.
        keepFirstOfRuns(words.data(), continues.data(), num_words);
        // Compares whole vectors, so the extra word past num_words must also still be 0.
        ASSERT_EQ(words, expected) << size << " " << run_length << " " << density;
      }
    }
  }
}

}  // namespace
}  // namespace quillmoor
