#!/usr/bin/env bash
# Reports the C++ files whose layout differs from .clang-format, with the
# number of lines that `make format` would change in each; changes nothing.
#
#   tools/format-check.sh           every C++ file of the engine, the binding,
#                                   the engine tests, the fuzzer and the
#                                   benchmark programs
#   tools/format-check.sh COMMIT    only those changed since COMMIT
#   tools/format-check.sh --apply   rewrites every such file in place
#
# Exit status 1 when a file differs. Environment: CLANG_FORMAT (default
# clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
PATTERNS=('src/*.cpp' 'src/*.h' 'tests/engine/*.cpp' 'tests/engine/*.h' 'tests/fuzz/*.cpp' 'bench/engine/*.cpp'
  'bench/engine/*.h')

command -v "$CLANG_FORMAT" > /dev/null || { echo "format-check: $CLANG_FORMAT not found (make format-deps)" >&2; exit 2; }

apply=0
since=""
case "${1:-}" in
  --apply) apply=1 ;;
  "") ;;
  *) since=$1 ;;
esac

if [ -n "$since" ]; then
  git rev-parse --verify --quiet "$since^{commit}" > /dev/null || { echo "format-check: no commit '$since'" >&2; exit 2; }
  mapfile -t files < <(git diff --name-only --diff-filter=d "$since" -- "${PATTERNS[@]}")
else
  mapfile -t files < <(git ls-files -- "${PATTERNS[@]}")
fi

if [ "$apply" = "1" ]; then
  [ "${#files[@]}" -eq 0 ] || "$CLANG_FORMAT" -i --style=file "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi

differ=0
for file in "${files[@]}"; do
  lines=$("$CLANG_FORMAT" --style=file "$file" | diff "$file" - | grep -c '^>' || true)
  if [ "$lines" -gt 0 ]; then
    echo "$file: $lines lines differ"
    differ=$((differ + 1))
  fi
done
echo "format-check: $differ of ${#files[@]} files differ from .clang-format"
[ "$differ" -eq 0 ]
