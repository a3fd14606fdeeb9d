#!/usr/bin/env bash
# Runs the engine under the sanitizers; any report fails the run.
#
#   1. AddressSanitizer + UndefinedBehaviorSanitizer: every engine test
#      (build/asan, all of ctest).
#   2. ThreadSanitizer: the threaded tests, test_forest (every forest kind)
#      (growth, prediction, importance, interrupt, worker errors), in build/tsan.
#   3. libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer on the two
#      text loaders (build/fuzz), from a seed corpus written here, for a
#      bounded time.
#   4. The package itself built with AddressSanitizer +
#      UndefinedBehaviorSanitizer (build/asan-r), loaded into R: the campaign
#      of damaged saved forests and the checks of saved forests
#      (tests/testthat/test-forest_check*.R).
#
# Environment: JOBS (parallel build jobs, default 2), BUILD_DIR (default
# build), FUZZ_SECONDS (fuzzing time, default 60), TEST_TIMEOUT (seconds a
# single test may take, default 300), CAMPAIGN_FORESTS (damaged forests of
# step 4, default 200), STEPS (any of "asan tsan fuzz rpackage", default all
# four).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-2}
BUILD_DIR=${BUILD_DIR:-build}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
STEPS=${STEPS:-asan tsan fuzz rpackage}
CAMPAIGN_FORESTS=${CAMPAIGN_FORESTS:-200}
TEST_TIMEOUT=${TEST_TIMEOUT:-300}
ROOT=$(pwd)

# float-cast-overflow (a double out of the range of the integer it is cast
# to) is undefined behaviour too, but gcc leaves it out of "undefined".
# _GLIBCXX_ASSERTIONS checks vector indices against size(), which ASan alone
# misses when the index still falls within the vector's capacity.
ASAN_FLAGS="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow"
ASAN_FLAGS+=" -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"
TSAN_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
FUZZ_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
FUZZ_FLAGS+=" -D_GLIBCXX_ASSERTIONS"

# Leaks count as failures; a use after return or a bad initialisation order
# too. UBSan stops at the first report (no recovery compiled in).
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Every race is reported, and a run with any report exits with 66.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:exitcode=66"

step_start=0
begin_step() {
  step_start=$(date +%s)
  echo "== sanitize: $1"
}
end_step() {
  echo "== sanitize: $1 done in $(( $(date +%s) - step_start )) s"
}

# Runs a command with its output in a log file; shows the log if it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    cat "$log"
    echo "sanitize: failed: $*" >&2
    return 1
  fi
}

# configure <dir> <flags> [extra cmake arguments]
configure() {
  local dir=$1 flags=$2
  shift 2
  mkdir -p "$dir"
  # -O1 builds faster than the usual -O2 and keeps reports readable.
  quietly "$dir/configure.log" cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" "$@"
}

# Targets named test_* that the configured build defines.
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\.\.\. \(test_[A-Za-z0-9_]*\).*/\1/p' | sort -u
}

run_asan() {
  begin_step "AddressSanitizer + UndefinedBehaviorSanitizer, all engine tests"
  local dir=$BUILD_DIR/asan
  configure "$dir" "$ASAN_FLAGS" || return 1
  quietly "$dir/build.log" cmake --build "$dir" -j"$JOBS" || return 1
  # A test that hangs fails after TEST_TIMEOUT seconds instead of eating the
  # CI budget.
  if ! (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout "$TEST_TIMEOUT" > ctest.log 2>&1); then
    cat "$dir/ctest.log"
    echo "sanitize: engine tests failed under ASan/UBSan" >&2
    return 1
  fi
  grep -E "tests passed, [0-9]+ tests failed out of" "$dir/ctest.log"
  # A report in a test that still passed (e.g. from a destructor after the
  # test body) must fail the step too.
  if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$dir/ctest.log"; then
    echo "sanitize: sanitizer report in the engine tests (see $dir/ctest.log)" >&2
    return 1
  fi
  end_step "ASan/UBSan"
}

