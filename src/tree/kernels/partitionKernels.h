#ifndef QUILLMOOR_PARTITIONKERNELS_H_
#define QUILLMOOR_PARTITIONKERNELS_H_

// Kernels of the in-place partition of a node's range (SamplePartition):
// the order the growth's swap rule leaves, from the marks of the positions
// that go right (bitKernels.h), in its closed form. The vector versions
// compress and expand whole vectors (AVX-512; AVX2 by permutation tables);
// the portable version takes the same steps one element at a time. All
// leave the same order; elements are moved as bits, so one kernel serves
// every type of an element's width.

#include <cstdint>
#include <type_traits>

#include "common/cpuFeatures.h"
#include "tree/kernels/kernelTable.h"

namespace quillmoor {

// Room of the kernels' lists before their first and after their last entry:
// a vector kernel reads the 64 bytes before a list's current end and stores
// whole vectors at its end.
constexpr uint64_t kPartitionListPadBytes = 64;

// Reorders array[0 .. size-1], whose positions that go right are marked in
// bits (with a zero word after the last one), of which `left` go left.
// back_list and token_list: room for size entries each, with
// kPartitionListPadBytes before and after.
namespace portable {
void partition(uint16_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint16_t* back_list,
    uint16_t* token_list);
void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint32_t* back_list,
    uint32_t* token_list);
void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint64_t* back_list,
    uint64_t* token_list);
}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)
namespace avx2 {
void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint32_t* back_list,
    uint32_t* token_list);
void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint64_t* back_list,
    uint64_t* token_list);
}  // namespace avx2
namespace avx512 {
void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint32_t* back_list,
    uint32_t* token_list);
void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint64_t* back_list,
    uint64_t* token_list);
}  // namespace avx512
namespace avx512vbmi2 {
void partition(uint16_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint16_t* back_list,
    uint16_t* token_list);
}  // namespace avx512vbmi2
#endif  // QUILLMOOR_X86_KERNELS

// The unsigned type of T's width, as which the kernels move T.
template <typename T>
using PartitionWord =
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

// This CPU's vector kernel for elements of T's width, or null where the
// portable steps serve (SamplePartition then finds the moves once for all
// arrays of a range).
template <typename T>
auto partitionKernel() {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "elements of 2, 4 or 8 bytes");
  if constexpr (sizeof(T) == 2) {
    return kernels().partition16;
  } else if constexpr (sizeof(T) == 4) {
    return kernels().partition32;
  } else {
    return kernels().partition64;
  }
}

}  // namespace quillmoor

#endif  // QUILLMOOR_PARTITIONKERNELS_H_
