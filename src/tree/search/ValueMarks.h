#ifndef QUILLMOOR_VALUEMARKS_H_
#define QUILLMOOR_VALUEMARKS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tree/kernels/bitKernels.h"

namespace quillmoor {

// A set of value positions (positions in a variable's sorted distinct
// values) as one bit per position, for the searches that need the distinct
// values of a node's samples in order: mark the node's positions, then
// count, rank, select or visit them in ascending order, then clear. Only the
// words between the lowest and the highest marked position are visited, so
// a node costs its samples plus that span / 64, never the whole variable.
class ValueMarks {
 public:
  // Room for positions 0 .. num_positions-1; all unmarked.
  void resize(uint64_t num_positions);
  void release();
  // Whether a position can be marked.
  bool holds(uint64_t position) const { return position / 64 < words.size(); }

  // Marks position_of(i) for i = 0 .. count-1. The lowest and highest
  // position are tracked in two independent pairs of locals, so that their
  // comparisons chain only every other sample (and stay off the members,
  // which the words could alias).
  template <typename PositionOf>
  void markAll(uint64_t count, PositionOf position_of) {
    uint64_t* const bits = words.data();
    uint64_t low0 = low, low1 = low;
    uint64_t high0 = high, high1 = high;
    auto mark = [bits](uint64_t position, uint64_t& lowest, uint64_t& highest) {
      bits[position / 64] |= uint64_t(1) << (position % 64);
      lowest = position < lowest ? position : lowest;
      highest = position > highest ? position : highest;
    };
    uint64_t i = 0;
    for (; i + 2 <= count; i += 2) {
      mark(position_of(i), low0, high0);
      mark(position_of(i + 1), low1, high1);
    }
    if (i < count) {
      mark(position_of(i), low0, high0);
    }
    low = std::min(low0, low1);
    high = std::max(high0, high1);
  }

  // As markAll, where the lowest and highest position are known already
  // (both among the positions marked): no comparisons per position.
  template <typename PositionOf>
  void markAllWithin(uint64_t count, PositionOf position_of, uint64_t lowest, uint64_t highest) {
    uint64_t* const bits = words.data();
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t position = position_of(i);
      bits[position / 64] |= uint64_t(1) << (position % 64);
    }
    low = std::min(low, lowest);
    high = std::max(high, highest);
  }

  // As markAll, for many positions compared to the room: counts and scans
  // then cover all words, and no lowest or highest position is tracked.
  template <typename PositionOf>
  void markAllDense(uint64_t count, PositionOf position_of) {
    uint64_t* const bits = words.data();
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t position = position_of(i);
      bits[position / 64] |= uint64_t(1) << (position % 64);
    }
    low = 0;
    high = 64 * words.size() - 1;
  }

  // Number of marked positions; also prepares rank.
  uint64_t count();
  // Number of marked positions below `position` (after count).
  uint64_t rank(uint64_t position) const {
    const uint64_t w = position / 64;
    return prefix[w - low / 64] + countBits(words[w] & ((uint64_t(1) << (position % 64)) - 1));
  }
  // The marked position of rank `rank` (0 is the lowest).
  uint64_t select(uint64_t rank) const;
  // As select, after count: a binary search of the marks before each word
  // instead of a walk over the words.
  uint64_t selectCounted(uint64_t rank) const;
  // The highest marked position; there must be one.
  uint64_t highest() const { return high; }
  // The lowest marked position above `position`; there must be one.
  uint64_t nextAfter(uint64_t position) const;

  // Calls visit(position) for every marked position, ascending.
  template <typename Visit>
  void forEach(Visit visit) const {
    if (high < low) {
      return;
    }
    for (uint64_t w = low / 64; w <= high / 64; ++w) {
      uint64_t word = words[w];
      while (word != 0) {
        visit(w * 64 + lowestBit(word));
        word &= word - 1;
      }
    }
  }

  // Unmarks everything marked since the last clear.
  void clear();

  // The words, and after count the marks before each word from the lowest
  // marked one (firstWord) on: for kernels that rank many positions.
  const uint64_t* wordData() const { return words.data(); }
  const uint64_t* prefixData() const { return prefix.data(); }
  uint64_t firstWord() const { return low / 64; }

  static uint64_t countBits(uint64_t word) { return quillmoor::countBits(word); }
  // Position of the lowest and of the highest set bit of a non-zero word.
  static uint64_t lowestBit(uint64_t word) { return static_cast<uint64_t>(__builtin_ctzll(word)); }
  static uint64_t highestBit(uint64_t word) { return 63 - static_cast<uint64_t>(__builtin_clzll(word)); }

 private:
  std::vector<uint64_t> words;
  // Marked positions per word before it, for the words low/64 .. high/64.
  std::vector<uint64_t> prefix;
  uint64_t low = ~uint64_t(0);
  uint64_t high = 0;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_VALUEMARKS_H_
