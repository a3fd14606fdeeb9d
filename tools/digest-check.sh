#!/usr/bin/env bash
# The results gate: a change of the engine that is meant to leave every
# result as it was (a move of code, an optimisation) must leave every digest
# as recorded. Fails on any difference.
#
#   1. bench/engine/bench_digest.cpp, built in $BUILD_DIR/digest, against
#      bench/engine/digests.txt: node arrays, split scores, in-bag counts,
#      predictions, errors and importance of grown, reloaded and
#      representative forests, one digest each.
#   2. The same program built for -march=x86-64-v3 (fused multiply-adds
#      available to the compiler) in $BUILD_DIR/digest-x86-64-v3, against the
#      same file: results must not depend on the target's instructions.
#      On a CPU that lists only part of the level, built with -mavx2 -mfma
#      instead; skipped, with a note, on a CPU without FMA.
#   3. bench/forest_digest.R --check against bench/digests.txt: the package
#      as R users call it (needs the package installed on R_LIBS).
#
# With --write, steps 1 and 3 record the digests instead of checking them;
# only for new scenarios, and only from an engine whose results are known
# right (record from the engine before the change, commit, then change).
#
# Environment: BUILD_DIR (default build), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-2}
ENGINE_DIGESTS=bench/engine/digests.txt
WRITE=0
if [ "${1:-}" = "--write" ]; then
  WRITE=1
fi

failed=0

# Builds bench_digest in $1 with the compiler flags $2 and prints its digests
# into $1/digests.txt.
engine_digests() {
  local build=$1 flags=$2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  cmake --build "$build" --target bench_digest -j"$JOBS" > "$build.build.log" 2>&1 ||
    { cat "$build.build.log"; return 1; }
  "$build/bench_digest" > "$build/digests.txt"
}

# Compares $1/digests.txt with the recorded engine digests.
compare_engine_digests() {
  local build=$1 label=$2
  if diff -u "$ENGINE_DIGESTS" "$build/digests.txt" > "$build/digests.diff"; then
    echo "digest-check: engine ($label): all $(wc -l < "$ENGINE_DIGESTS") digests identical"
  else
    echo "digest-check: engine ($label): $(grep -c '^+[^+]' "$build/digests.diff") digests differ" \
      "(all in $build/digests.diff; the first below):"
    head -n 40 "$build/digests.diff"
    failed=1
  fi
}

# x86-64-v3 needs AVX2, FMA, BMI1/2, F16C, LZCNT and MOVBE, and a compiler
# that knows the level (GCC 11, Clang 12 on).
supports_x86_64_v3() {
  [ "$(uname -m)" = "x86_64" ] || return 1
  local flag
  for flag in avx2 fma bmi1 bmi2 f16c abm movbe; do
    grep -qw "$flag" /proc/cpuinfo || return 1
  done
  echo 'int main() { return 0; }' | "${CXX:-c++}" -march=x86-64-v3 -x c++ -c - -o /dev/null 2> /dev/null
}

supports_avx2_fma() {
  [ "$(uname -m)" = "x86_64" ] || return 1
  grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo || return 1
  echo 'int main() { return 0; }' | "${CXX:-c++}" -mavx2 -mfma -x c++ -c - -o /dev/null 2> /dev/null
}

mkdir -p "$BUILD_DIR"
engine_digests "$BUILD_DIR/digest" ""
if [ "$WRITE" = "1" ]; then
  cp "$BUILD_DIR/digest/digests.txt" "$ENGINE_DIGESTS"
  echo "digest-check: wrote $(wc -l < "$ENGINE_DIGESTS") engine digests to $ENGINE_DIGESTS"
  Rscript bench/forest_digest.R --write
  exit 0
fi
compare_engine_digests "$BUILD_DIR/digest" "default target"

# Without the whole x86-64-v3 set (some CPUs do not list abm), the fused
# multiply-adds are still checked with just AVX2 and FMA, which is what lets
# the compiler contract a multiply and an add. Only a CPU without FMA skips
# the step, and says so.
if supports_x86_64_v3; then
  engine_digests "$BUILD_DIR/digest-x86-64-v3" "-march=x86-64-v3"
  compare_engine_digests "$BUILD_DIR/digest-x86-64-v3" "-march=x86-64-v3"
elif supports_avx2_fma; then
  echo "digest-check: this CPU lacks part of x86-64-v3; the fused multiply-add build uses -mavx2 -mfma"
  engine_digests "$BUILD_DIR/digest-avx2-fma" "-mavx2 -mfma"
  compare_engine_digests "$BUILD_DIR/digest-avx2-fma" "-mavx2 -mfma"
else
  echo "digest-check: this CPU or compiler lacks AVX2 and FMA; the fused multiply-add build is skipped"
fi

if ! Rscript bench/forest_digest.R --check > "$BUILD_DIR/digest-r.log" 2>&1; then
  grep -v '^same ' "$BUILD_DIR/digest-r.log"
  failed=1
else
  tail -n 1 "$BUILD_DIR/digest-r.log" | sed 's/^/digest-check: R: /'
fi

if [ "$failed" != "0" ]; then
  echo "digest-check: FAILED: results differ from the recorded digests"
  exit 1
fi
echo "digest-check: passed"
