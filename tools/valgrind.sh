#!/usr/bin/env bash
# Runs tools/valgrind-check.R under valgrind's memory checker and fails on
# memory lost or misused by the package: a "definitely lost" block, or an
# invalid read, write or free, whose stack passes through quillmoor.so. R
# itself keeps some memory to the end and may report its own findings; those
# are listed but do not fail the check.
#
# Usage: tools/valgrind.sh OUTPUT_DIR   (with R_LIBS naming the library that
# holds the installed package)
set -euo pipefail
out_dir=${1:-build/valgrind}
mkdir -p "$out_dir"
log="$out_dir/valgrind.log"
rm -f "$log" "$out_dir/package-leaks.txt" "$out_dir/package-errors.txt"
script_dir=$(cd "$(dirname "$0")" && pwd)

echo "valgrind: running tools/valgrind-check.R (about a minute)"
status=0
R --vanilla --quiet -d "valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --num-callers=40 --track-origins=no --log-file=$log" -f "$script_dir/valgrind-check.R" \
  > "$out_dir/valgrind-check.out" 2>&1 || status=$?
grep -E ' (ok|FAILED)$' "$out_dir/valgrind-check.out" || true
if [ "$status" -ne 0 ]; then
  echo "valgrind: the R script failed (exit $status); see $out_dir/valgrind-check.out"
  tail -20 "$out_dir/valgrind-check.out"
  exit 1
fi

# Splits the log into records (a record starts at a line "==PID== " followed
# by text and ends at an empty "==PID== " line) and sums the package's ones.
awk -v out_dir="$out_dir" '
  function flush() {
    if (record == "") return
    # Frames with line information name the function, the others the library.
    if (record ~ /quillmoor\.so|quillmoor::|_quillmoor_/) {
      if (record ~ /definitely lost in loss record/) {
        match(record, /[0-9,]+ bytes in [0-9,]+ blocks are definitely lost/)
        text = substr(record, RSTART, RLENGTH)
        split(text, parts, " ")
        gsub(",", "", parts[1])
        package_lost += parts[1]
        package_leaks++
        print record > (out_dir "/package-leaks.txt")
      } else if (record ~ /Invalid (read|write|free)|Mismatched free|uninitialised|overlap/) {
        package_errors++
        print record > (out_dir "/package-errors.txt")
      }
    }
    record = ""
  }
  /^==[0-9]+== $/ { flush(); next }
  /^==[0-9]+== / { line = $0; sub(/^==[0-9]+== /, "", line); record = record line "\n"; next }
  END {
    flush()
    printf "valgrind: package: %d bytes definitely lost in %d records, %d memory errors\n",
      package_lost, package_leaks, package_errors
    exit (package_lost > 0 || package_errors > 0) ? 1 : 0
  }
' "$log" || { echo "valgrind: see $out_dir/package-leaks.txt and $out_dir/package-errors.txt"; exit 1; }
echo "valgrind: whole process: $(grep -m1 'definitely lost:' "$log" | sed 's/^==[0-9]*== *//')"
