#!/usr/bin/env bash
# Builds the source package and runs R CMD check on it; fails on any ERROR or
# WARNING (NOTEs are shown).
set -euo pipefail
build_dir=$1
# No two files of the package may differ only in case: on macOS and Windows
# file systems they are one file, and an include there finds the other.
clashes=$(find . \( -path ./build -o -path ./.git -o -name '*.Rcheck' \) -prune -o -print | sort -f | uniq -Di)
if [ -n "$clashes" ]; then
  echo "Files that differ only in case:"
  echo "$clashes"
  exit 1
fi
rm -rf "$build_dir"
mkdir -p "$build_dir"
root=$(pwd)
cd "$build_dir"
R CMD build --no-build-vignettes "$root" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls quillmoor_*.tar.gz)
status=0
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" > check.log 2>&1 || status=$?
grep -E "^\* checking .*(WARNING|ERROR|NOTE)" -A12 check.log || true
tail -n 3 check.log
if [ $status -ne 0 ] || grep -qE "^Status: .*(ERROR|WARNING)" check.log; then
  echo "R CMD check found errors or warnings; see $build_dir/check.log"
  exit 1
fi
