// The partition kernels: the portable version leaves the order of the swap
// rule, and every vector version the order of the portable one, also on
// ranges long enough for the walk that fuses two passes.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/kernels/partitionKernels.h"

namespace quillmoor {
namespace {

// The partition rule of growth, one sample at a time.
template <typename T>
void partitionBySwaps(std::vector<T>& samples, const std::vector<bool>& goes_right_at) {
  // Whether a sample goes right is a property of the sample: tracked by its
  // starting position.
  std::vector<uint64_t> origin(samples.size());
  for (uint64_t i = 0; i < origin.size(); ++i) {
    origin[i] = i;
  }
  uint64_t right_start = samples.size();
  uint64_t pos = 0;
  while (pos < right_start) {
    if (goes_right_at[origin[pos]]) {
      --right_start;
      std::swap(samples[pos], samples[right_start]);
      std::swap(origin[pos], origin[right_start]);
    } else {
      ++pos;
    }
  }
}

struct Range {
  std::vector<bool> goes_right;
  std::vector<uint64_t> bits;
  uint64_t left = 0;
};

// A range of `size` positions, a share of them going right, at random or in
// runs.
Range randomRange(std::mt19937_64& gen, uint64_t size, double share, bool runs) {
  Range range;
  range.goes_right.resize(size);
  range.bits.assign(size / 64 + 2, 0);
  std::bernoulli_distribution right(share);
  bool current = right(gen);
  for (uint64_t i = 0; i < size; ++i) {
    current = runs ? (gen() % 16 == 0 ? !current : current) : right(gen);
    range.goes_right[i] = current;
    if (current) {
      range.bits[i / 64] |= uint64_t(1) << (i % 64);
    } else {
      ++range.left;
    }
  }
  return range;
}

// The kernel on a copy of `array`, with fresh padded lists.
template <typename T, typename Kernel>
std::vector<T> partitioned(Kernel kernel, std::vector<T> array, const Range& range) {
  const uint64_t size = array.size();
  const uint64_t pad = kPartitionListPadBytes / sizeof(T);
  std::vector<T> lists(2 * (size + 2 * pad));
  kernel(array.data(), size, range.left, range.bits.data(), lists.data() + pad, lists.data() + size + 3 * pad);
  return array;
}

template <typename T>
std::vector<T> distinctValues(std::mt19937_64& gen, uint64_t size) {
  std::vector<T> values(size);
  for (uint64_t i = 0; i < size; ++i) {
    values[i] = static_cast<T>(gen() ^ i);
  }
  return values;
}

TEST(partitionKernels, PortableKernelLeavesTheOrderOfTheSwapRule) {
  std::mt19937_64 gen(3);
  for (uint64_t size = 1; size <= 200; ++size) {
    for (double share : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      for (bool runs : {false, true}) {
        const Range range = randomRange(gen, size, share, runs);
        std::vector<uint32_t> samples(size);
        for (uint64_t i = 0; i < size; ++i) {
          samples[i] = static_cast<uint32_t>(i);
        }
        std::vector<uint32_t> expected = samples;
        partitionBySwaps(expected, range.goes_right);
        typedef void (*Kernel)(uint32_t*, uint64_t, uint64_t, const uint64_t*, uint32_t*, uint32_t*);
        ASSERT_EQ(partitioned(static_cast<Kernel>(portable::partition), samples, range), expected)
            << size << " " << share << " " << runs;
      }
    }
  }
}

TEST(partitionKernels, EveryVectorKernelLeavesTheOrderOfThePortableOne) {
  // Sizes around the vectors and words, and from 512 KiB of an array on
  // (65,536 wide, 131,072 narrow and 262,144 short elements), where the
  // larger part is walked once for two passes.
  const uint64_t sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129, 1000, 65537, 140001, 270001};
  forEachKernel([&]() {
    std::mt19937_64 gen(5);
    for (uint64_t size : sizes) {
      for (double share : {0.02, 0.5, 0.98}) {
        const Range range = randomRange(gen, size, share, size % 2 == 0);
        if (const auto kernel = partitionKernel<uint16_t>()) {
          const std::vector<uint16_t> values = distinctValues<uint16_t>(gen, size);
          typedef void (*Kernel)(uint16_t*, uint64_t, uint64_t, const uint64_t*, uint16_t*, uint16_t*);
          ASSERT_EQ(partitioned(kernel, values, range),
              partitioned(static_cast<Kernel>(portable::partition), values, range))
              << size << " " << share;
        }
        if (const auto kernel = partitionKernel<uint32_t>()) {
          const std::vector<uint32_t> values = distinctValues<uint32_t>(gen, size);
          typedef void (*Kernel)(uint32_t*, uint64_t, uint64_t, const uint64_t*, uint32_t*, uint32_t*);
          ASSERT_EQ(partitioned(kernel, values, range),
              partitioned(static_cast<Kernel>(portable::partition), values, range))
              << size << " " << share;
        }
        if (const auto kernel = partitionKernel<uint64_t>()) {
          const std::vector<uint64_t> values = distinctValues<uint64_t>(gen, size);
          typedef void (*Kernel)(uint64_t*, uint64_t, uint64_t, const uint64_t*, uint64_t*, uint64_t*);
          ASSERT_EQ(partitioned(kernel, values, range),
              partitioned(static_cast<Kernel>(portable::partition), values, range))
              << size << " " << share;
        }
      }
    }
  });
}

}  // namespace
}  // namespace quillmoor