run_tsan() {
  begin_step "ThreadSanitizer, threaded engine tests"
  local dir=$BUILD_DIR/tsan
  configure "$dir" "$TSAN_FLAGS" || return 1
  local wanted=(test_forest)
  local defined
  defined=$(test_targets "$dir") || return 1
  local targets=()
  for target in "${wanted[@]}"; do
    if grep -qx "$target" <<<"$defined"; then
      targets+=("$target")
    else
      echo "sanitize: $target is not defined (no tests in its folder yet); skipped"
    fi
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "sanitize: no threaded test executable defined" >&2
    return 1
  fi
  quietly "$dir/build.log" cmake --build "$dir" -j"$JOBS" --target "${targets[@]}" || return 1
  local failed=0
  for target in "${targets[@]}"; do
    echo "-- $target"
    # Repeated runs give the workers more interleavings to show.
    if ! (cd "$dir" && timeout "$((3 * TEST_TIMEOUT))" "./$target" --gtest_brief=1 --gtest_repeat=3 \
        > "$target.log" 2>&1); then
      failed=1
    fi
    grep -E "^\[  (PASSED|FAILED)  \]" "$dir/$target.log" || true
    if grep -q "WARNING: ThreadSanitizer" "$dir/$target.log"; then
      echo "sanitize: ThreadSanitizer report in $target:" >&2
      cat "$dir/$target.log" >&2
      failed=1
    elif [ $failed -ne 0 ]; then
      cat "$dir/$target.log" >&2
    fi
  done
  [ $failed -eq 0 ] || return 1
  end_step "TSan"
}

# Seed inputs of the loader fuzzer. Two control bytes come first (see
# tests/fuzz/loader_fuzzer.cpp): the separator (',' ';' '\t' '|', any other
# byte, here 'w', for whitespace) and the row count ('=' the number of data
# lines, '-' one fewer, '+' one more); the rest is the file.
write_seeds() {
  local seeds=$1
  rm -rf "$seeds"
  mkdir -p "$seeds"
  local i=0
  seed() { printf '%b' "$1" > "$seeds/seed$i"; i=$((i + 1)); }
  # whitespace: good, short, long, non-numeric, empty lines, odd numbers
  seed 'w=a b c\n1 2 3\n4 5.5 -6\n7e1 8 1e-320\n'
  seed 'w=a\tb\n 1\t 2 \n3 4'
  seed 'w=a b c\n1 2\n'
  seed 'w=a b c\n1 2 3 4\n'
  seed 'w=a b c\n1 x 3\n'
  seed 'w=a b\n\n\n'
  seed 'w=x\n1e400\n-1e400\nnan\ninf\n0x1p3\n'
  seed 'w=\n1\n'
  seed 'w='
  seed 'w=a b\r\n1 2\r\n3 4\r\n'
  seed 'w=a b c d e f g h\n1 2 3 4 5 6 7 8\n-128 127 0 2.5 300 -0 1e-300 4\n'
  seed 'w-a b\n1 2\n3 4\n'
  seed 'w+a b\n1 2\n3 4\n'
  # separated: good, empty pieces, short and long lines, text pieces
  seed ',=a,b,c\n1,,3\n4,x,6\n7,8\n-1,2.5,1e3,\n'
  seed ',=a,b\n1,2\n3,4,5\n'
  seed ';=a;;c\n1;2;3\n'
  seed '\t=a\tb\n1\t2\n\t\n'
  seed '|=a|b|c|\n1|2|3|\n||\n'
  seed ',=\n,,,\n'
  seed ',=a\n\n\n\n'
  seed ';=x;y\n1e-320;-1e-310\n1.7976931348623157e308;nan\n'
  seed ',-a,b\n1,2\n3,4\n'
  seed ',+a,b\n1,2\n3,4\n'
}

