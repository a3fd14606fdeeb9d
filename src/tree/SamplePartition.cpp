#include "SamplePartition.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ValueMarks.h"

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

}  // namespace

void SamplePartition::setRightBitsAbove(const uint32_t* codes, uint64_t size, uint32_t limit) {
#if defined(__SSE2__)
  // Sixteen codes per step: compared four at a time (unsigned, by flipping
  // the sign bits), each comparison's four lanes taken as four marks.
  const uint64_t num_words = (size + 63) / 64;
  if (right_bits.size() < num_words) {
    right_bits.resize(num_words);
  }
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i bound = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(limit)), flip);
  auto marks_of_four = [&](const uint32_t* four) -> uint64_t {
    const __m128i values = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(four)), flip);
    return static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(values, bound))));
  };
  uint64_t i = 0;
  for (uint64_t w = 0; w + 1 < num_words; ++w) {
    uint64_t word = 0;
    for (uint64_t b = 0; b < 64; b += 16, i += 16) {
      const uint64_t sixteen = marks_of_four(codes + i) | marks_of_four(codes + i + 4) << 4
          | marks_of_four(codes + i + 8) << 8 | marks_of_four(codes + i + 12) << 12;
      word |= sixteen << b;
    }
    right_bits[w] = word;
  }
  if (num_words > 0) {
    uint64_t word = 0;
    for (uint64_t b = 0; i < size; ++b, ++i) {
      word |= static_cast<uint64_t>(codes[i] > limit ? 1 : 0) << b;
    }
    right_bits[num_words - 1] = word;
  }
  range_size = size;
#else
  setRightBits(size, [codes, limit](uint64_t i) { return codes[i] > limit; });
#endif
}

uint64_t SamplePartition::findMoves() {
  // Locals throughout: the lists written could alias the members.
  const uint64_t size = range_size;
  const uint64_t num_words = (size + 63) / 64;
  const uint64_t* const bits = right_bits.data();
  uint64_t num_right = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    num_right += ValueMarks::countBits(bits[w]);
  }
  const uint64_t left = size - num_right;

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
  num_left = left;
  num_moves = moves;
  return left;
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

uint64_t SamplePartition::apply(uint64_t* array) {
  const uint64_t left = findMoves();
  if (left < range_size) {
    if (tokens.size() < num_moves + 1) {
      tokens.resize(num_moves + 1);
    }
    moveArray(array, tokens.data());
  }
  return left;
}

void SamplePartition::replay(uint32_t* array) {
  if (num_left < range_size) {
    if (narrow_tokens.size() < num_moves + 1) {
      narrow_tokens.resize(num_moves + 1);
    }
    moveArray(array, narrow_tokens.data());
  }
}

void SamplePartition::release() {
  right_bits = std::vector<uint64_t>();
  front_right = std::vector<uint64_t>();
  back_left = std::vector<uint64_t>();
  tokens = std::vector<uint64_t>();
  narrow_tokens = std::vector<uint32_t>();
  range_size = 0;
  num_left = 0;
  num_moves = 0;
}

}  // namespace quillmoor
