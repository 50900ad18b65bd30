#!/usr/bin/env bash
# Fails when a C++ source or header of the tree is not formatted as
# .clang-format says; lists the files. Usage: cmake/check-format.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found" >&2; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/.*/corpus/')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
                         sed 's|^\./||' | grep -v '^fuzz/.*/corpus/' | sort)
fi
# clang-format names each file it would change in a "file:line:col: error" line.
status=0
report=$(printf '%s\0' "${files[@]}" |
         xargs -0 -n 20 -P "$(nproc)" "$format" --style=file --dry-run -Werror 2>&1 >/dev/null) || status=$?
mapfile -t bad < <(grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
for file in "${bad[@]}"; do
    echo "not formatted: $file"
done
echo "${#bad[@]} of ${#files[@]} files not formatted"
if [[ ${#bad[@]} -eq 0 && $status -ne 0 ]]; then
    echo "check-format: $format failed:" >&2
    echo "$report" | head -20 >&2
fi
[[ ${#bad[@]} -eq 0 && $status -eq 0 ]]
