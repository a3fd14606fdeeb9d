#include "tree/search/SamplePartition.h"

#include <algorithm>
#include <cstring>

#include "tree/kernels/bitKernels.h"
#include "tree/kernels/partitionKernels.h"
#include "tree/search/ValueMarks.h"

namespace quillmoor {

namespace {

// Mask of the bits from..63 of a word (from < 64).
inline uint64_t bitsFrom(uint64_t from) {
  return ~uint64_t(0) << from;
}

// Mask of the bits 0..to-1 of a word (to <= 64).
inline uint64_t bitsBelow(uint64_t to) {
  return to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
}

// The 64 marks from position pos on (marks beyond the range read as 0: the
// word after the last one is kept zero).
inline uint64_t marksAt(const uint64_t* words, uint64_t pos) {
  const uint64_t w = pos / 64;
  const uint64_t shift = pos % 64;
  return shift == 0 ? words[w] : (words[w] >> shift) | (words[w + 1] << (64 - shift));
}

}  // namespace

template <>
SamplePartition::Scratch<uint16_t>& SamplePartition::scratchFor<uint16_t>() {
  return scratch16;
}
template <>
SamplePartition::Scratch<uint32_t>& SamplePartition::scratchFor<uint32_t>() {
  return scratch32;
}
template <>
SamplePartition::Scratch<uint64_t>& SamplePartition::scratchFor<uint64_t>() {
  return scratch64;
}
template <>
SamplePartition::Scratch<double>& SamplePartition::scratchFor<double>() {
  return scratch_double;
}

uint64_t SamplePartition::prepareWords(uint64_t size) {
  const uint64_t num_words = (size + 63) / 64;
  if (right_bits.size() < num_words + 1) {
    right_bits.resize(num_words + 1);
  }
  right_bits[num_words] = 0;
  range_size = size;
  return num_words;
}

void SamplePartition::setRightBitsAbove(const uint32_t* codes, uint64_t size, uint32_t limit) {
  prepareWords(size);
  markAbove(codes, size, limit, right_bits.data());
}

void SamplePartition::setRightBitsAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit) {
  prepareWords(size);
  markShortAbove(codes, size, limit, right_bits.data());
}

bool SamplePartition::movesShortArraysByVectors() {
  return partitionKernel<uint16_t>() != nullptr;
}

void SamplePartition::setRightBitsAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit) {
  prepareWords(size);
  markAboveAt(column, rows, size, limit, right_bits.data());
}

void SamplePartition::setRightBitsNotAtMost(const double* values, uint64_t size, double split_value) {
  prepareWords(size);
  markNotAtMost(values, size, split_value, right_bits.data());
}

uint64_t SamplePartition::countLeft() const {
  return range_size - countMarks(right_bits.data(), (range_size + 63) / 64);
}

template <typename T>
void SamplePartition::move(T* array) {
  const uint64_t size = range_size;
  const uint64_t left = num_left;
  // Nothing goes right: the order stays.
  if (left == size) {
    return;
  }
  if (const auto kernel = partitionKernel<T>()) {
    // Two lists of up to `size` entries, each with padding on both sides.
    const uint64_t pad = kPartitionListPadBytes / sizeof(T);
    const uint64_t list_size = size + 2 * pad;
    std::vector<T>& lists = scratchFor<T>().lists;
    if (lists.size() < 2 * list_size) {
      lists.resize(2 * list_size);
    }
    // Moved as bits of their width.
    typedef PartitionWord<T> Word;
    kernel(reinterpret_cast<Word*>(array), size, left, right_bits.data(), reinterpret_cast<Word*>(lists.data() + pad),
        reinterpret_cast<Word*>(lists.data() + list_size + pad));
    return;
  }
  if (!moves_found) {
    findMoves();
    moves_found = true;
  }
  std::vector<T>& tokens = scratchFor<T>().tokens;
  if (tokens.size() < num_moves + 1) {
    tokens.resize(num_moves + 1);
  }
  moveArray(array, tokens.data());
}

void SamplePartition::findMoves() {
  // Locals throughout: the lists written could alias the members.
  const uint64_t size = range_size;
  const uint64_t num_words = (size + 63) / 64;
  const uint64_t* const bits = right_bits.data();
  const uint64_t left = num_left;

  // As many right-going positions below `left` as left-going ones from it on.
  uint64_t moves = 0;
  for (uint64_t w = 0; w * 64 < left; ++w) {
    moves += ValueMarks::countBits(bits[w] & bitsBelow(left - w * 64));
  }
  if (front_right.size() < moves) {
    front_right.resize(moves);
    back_left.resize(moves);
  }
  // Both lists ascending, each in its own pass over the words.
  uint64_t* front = front_right.data();
  for (uint64_t w = 0; w * 64 < left; ++w) {
    uint64_t word = bits[w] & bitsBelow(left - w * 64);
    while (word != 0) {
      *front++ = w * 64 + ValueMarks::lowestBit(word);
      word &= word - 1;
    }
  }
  uint64_t* back = back_left.data();
  for (uint64_t w = left / 64; w < num_words; ++w) {
    uint64_t word = ~bits[w] & bitsBelow(size - w * 64);
    if (w == left / 64) {
      word &= bitsFrom(left % 64);
    }
    while (word != 0) {
      *back++ = w * 64 + ValueMarks::lowestBit(word);
      word &= word - 1;
    }
  }
  num_moves = moves;
}

template <typename T>
void SamplePartition::moveArray(T* array, T* token) const {
  const uint64_t size = range_size;
  const uint64_t left = num_left;
  const uint64_t moves = num_moves;
  const uint64_t* const front = front_right.data();
  const uint64_t* const back = back_left.data();

  // The right-going positions below `left`, from the top down, pair with the
  // left-going ones from `left` on, from the bottom up: the left-going
  // sample takes the place, the right-going one becomes the next token.
  uint64_t num_tokens = 0;
  if (((right_bits[left / 64] >> (left % 64)) & 1) != 0) {
    token[num_tokens++] = array[left];
  }
  for (uint64_t k = 0; k < moves; ++k) {
    const uint64_t p = front[moves - 1 - k];
    token[num_tokens++] = array[p];
    array[p] = array[back[k]];
  }

  // The right part: every slot takes the next slot's sample, then the slot
  // below each left-going sample (whose sample went to the front) and the
  // last slot take the tokens in turn.
  std::memmove(array + left, array + left + 1, (size - left - 1) * sizeof(T));
  uint64_t next_token = 0;
  for (uint64_t k = 0; k < moves; ++k) {
    const uint64_t q = back[k];
    if (q > left) {
      array[q - 1] = token[next_token++];
    }
  }
  array[size - 1] = token[next_token];
}

void SamplePartition::release() {
  right_bits = std::vector<uint64_t>();
  front_right = std::vector<uint64_t>();
  back_left = std::vector<uint64_t>();
  scratch16 = Scratch<uint16_t>();
  scratch32 = Scratch<uint32_t>();
  scratch64 = Scratch<uint64_t>();
  scratch_double = Scratch<double>();
  range_size = 0;
  num_left = 0;
  num_moves = 0;
  moves_found = false;
}

template void SamplePartition::move<uint16_t>(uint16_t*);
template void SamplePartition::move<uint32_t>(uint32_t*);
template void SamplePartition::move<uint64_t>(uint64_t*);
template void SamplePartition::move<double>(double*);

}  // namespace quillmoor