run_fuzz() {
  begin_step "libFuzzer on the text loaders, ${FUZZ_SECONDS} s"
  local dir=$BUILD_DIR/fuzz
  configure "$dir" "$FUZZ_FLAGS" -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON || return 1
  quietly "$dir/build.log" cmake --build "$dir" -j"$JOBS" --target loader_fuzzer || return 1
  write_seeds "$dir/seeds" || return 1
  mkdir -p "$dir/corpus" "$dir/crashes" || return 1
  local status=0
  (cd "$dir" && ./loader_fuzzer -max_total_time="$FUZZ_SECONDS" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=crashes/ corpus seeds > fuzz.log 2>&1) || status=$?
  grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done [0-9]+ runs)" "$dir/fuzz.log" || true
  echo "corpus: $(ls "$dir/corpus" | wc -l) inputs"
  if [ $status -ne 0 ]; then
    tail -n 60 "$dir/fuzz.log" >&2
    echo "sanitize: the loader fuzzer failed; inputs in $dir/crashes" >&2
    return 1
  fi
  end_step "fuzz"
}

run_rpackage() {
  begin_step "AddressSanitizer + UndefinedBehaviorSanitizer, the package in R: damaged saved forests"
  local dir=$BUILD_DIR/asan-r
  local lib=$ROOT/$dir/rlib
  rm -rf "$ROOT/$dir/pkg"
  mkdir -p "$ROOT/$dir/pkg" "$lib"
  # A copy of the package, so that the sanitized objects stay out of src/.
  cp -r DESCRIPTION NAMESPACE configure R src man "$ROOT/$dir/pkg/"
  find "$ROOT/$dir/pkg/src" \( -name '*.o' -o -name '*.so' \) -delete
  # R's own compiler flags give way to the sanitizers' (and -O1, as above);
  # the library links the UBSan runtime, ASan's is preloaded into R.
  printf 'CXX17FLAGS = -O1 -g %s\nLDFLAGS = %s\n' "$ASAN_FLAGS" "$ASAN_FLAGS" > "$ROOT/$dir/Makevars"
  R_MAKEVARS_USER="$ROOT/$dir/Makevars" MAKEFLAGS=-j"$JOBS" quietly "$ROOT/$dir/install.log" \
    R CMD INSTALL --no-multiarch --no-test-load --library="$lib" "$ROOT/$dir/pkg" || return 1
  local status=0
  # R keeps memory until it exits, by design: leaks are not reported here.
  (cd tests/testthat && LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" R_LIBS="$lib" \
    QUILLMOOR_CAMPAIGN_FORESTS="$CAMPAIGN_FORESTS" timeout "$((4 * TEST_TIMEOUT))" Rscript -e '
      library(quillmoor)
      Sys.setenv(NOT_CRAN = "true")
      testthat::test_dir(".", filter = "forest_check", reporter = "summary", stop_on_failure = TRUE,
                         load_package = "installed", package = "quillmoor")' \
    > "$ROOT/$dir/campaign.log" 2>&1) || status=$?
  grep -E "forest check campaign:" "$ROOT/$dir/campaign.log" || true
  if [ $status -ne 0 ] || grep -qE "ERROR: AddressSanitizer|runtime error:" "$ROOT/$dir/campaign.log"; then
    tail -n 80 "$ROOT/$dir/campaign.log" >&2
    echo "sanitize: damaged saved forests failed under ASan/UBSan (see $dir/campaign.log)" >&2
    return 1
  fi
  end_step "the package under ASan/UBSan"
}

# Every step runs even after one failed, so that one run shows all reports.
total_start=$(date +%s)
failed_steps=()
for step in $STEPS; do
  case $step in
    asan) run_asan || failed_steps+=(asan) ;;
    tsan) run_tsan || failed_steps+=(tsan) ;;
    fuzz) run_fuzz || failed_steps+=(fuzz) ;;
    rpackage) run_rpackage || failed_steps+=(rpackage) ;;
    *) echo "sanitize: unknown step $step" >&2; exit 2 ;;
  esac
done
elapsed=$(( $(date +%s) - total_start ))
if [ ${#failed_steps[@]} -ne 0 ]; then
  echo "sanitize: FAILED (${failed_steps[*]}) after $elapsed s" >&2
  exit 1
fi
echo "sanitize: all passed in $elapsed s"
