#!/usr/bin/env bash
# Fails when a function of the C++ sources in FOLDER is longer than LIMIT
# lines (its signature to its closing brace, lambdas within it counted);
# lists the ones that are, longest first. With --top N it lists the N
# longest and does not fail.
# Usage: cmake/check-function-length.sh [--top N] LIMIT FOLDER...
#
# It reads the layout .clang-format gives (the code_format test holds every
# file to it): a function's braces stand alone on their lines, at the
# function's indentation, and no other brace does outside a function (a
# class's, a namespace's, a lambda's and a statement's open on the line they
# start).
set -euo pipefail
top=0
if [[ ${1:-} == --top ]]; then
    top=$2
    shift 2
fi
[[ $# -ge 2 ]] || { echo "usage: $0 [--top N] LIMIT FOLDER..." >&2; exit 2; }
limit=$1
shift
mapfile -t files < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[[ ${#files[@]} -gt 0 ]] || { echo "check-function-length: no sources in $*" >&2; exit 2; }
lengths=$(awk '
    FNR == 1 { depth = ""; n = 0 }
    { line[FNR] = $0 }
    # A function body opens: a lone brace outside any function.
    depth == "" && /^ *\{$/ {
        depth = $0
        sub(/\{$/, "", depth)
        depth = depth "}"
        start = FNR
        # Its signature: the lines above up to a blank line, a comment or
        # the end of what came before.
        while (start > 1) {
            prev = line[start - 1]
            if (prev ~ /^[ \t]*$/ || prev ~ /^[ \t]*\/\// || prev ~ /^[ \t]*(public|private|protected):/) break
            if (prev ~ /^[^ ].*[;{}][ \t]*(\/\/.*)?$/ || prev ~ /^[ ]*\}/) break
            start--
        }
        name = line[start]
        sub(/^[ \t]+/, "", name)
        next
    }
    depth != "" && $0 == depth {
        printf "%d %s:%d %s\n", FNR - start + 1, FILENAME, start, substr(name, 1, 90)
        depth = ""
    }
' "${files[@]}" | sort -k1,1nr)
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
