#!/usr/bin/env bash
# Runs the engine tests and the R tests, whatever the first gives, and ends
# with one line: total: N passed, M failed.
set -uo pipefail
make_cmd=$1
engine_build=$2
build_dir=$3

engine_passed=0
engine_failed=0
"$make_cmd" --no-print-directory engine-tests
engine_status=$?
if [ -f "$engine_build/ctest.log" ] && [ $engine_status -eq 0 -o -s "$engine_build/ctest.log" ]; then
  summary=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$engine_build/ctest.log" | tail -1)
  if [ -n "$summary" ]; then
    engine_failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    engine_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    engine_passed=$((engine_total - engine_failed))
  fi
fi
if [ $engine_status -ne 0 ] && [ $engine_failed -eq 0 ]; then
  # The build itself failed: count it as one failure.
  engine_failed=1
fi

rm -f "$build_dir/r-tests.counts"
"$make_cmd" --no-print-directory r-tests
r_status=$?
r_passed=0
r_failed=0
if [ -f "$build_dir/r-tests.counts" ]; then
  read -r r_passed r_failed < "$build_dir/r-tests.counts"
fi
if [ $r_status -ne 0 ] && [ $r_failed -eq 0 ]; then
  r_failed=1
fi

echo "engine: $engine_passed passed, $engine_failed failed; R: $r_passed passed, $r_failed failed"
total_passed=$((engine_passed + r_passed))
total_failed=$((engine_failed + r_failed))
echo "total: $total_passed passed, $total_failed failed"
[ $total_failed -eq 0 ]
