#!/usr/bin/env bash
# Fails when a function of the C++ sources in FOLDER is longer than LIMIT
# lines (the line of its name to its closing brace, lambdas within it
# counted); lists the ones that are, longest first. With --top N it lists the
# N longest and does not fail.
# Usage: cmake/check-function-length.sh [--top N] LIMIT FOLDER...
#
# The lengths are Universal Ctags' (its end field): every function, member
# function, function-like macro's body (TEST(...) { }) and lambda, a lambda
# at namespace scope (a variable's initialiser) included.
set -euo pipefail
top=0
if [[ ${1:-} == --top ]]; then
    top=$2
    shift 2
fi
[[ $# -ge 2 ]] || { echo "usage: $0 [--top N] LIMIT FOLDER..." >&2; exit 2; }
limit=$1
shift
command -v ctags >/dev/null || { echo "check-function-length: ctags not found (universal-ctags)" >&2; exit 2; }
mapfile -t files < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[[ ${#files[@]} -gt 0 ]] || { echo "check-function-length: no sources in $*" >&2; exit 2; }
# One line a function: its length, where it starts, and its first line.
lengths=$(printf '%s\n' "${files[@]}" |
    ctags -L - --output-format=json --languages=C++ --language-force=C++ --kinds-C++=f --fields=+ne -o - |
    python3 -c '
import json, sys
for line in sys.stdin:
    tag = json.loads(line)
    if tag.get("_type") != "tag" or "end" not in tag:
        continue
    text = tag.get("pattern", "")[2:-2].strip().replace("\\/", "/")
    print(tag["end"] - tag["line"] + 1, "%s:%d" % (tag["path"], tag["line"]), text[:90])
' | sort -k1,1nr -k2,2)
if [[ $top -gt 0 ]]; then
    head -n "$top" <<<"$lengths"
    exit 0
fi
long=$(awk -v limit="$limit" '$1 > limit' <<<"$lengths")
if [[ -n $long ]]; then
    echo "functions longer than $limit lines:"
    echo "$long"
    exit 1
fi
echo "no function of $* is longer than $limit lines"
