// Runs a test body once per kernel version this machine can run: the
// portable one, and the vector ones up to the CPU's widest.

#ifndef QUILLMOOR_KERNEL_TEST_SUPPORT_H_
#define QUILLMOOR_KERNEL_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "cpuFeatures.h"

namespace quillmoor {

// Each run caps the kernels at one level (the portable one also without
// POPCNT); the cap is lifted afterwards.
template <typename Body>
void forEachKernel(Body body) {
  const CpuFeatures detected = cpuFeatures();
  struct Level {
    SimdLevel simd;
    bool popcnt;
  };
  for (Level level : {Level{SimdLevel::SCALAR, false}, Level{SimdLevel::SCALAR, true}, Level{SimdLevel::AVX2, true},
           Level{SimdLevel::AVX512, true}}) {
    if (static_cast<uint32_t>(level.simd) > static_cast<uint32_t>(detected.simd)
        || (level.popcnt && !detected.popcnt)) {
      continue;
    }
    capCpuFeaturesForTesting(level.simd, level.popcnt);
    SCOPED_TRACE("kernels " + std::to_string(static_cast<uint32_t>(level.simd)) + (level.popcnt ? " popcnt" : ""));
    body();
  }
  resetCpuFeaturesForTesting();
}

}  // namespace quillmoor

#endif  // QUILLMOOR_KERNEL_TEST_SUPPORT_H_
