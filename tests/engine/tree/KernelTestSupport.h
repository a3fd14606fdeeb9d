// Runs a test body once per kernel version this machine can run: the
// portable one, and the vector ones up to the CPU's widest.

#ifndef QUILLMOOR_KERNEL_TEST_SUPPORT_H_
#define QUILLMOOR_KERNEL_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/cpuFeatures.h"
#include "tree/kernels/kernelTable.h"

namespace quillmoor {

// Each run caps the kernels at one level (the portable one also without
// POPCNT, the AVX-512 one also without VPOPCNTDQ); the cap is lifted
// afterwards.
template <typename Body>
void forEachKernel(Body body) {
  const CpuFeatures detected = cpuFeatures();
  struct Level {
    SimdLevel simd;
    bool popcnt;
    bool vpopcntdq;
  };
  for (Level level : {Level{SimdLevel::SCALAR, false, false}, Level{SimdLevel::SCALAR, true, false},
           Level{SimdLevel::AVX2, true, false}, Level{SimdLevel::AVX512, true, false},
           Level{SimdLevel::AVX512, true, true}}) {
    if (static_cast<uint32_t>(level.simd) > static_cast<uint32_t>(detected.simd) ||
        (level.popcnt && !detected.popcnt) || (level.vpopcntdq && !detected.vpopcntdq)) {
      continue;
    }
    capKernelsForTesting(level.simd, level.popcnt, level.vpopcntdq);
    SCOPED_TRACE("kernels " + std::to_string(static_cast<uint32_t>(level.simd)) + (level.popcnt ? " popcnt" : "") +
                 (level.vpopcntdq ? " vpopcntdq" : ""));
    body();
  }
  resetKernelsForTesting();
}

}  // namespace quillmoor

#endif  // QUILLMOOR_KERNEL_TEST_SUPPORT_H_
