/*
 * Fills one table of function pointers and limits from the CPU features and hands it out to the
 * kernel families. The table is built in layers: portable entries first, then versions for wider
 * instructions written over them, so the order of the blocks decides which version wins. A single
 * instance lives in a function-local static, and the two testing functions overwrite that same
 * instance.
 */
#include "tree/kernels/kernelTable.h"

#include "tree/kernels/partitionKernels.h"
#include "tree/kernels/rankKernels.h"
#include "tree/kernels/regressionKernels.h"

namespace quillmoor {

namespace {

// Built on the first call; C++ makes that initialisation happen once even when several threads
// arrive together. The reference is mutable so that the testing functions can replace the
// contents.
KernelTable& currentTable() {
  static KernelTable table = kernelTableFor(cpuFeatures());
  return table;
}

}  // namespace

// The fields have no default values, so the portable block sets every one of them before any
// feature is looked at.
KernelTable kernelTableFor(const CpuFeatures& features) {
  KernelTable table;
  table.markAbove = portable::markAbove;
  table.markShortAbove = portable::markShortAbove;
  table.markAboveAt = portable::markAboveAt;
  table.markNotAtMost = portable::markNotAtMost;
  table.countMarks = portable::countMarks;
  table.prefixCounts = portable::prefixCounts;
  table.selectMark = portable::selectMark;
  table.selectInWord = portable::selectInWord;

  table.gatherEntries = portable::gatherEntries;
  table.entryRange = portable::entryRange;
  table.ranksFromMarks = portable::ranksFromMarks;
  // A limit of 0 goes with the portable entry; where a vector version is installed below, limit
  // and pointer change together.
  table.compareMax = 0;
  table.rankByComparison = portable::rankByComparison;

  table.partition16 = nullptr;
  table.partition32 = nullptr;
  table.partition64 = nullptr;

  table.registerSplitPoints = 0;
  table.sumAboveRanks = portable::sumAboveRanks;
  table.sumAbovePoints = portable::sumAbovePoints;
  table.rightDecreases = portable::rightDecreases;
  table.smallNodeMax = 0;
  table.searchSmallNode = portable::searchSmallNode;

  table.leafSumVectors = false;
  table.sumLeafLanes = portable::sumLeafLanes;
  table.sumGathered = portable::sumGathered;

#if defined(QUILLMOOR_X86_KERNELS)
  if (features.popcnt) {
    table.countMarks = popcnt::countMarks;
    table.prefixCounts = popcnt::prefixCounts;
    table.ranksFromMarks = popcnt::ranksFromMarks;
  }
  // AVX512 takes this block too: selectMark and selectInWord have no AVX-512 version and keep the
  // entries set here.
  if (features.simd == SimdLevel::AVX2 || features.simd == SimdLevel::AVX512) {
    table.markAbove = avx2::markAbove;
    table.markAboveAt = avx2::markAboveAt;
    table.markNotAtMost = avx2::markNotAtMost;
    table.selectMark = avx2::selectMark;
    table.selectInWord = avx2::selectInWord;
    table.compareMax = avx2::kRankByComparisonMax;
    table.rankByComparison = avx2::rankByComparison;
    // The same name serves both widths; the type of the pointer picks the overload.
    table.partition32 = avx2::partition;
    table.partition64 = avx2::partition;
  }
  if (features.simd == SimdLevel::AVX512) {
    table.markAbove = avx512::markAbove;
    table.markShortAbove = avx512::markShortAbove;
    table.markAboveAt = avx512::markAboveAt;
    table.markNotAtMost = avx512::markNotAtMost;
    table.gatherEntries = avx512::gatherEntries;
    table.entryRange = avx512::entryRange;
    table.compareMax = kRankByComparisonMax;
    table.rankByComparison = avx512::rankByComparison;
    table.partition32 = avx512::partition;
    table.partition64 = avx512::partition;
    table.registerSplitPoints = kRegisterSplitPoints;
    table.sumAboveRanks = avx512::sumAboveRanks;
    table.sumAbovePoints = avx512::sumAbovePoints;
    table.rightDecreases = avx512::rightDecreases;
    table.smallNodeMax = kSmallNodeSearchMax;
    table.searchSmallNode = avx512::searchSmallNode;
    table.leafSumVectors = true;
    table.sumLeafLanes = avx512::sumLeafLanes;
    table.sumGathered = avx512::sumGathered;
  }
  // Tested apart from the SIMD level, and after the popcnt block, whose ranksFromMarks it
  // replaces.
  if (features.vpopcntdq) {
    table.ranksFromMarks = avx512::ranksFromMarks;
  }
  if (features.vbmi2) {
    table.partition16 = avx512vbmi2::partition;
  }
#else
  (void)features;
#endif
  return table;
}

const KernelTable& kernels() {
  return currentTable();
}

// The cap has to come first, because the new table is filled from what cpuFeatures() reports
// afterwards. References obtained earlier from kernels() see the new entries, as the table is
// assigned in place.
void capKernelsForTesting(SimdLevel simd, bool popcnt, bool vpopcntdq) {
  capCpuFeaturesForTesting(simd, popcnt, vpopcntdq);
  currentTable() = kernelTableFor(cpuFeatures());
}

void resetKernelsForTesting() {
  resetCpuFeaturesForTesting();
  currentTable() = kernelTableFor(cpuFeatures());
}

}  // namespace quillmoor
