// The passes of the vector partition kernels, written once over the lane
// operations of an instruction set (partitionKernels.cpp, Lanes).
//
// No include guard: partitionKernels.cpp includes this file once per
// instruction set, each time in a namespace of its own and under that
// set's `#pragma GCC target`. The compiler gives a function the
// instructions of the target in force where it is defined, and a template
// cannot take its target from a template argument; a template defined
// without a target could not inline the lane operations. Defined once per
// target, the same templates serve every set.

// C on one block at `at`: its marked lanes `sub` take the next entries of
// back_list from its top down.
template <typename Lanes, typename T>
static inline __attribute__((always_inline)) void fillHoles(T* at, uint32_t sub, T*& back_end) {
  if (sub != 0) {
    const typename Lanes::Vector next = Lanes::topDown(back_end);
    Lanes::store(at, sub, Lanes::expandInto(next, sub, next));
    back_end -= __builtin_popcount(sub);
  }
}

// D on one block at `at`, lanes `valid` of it: each takes the sample after
// it, or where `takes` is set, the next token from the top down.
template <typename Lanes, typename T>
static inline __attribute__((always_inline)) void shiftBlock(T* at, uint32_t valid, uint32_t takes, T*& token_end) {
  constexpr uint64_t kAll = (uint64_t(1) << Lanes::kLanes) - 1;
  if (valid == kAll) {
    const typename Lanes::Vector after = Lanes::loadAll(at + 1);
    Lanes::storeAll(at, Lanes::expandInto(after, takes, Lanes::topDown(token_end)));
  } else if (valid != 0) {
    const typename Lanes::Vector after = Lanes::load(valid, at + 1);
    Lanes::store(at, valid, Lanes::expandInto(after, takes, Lanes::topDown(token_end)));
  }
  token_end -= __builtin_popcount(takes);
}

// A compressing pass over the left part (B, with C when kHoles) or over the
// right part (A, with D when kShift).
template <typename Lanes, bool kLeftPart, bool kHoles, bool kShift, typename T>
static inline __attribute__((always_inline)) void partitionPass(T* a, uint64_t n, uint64_t left, const uint64_t* bits,
    T*& back_end, T*& token_end) {
  constexpr uint64_t kLanes = Lanes::kLanes;
  constexpr uint64_t kAll = (uint64_t(1) << kLanes) - 1;
  const uint64_t from = kLeftPart ? 0 : left;
  const uint64_t to = kLeftPart ? left + 1 : n;
  T*& out = kLeftPart ? token_end : back_end;
  for (uint64_t w = from / 64; w * 64 < to; ++w) {
    const uint64_t base = w * 64;
    uint64_t in_range = ~uint64_t(0);
    if (base < from)
      in_range &= ~uint64_t(0) << (from - base);
    if (to - base < 64)
      in_range &= (uint64_t(1) << (to - base)) - 1;
    const uint64_t marked = (kLeftPart ? bits[w] : ~bits[w]) & in_range;
    uint64_t holes = 0;
    uint64_t shift_range = 0;
    if (kHoles) {
      holes = bits[w] & (left - base < 64 ? (uint64_t(1) << (left - base)) - 1 : ~uint64_t(0));
    }
    if (kShift && base < n - 1) {
      shift_range = in_range;
      if (n - 1 - base < 64)
        shift_range &= (uint64_t(1) << (n - 1 - base)) - 1;
    }
    const uint64_t takes = ~((bits[w] >> 1) | (bits[w + 1] << 63)) & shift_range;
    const bool whole = to - base >= 64;
    for (uint64_t b = 0; b < 64 && base + b < to; b += kLanes) {
      T* const at = a + base + b;
      const uint32_t sub = static_cast<uint32_t>((marked >> b) & kAll);
      const typename Lanes::Vector v =
          whole ? Lanes::loadAll(at) : Lanes::load(static_cast<uint32_t>((in_range >> b) & kAll), at);
      Lanes::storeAll(out, Lanes::compress(sub, v));
      out += __builtin_popcount(sub);
      if (kHoles) {
        fillHoles<Lanes>(at, static_cast<uint32_t>((holes >> b) & kAll), back_end);
      }
      if (kShift) {
        shiftBlock<Lanes>(at, static_cast<uint32_t>((shift_range >> b) & kAll),
            static_cast<uint32_t>((takes >> b) & kAll), token_end);
      }
    }
  }
}

// The closed form (partitionKernels.cpp) on vectors of Lanes.
template <typename Lanes, typename T>
static inline __attribute__((always_inline)) void partitionByLanes(T* a, uint64_t n, uint64_t left,
    const uint64_t* bits, T* back_list, T* token_list) {
  constexpr uint64_t kLanes = Lanes::kLanes;
  constexpr uint64_t kAll = (uint64_t(1) << kLanes) - 1;
  if (left >= n) {
    return;
  }
  T* back_end = back_list;
  T* token_end = token_list;
  // A and B; with a walk of the larger part, the other part's pass first.
  const bool fuse = n * sizeof(T) >= kFusedWalkBytes;
  const bool with_c = fuse && left >= n - left;
  const bool with_d = fuse && !with_c;
  if (with_c) {
    partitionPass<Lanes, false, false, false>(a, n, left, bits, back_end, token_end);
    partitionPass<Lanes, true, true, false>(a, n, left, bits, back_end, token_end);
  } else if (with_d) {
    partitionPass<Lanes, true, false, false>(a, n, left, bits, back_end, token_end);
    partitionPass<Lanes, false, false, true>(a, n, left, bits, back_end, token_end);
  } else {
    partitionPass<Lanes, false, false, false>(a, n, left, bits, back_end, token_end);
    partitionPass<Lanes, true, false, false>(a, n, left, bits, back_end, token_end);
  }
  // C, unless it ran with B.
  for (uint64_t w = 0; !with_c && w * 64 < left; ++w) {
    const uint64_t base = w * 64;
    uint64_t marked = bits[w];
    if (left - base < 64)
      marked &= (uint64_t(1) << (left - base)) - 1;
    for (uint64_t b = 0; b < 64 && marked >> b != 0; b += kLanes) {
      fillHoles<Lanes>(a + base + b, static_cast<uint32_t>((marked >> b) & kAll), back_end);
    }
  }
  // D, unless it ran with A.
  const uint64_t d_stop = n - 1;
  for (uint64_t w = left / 64; !with_d && w * 64 < d_stop; ++w) {
    const uint64_t base = w * 64;
    uint64_t in_range = ~uint64_t(0);
    if (base < left)
      in_range &= ~uint64_t(0) << (left - base);
    if (d_stop - base < 64)
      in_range &= (uint64_t(1) << (d_stop - base)) - 1;
    const uint64_t takes = ~((bits[w] >> 1) | (bits[w + 1] << 63)) & in_range;
    for (uint64_t b = 0; b < 64 && base + b < d_stop; b += kLanes) {
      shiftBlock<Lanes>(a + base + b, static_cast<uint32_t>((in_range >> b) & kAll),
          static_cast<uint32_t>((takes >> b) & kAll), token_end);
    }
  }
  std::memcpy(a + n - 1, token_end - 1, sizeof(T));
}
