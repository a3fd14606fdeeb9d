#ifndef QUILLMOOR_CPUFEATURES_H_
#define QUILLMOOR_CPUFEATURES_H_

// Instructions chosen at run time. The package is compiled with the host's
// own flags (R's, without -march), so that one build runs on every x86-64;
// the few kernels where wider instructions pay are compiled once more for
// them (the target attributes below) and chosen by the kernel table
// (tree/kernels/kernelTable.h) from the features found here.
// Every such kernel keeps a portable version, and all versions give the same
// results bit for bit: they move, count and compare, and where they add
// doubles they add the same numbers in the same order.

#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(QUILLMOOR_NO_RUNTIME_SIMD)
#define QUILLMOOR_X86_KERNELS 1
// POPCNT alone (x86-64-v2), for the bit counts of marks and partitions.
#define QUILLMOOR_TARGET_POPCNT __attribute__((target("popcnt")))
// AVX2 with BMI2 and POPCNT (x86-64-v3 without FMA: no kernel multiplies).
#define QUILLMOOR_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))
// AVX-512 F/BW/VL/DQ: compress and expand of 32- and 64-bit lanes.
#define QUILLMOOR_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,lzcnt")))
// The same with VBMI2: compress and expand of 16-bit lanes.
#define QUILLMOOR_TARGET_AVX512_VBMI2 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2,avx2,bmi,bmi2,popcnt,lzcnt")))
// The same with VPOPCNTDQ: bit counts of eight 64-bit lanes at once.
#define QUILLMOOR_TARGET_AVX512_POPCNT \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vpopcntdq,avx2,bmi,bmi2,popcnt,lzcnt")))
#endif

namespace quillmoor {

// Widest vector instructions the kernels may use, in increasing order.
enum class SimdLevel : uint32_t { SCALAR = 0, AVX2 = 1, AVX512 = 2 };

struct CpuFeatures {
  bool popcnt = false;
  SimdLevel simd = SimdLevel::SCALAR;
  // Vector bit counts; only set together with SimdLevel::AVX512.
  bool vpopcntdq = false;
  // Compress and expand of 16-bit lanes; only set together with
  // SimdLevel::AVX512.
  bool vbmi2 = false;
};

// The features of this CPU (and operating system) that the kernels use,
// found once.
const CpuFeatures& cpuFeatures();

// Tests run every version of a kernel on the same machine: caps the features
// used from now on at `simd` (and without popcnt when `popcnt` is false), or
// lifts the cap with the CPU's own; `vpopcntdq` false turns the vector bit
// counts off alone. Not for use while trees grow.
void capCpuFeaturesForTesting(SimdLevel simd, bool popcnt, bool vpopcntdq = true);
void resetCpuFeaturesForTesting();

}  // namespace quillmoor

#endif  // QUILLMOOR_CPUFEATURES_H_
