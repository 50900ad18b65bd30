#!/usr/bin/env bash
# cmake/check-function-length.sh against small sources of known lengths: a
# function of exactly the limit passes; one a line longer (or 25 longer) fails
# and is named, whether its length is in lambdas and blocks, a constructor's
# initialisers, a member function defined in its class, or it is a lambda at
# namespace scope (a constant's initialiser).
set -euo pipefail
check=${1:?usage: function-length-test.sh CHECK-SCRIPT}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# body LINES: that many statement lines, some in a lambda and a block.
body() {
    local n=$1 i
    echo "    auto f = [&] {"
    for ((i = 0; i < n - 4; ++i)); do echo "        ++x;"; done
    echo "    };"
    echo "    {"
    echo "    }"
}
# A function of $1 lines in all: signature (2 lines), braces, body.
free_function() {
    printf '// about it\nvoid Long(int a,\n          int b)\n{\n'
    body $(($1 - 4))
    printf '}\n'
}
constructor() {
    printf 'Widget::Widget()\n    : a_(1), b_{2}\n{\n'
    body $(($1 - 4))
    printf '}\n'
}
member() {
    printf 'class C {\npublic:\n    void Long()\n    {\n'
    body $(($1 - 3)) | sed 's/^/    /'
    printf '    }\n};\n'
}
# A lambda of $1 lines held by a constant at namespace scope.
namespace_lambda() {
    printf 'namespace probe {\nconst auto kLong = [](int x) {\n'
    body $(($1 - 2)) | sed 's/^    auto f = \[&\]/    auto f = [\&x]/'
    printf '};\n} // namespace probe\n'
}
failures=0
for shape in free_function constructor member namespace_lambda; do
    for lines in 100 101 125; do
        rm -f "$dir"/*.cpp
        "$shape" "$lines" >"$dir/case.cpp"
        status=0
        output=$("$check" 100 "$dir" 2>&1) || status=$?
        if [[ $lines -le 100 && $status -ne 0 ]]; then
            echo "FAIL: $shape of $lines lines refused: $output"
            failures=$((failures + 1))
        elif [[ $lines -gt 100 && ($status -ne 1 || $output != *"$lines $dir/case.cpp:"*) ]]; then
            echo "FAIL: $shape of $lines lines not named (status $status): $output"
            failures=$((failures + 1))
        fi
    done
done
[[ $failures -eq 0 ]] && echo "function length check: every case as expected"
