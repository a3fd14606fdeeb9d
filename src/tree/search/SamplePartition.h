#ifndef QUILLMOOR_SAMPLEPARTITION_H_
#define QUILLMOOR_SAMPLEPARTITION_H_

#include <cstdint>
#include <vector>

#include "tree/kernels/bitKernels.h"

namespace quillmoor {

// The in-place partition of a node's range of samples, computed without
// touching the samples one at a time.
//
// The growth rule walks a position p from the start of the range and a
// boundary b from its end: a sample at p that goes left stays (p advances);
// a sample that goes right is swapped with the one just before b, and b
// moves one step left. This class reproduces the order that rule leaves,
// exactly, in two steps: the caller marks the positions that go right
// (setRightBits and its vector forms), and apply reorders the range by the
// marks; replay reorders further arrays kept parallel to the first.
//
// With L the number of positions that go left, the rule leaves every left
// sample below L where it was and fills the right-going positions below L,
// in ascending order, with the left-going samples from L on, taken from the
// top down. In the right part every right-going sample above L moves one
// slot down; the slot below each left-going sample there, and the last slot,
// take in turn the sample at L (when it goes right) and then the right-going
// samples from below L, the highest first.
//
// That closed form moves whole vectors: the left-going samples from L on and
// the right-going ones up to L are compressed into two lists, and each part
// is rewritten by expanding a list into the marked lanes. The vector kernels
// (AVX-512, AVX2) do so where the CPU has them; the portable kernel finds the
// individual moves from the marks instead. All leave the same order.
class SamplePartition {
 public:
  // Marks the positions 0 .. size-1 of a range: position i goes right when
  // goes_right(i) is true. Eight marks are packed at a time.
  template <typename Predicate>
  void setRightBits(uint64_t size, Predicate goes_right) {
    const uint64_t num_words = prepareWords(size);
    uint64_t i = 0;
    for (uint64_t w = 0; w + 1 < num_words; ++w) {
      uint64_t word = 0;
      for (uint64_t b = 0; b < 64; b += 8, i += 8) {
        const uint64_t byte = bit(goes_right(i)) | bit(goes_right(i + 1)) << 1 | bit(goes_right(i + 2)) << 2 |
                              bit(goes_right(i + 3)) << 3 | bit(goes_right(i + 4)) << 4 | bit(goes_right(i + 5)) << 5 |
                              bit(goes_right(i + 6)) << 6 | bit(goes_right(i + 7)) << 7;
        word |= byte << b;
      }
      right_bits[w] = word;
    }
    if (num_words > 0) {
      uint64_t word = 0;
      for (uint64_t b = 0; i < size; ++b, ++i) {
        word |= bit(goes_right(i)) << b;
      }
      right_bits[num_words - 1] = word;
    }
  }

  // Marks the positions 0 .. size-1 whose code lies above `limit`.
  void setRightBitsAbove(const uint32_t* codes, uint64_t size, uint32_t limit);
  // The same for short codes, exact or coarse (bitKernels.h).
  void setRightBitsAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit);
  // The same with the codes of position i at column[rows[i]]; every row
  // below 2^31.
  void setRightBitsAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit);
  // Marks the positions 0 .. size-1 whose value is not at most
  // `split_value`: those above it, and NaN.
  void setRightBitsNotAtMost(const double* values, uint64_t size, double split_value);

  // Reorders array[0 .. size-1] of the marked range; returns the number of
  // positions that go left, the offset of the right part.
  uint64_t apply(uint64_t* array) { return applyFirst(array); }
  uint64_t apply(uint32_t* array) { return applyFirst(array); }
  // Reorders another array kept parallel to the one of the last apply in
  // the same way.
  void replay(uint64_t* array) { move(array); }
  void replay(uint32_t* array) { move(array); }
  void replay(uint16_t* array) { move(array); }
  void replay(double* array) { move(array); }

  // Number of positions that go left in the marked range, without moving.
  uint64_t countLeft() const;
  // The marks of the range, one bit per position, 64 to a word.
  const uint64_t* rightBits() const { return right_bits.data(); }
  uint64_t rangeSize() const { return range_size; }

  // Releases the working memory.
  void release();

  // Whether arrays of 16-bit elements are moved by a vector kernel (which
  // needs AVX-512 VBMI2); without one they take the portable kernel, which
  // costs more than moving 32-bit elements by vectors.
  static bool movesShortArraysByVectors();

 private:
  static uint64_t bit(bool value) { return value ? 1 : 0; }

  // Room for the marks of `size` positions (and one zero word beyond, which
  // the vector kernels may read); returns the number of words.
  uint64_t prepareWords(uint64_t size);

  template <typename T>
  uint64_t applyFirst(T* array) {
    num_left = countLeft();
    moves_found = false;
    move(array);
    return num_left;
  }
  template <typename T>
  void move(T* array);

  // The portable kernel. The moves of the marked range: the right-going
  // positions below the left part's end (front_right) and the left-going
  // positions from there on (back_left), both ascending; the k-th from the
  // top of the first pairs with the k-th of the second.
  void findMoves();
  // Performs the moves found on one array, with room for moves + 1 tokens:
  // the samples that land, in turn, on the slots below the left-going
  // samples of the right part and on the last slot.
  template <typename T>
  void moveArray(T* array, T* token) const;

  std::vector<uint64_t> right_bits;
  uint64_t range_size = 0;
  uint64_t num_left = 0;
  uint64_t num_moves = 0;
  bool moves_found = false;
  std::vector<uint64_t> front_right;
  std::vector<uint64_t> back_left;
  // Per element type: the tokens of the portable kernel, and the two lists of
  // the vector kernels, each with 64 bytes of room before and after, which
  // the vector kernels read and write past.
  template <typename T>
  struct Scratch {
    std::vector<T> tokens;
    std::vector<T> lists;
  };
  template <typename T>
  Scratch<T>& scratchFor();
  Scratch<uint16_t> scratch16;
  Scratch<uint32_t> scratch32;
  Scratch<uint64_t> scratch64;
  Scratch<double> scratch_double;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_SAMPLEPARTITION_H_
