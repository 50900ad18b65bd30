#!/usr/bin/env bash
# Compiler launcher of the targets compiled in batches (tavix_unity):
#   unity-compile.sh COMPILER ARGS...
# A batch is one translation unit that includes several sources, so the names a
# source keeps to itself (an anonymous namespace, a static function) would meet
# the other sources' names: two helpers of one name would clash, or worse, one
# source's call would pick another source's overload. So the batch's sources are
# split into groups in which no two sources define a function of the same name
# (a function's name at the start of a line, where the code style writes every
# definition outside a class) and no source's macros reach another; each group
# is compiled as one translation unit and their objects are joined into the
# batch's object. A group that still does
# not compile (two sources' types or constants of one name) is compiled file by
# file, as C++ has it, so an error that remains is a source's own and is shown
# for that source. Any other compile runs unchanged.
set -uo pipefail

source= object= depfile= target=
args=("$@")
for ((i = 1; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
    -c) source=${args[i + 1]} ;;
    -o) object=${args[i + 1]} ;;
    -MF) depfile=${args[i + 1]} ;;
    -MT) target=${args[i + 1]} ;;
    esac
done
[[ "$(basename -- "$source")" == unity_*_c*.c* && -n "$object" ]] || exec "$@"

# The batch's sources, in its order: #include "/path/source.cpp" lines.
mapfile -t parts < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$source")
[[ ${#parts[@]} -gt 0 ]] || exec "$@"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-unity.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# Names of the functions a source defines or declares at namespace scope
# ("type Name(" at the start of a line; a qualified name is a member, which its
# class keeps apart).
function_names() {
    grep -ohE '^[A-Za-z_][^=;(]*[ *&][A-Za-z_][A-Za-z0-9_]*\(' "$1" |
        sed -E 's/.*[ *&]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u
}

# Each source joins the first group that defines none of its names; a source
# that defines macros, which would reach the sources after it, is a group alone.
declare -A taken # "group name" -> 1
groups=()        # group -> its sources' indexes, space-separated
closed=()        # group -> 1 when it takes no more sources
for ((n = 0; n < ${#parts[@]}; n++)); do
    if grep -qE '^[[:space:]]*#[[:space:]]*define[[:space:]]' "${parts[n]}"; then
        g=${#groups[@]}
        groups[g]=" $n" closed[g]=1
        continue
    fi
    mapfile -t names < <(function_names "${parts[n]}")
    for ((g = 0; ; g++)); do
        [[ -n "${closed[g]:-}" ]] && continue
        free=1
        for name in "${names[@]}"; do
            [[ -n "${taken["$g $name"]:-}" ]] && { free=0; break; }
        done
        [[ $free -eq 1 ]] && break
    done
    for name in "${names[@]}"; do taken["$g $name"]=1; done
    groups[g]="${groups[g]:-} $n"
done

# compile SOURCE OBJECT DEPFILE [quiet]: the batch's command for another source.
compile() {
    local one=("${args[@]}") i
    for ((i = 1; i < ${#one[@]}; i++)); do
        case "${one[i]}" in
        -c) one[i + 1]=$1 ;;
        -o) one[i + 1]=$2 ;;
        -MF) one[i + 1]=$3 ;;
        esac
    done
    if [[ -n "${4:-}" ]]; then
        "${one[@]}" 2>"$2.err" && cat "$2.err" >&2
    else
        "${one[@]}"
    fi
}

objects=() depfiles=()
for ((g = 0; g < ${#groups[@]}; g++)); do
    read -ra members <<<"${groups[g]}"
    if [[ ${#groups[@]} -eq 1 ]]; then
        unit=$source
    else
        unit=$work/group$g.cxx
        for n in "${members[@]}"; do printf '#include "%s"\n' "${parts[n]}"; done >"$unit"
    fi
    if [[ ${#members[@]} -eq 1 ]]; then
        compile "${parts[members[0]]}" "$work/g$g.o" "$work/g$g.d" || exit 1
        objects+=("$work/g$g.o") depfiles+=("$work/g$g.d")
        continue
    fi
    # Its warnings are shown; its errors are found again in the source they are in.
    if compile "$unit" "$work/g$g.o" "$work/g$g.d" quiet; then
        objects+=("$work/g$g.o") depfiles+=("$work/g$g.d")
        continue
    fi
    for n in "${members[@]}"; do
        compile "${parts[n]}" "$work/$n.o" "$work/$n.d" || exit 1
        objects+=("$work/$n.o") depfiles+=("$work/$n.d")
    done
done

if [[ ${#objects[@]} -eq 1 ]]; then
    mv -f "${objects[0]}" "$object"
    [[ -z "$depfile" ]] || mv -f "${depfiles[0]}" "$depfile"
    exit 0
fi

# One relocatable object of the groups' objects, and the headers all of them read.
ld -r -o "$object.tmp" "${objects[@]}" || exit 1
mv -f "$object.tmp" "$object"
if [[ -n "$depfile" ]]; then
    {
        printf '%s: %s' "${target:-$object}" "$source"
        for d in "${depfiles[@]}"; do
            # The prerequisites after "target:", backslash-continued lines joined.
            printf ' \\\n  %s' "$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$d" | sed -n 's/^[^:]*: *//p')"
        done
        printf '\n'
    } >"$depfile.tmp" && mv -f "$depfile.tmp" "$depfile"
fi
exit 0
