/*
 * Finds out which instruction sets the kernels may use and keeps the answer in one record for the
 * whole process. The first request fills the record and later ones read it through the same
 * reference. The test functions overwrite that record in place, so a reference obtained earlier
 * shows the new values too.
 */
#include "common/cpuFeatures.h"

namespace quillmoor {

namespace {

CpuFeatures detectCpuFeatures() {
  CpuFeatures features;
#if defined(QUILLMOOR_X86_KERNELS)
  // The compiler's CPU checks also ask the operating system whether it saves
  // the wide registers on a context switch.
  __builtin_cpu_init();
  features.popcnt = __builtin_cpu_supports("popcnt");
  // Each level requires the one below it: without BMI2 or POPCNT the level stays SCALAR, even
  // where AVX-512 is present.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && features.popcnt;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  features.simd = avx512 ? SimdLevel::AVX512 : avx2 ? SimdLevel::AVX2 : SimdLevel::SCALAR;
  features.vpopcntdq = avx512 && __builtin_cpu_supports("avx512vpopcntdq");
  features.vbmi2 = avx512 && __builtin_cpu_supports("avx512vbmi2");
#endif
  return features;
}

CpuFeatures& currentFeatures() {
  static CpuFeatures features = detectCpuFeatures();
  return features;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  return currentFeatures();
}

void capCpuFeaturesForTesting(SimdLevel simd, bool popcnt, bool vpopcntdq) {
  // Detected afresh because the shared record may already be capped; a new cap thus replaces the
  // previous one instead of adding to it.
  const CpuFeatures detected = detectCpuFeatures();
  CpuFeatures& features = currentFeatures();
  features.simd = static_cast<uint32_t>(simd) < static_cast<uint32_t>(detected.simd) ? simd : detected.simd;
  features.popcnt = popcnt && detected.popcnt;
  if (!features.popcnt) {
    // The vector kernels count bits with POPCNT.
    features.simd = SimdLevel::SCALAR;
  }
  // Must follow the POPCNT step above, which can still lower simd.
  features.vpopcntdq = vpopcntdq && detected.vpopcntdq && features.simd == SimdLevel::AVX512;
  features.vbmi2 = detected.vbmi2 && features.simd == SimdLevel::AVX512;
}

void resetCpuFeaturesForTesting() {
  currentFeatures() = detectCpuFeatures();
}

}  // namespace quillmoor
