#!/usr/bin/env bash
# Fails when a C++ source or header of the tree is not formatted as
# .clang-format says; lists the files. Usage: cmake/check-format.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/.*/corpus/')
bad=0
for file in "${files[@]}"; do
    if ! "$format" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "not formatted: $file"
        bad=$((bad + 1))
    fi
done
echo "$bad of ${#files[@]} files not formatted"
[[ $bad -eq 0 ]]
