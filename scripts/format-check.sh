#!/usr/bin/env bash
# Lists the C++ files that differ from .clang-format and counts them; exits 1 when any
# differs. --fix rewrites them in place instead. Needs clang-format (14 or later).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
    echo "format-check: $formatter not found (apt-get install clang-format)" >&2
    exit 2
fi
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c')
if [[ ${1:-} == --fix ]]; then
    "$formatter" -i --style=file "${files[@]}"
    exit 0
fi
# One run over every file; each difference is reported as "<file>:<line>:<col>: error: ...".
report=$("$formatter" --dry-run --Werror --style=file "${files[@]}" 2>&1 || true)
mapfile -t differ < <(grep -oE '^[^:[:space:]]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u)
printf '%s\n' "${differ[@]}" | sed '/^$/d'
echo "format-check: ${#differ[@]} of ${#files[@]} files differ from .clang-format"
[[ ${#differ[@]} -eq 0 ]]
