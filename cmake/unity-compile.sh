#!/usr/bin/env bash
# Compiler launcher of the targets compiled in batches (tavix_unity):
#   unity-compile.sh COMPILER ARGS...
# A batch is one translation unit that includes several sources, so the names a
# source keeps to itself (an anonymous namespace, a static function) would meet
# the other sources' names: two helpers of one name would clash, or worse, one
# source's call would pick another source's overload. So the batch's sources are
# split into groups in which no source's file-local function can meet another's
# of the same name and no source's macros reach another; each group is compiled
# as one translation unit and their objects are joined into the batch's object.
# A group that still does not compile (types or constants of one name) is
# compiled file by file, as C++ has it, so an error that remains is a source's
# own and is shown for that source. Any other compile runs unchanged.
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

# The groups, found by one awk run over the batch's sources (a process per
# source or per name would cost more than a small compile).
# Names a source keeps to itself, each with the namespace it is seen from
# ("name ::outer::inner::"): what an anonymous namespace declares at its top
# level (functions, variables, types, aliases), and static functions and
# variables. The code style writes them at the start of a line, and closes a
# namespace with "} // namespace [name]".
# Each source joins the first open group where none of its names meets one of
# the group's: the same name, seen from one namespace or one inside the other.
# A source that defines macros, which would reach the sources after it, comes
# last in its group; one that defines them only after its last #include and
# undefines each again is like any other.
# Output: the number of sources with macros, then each group's sources' indexes.
mapfile -t grouping < <(awk '
    BEGIN { for (i = 1; i < ARGC; i++) index_of[ARGV[i]] = i - 1; count = ARGC - 1 }
    FNR == 1 { n = index_of[FILENAME]; depth = 0 }
    /^[[:space:]]*#[[:space:]]*include[[:space:]]/ { if (defines[n]) macro[n] = 1 }
    /^[[:space:]]*#[[:space:]]*(define|undef)[[:space:]]/ {
        m = $0; sub(/^[[:space:]]*#[[:space:]]*(define|undef)[[:space:]]+/, "", m); sub(/[^A-Za-z0-9_].*$/, "", m)
        if ($0 ~ /#[[:space:]]*define/) { defines[n] = 1; if (!((n, m) in live)) { live[n, m] = 1; openm[n]++ } }
        else if ((n, m) in live) { delete live[n, m]; openm[n]-- }
    }
    /^(inline )?namespace [A-Za-z0-9_:]* ?\{$/ || /^namespace \{$/ {
        name = $0; sub(/^(inline )?namespace ?/, "", name); sub(/ ?\{$/, "", name)
        path[++depth] = (name == "" ? "{anonymous}" : name); next
    }
    /^\} \/\/ namespace/ { if (depth > 0) depth--; next }
    {
        anon = depth > 0 && path[depth] == "{anonymous}"
        if ((!anon && !/^static /) || /^namespace /) next
        scope = "::"
        for (d = 1; d <= depth; d++) if (path[d] != "{anonymous}") scope = scope path[d] "::"
        line = $0
        name = ""
        def = ""
        if (/^using /) {
            # An alias (the same alias in two sources is no clash); using-directives
            # and using-declarations name nothing new.
            if (anon && match(line, /^using [A-Za-z_][A-Za-z0-9_]* *=/)) {
                name = substr(line, 7, RLENGTH - 6); sub(/ *=$/, "", name)
                def = substr(line, RLENGTH + 1); sub(/^ */, "", def); sub(/ *;? *$/, "", def)
            }
        } else if (/^typedef /) {
            if (anon && match(line, /[A-Za-z_][A-Za-z0-9_]* *;/)) {
                name = substr(line, RSTART, RLENGTH); sub(/ *;$/, "", name)
            }
        } else if (match(line, /^(struct|class|union|enum|enum class|enum struct) [A-Za-z_][A-Za-z0-9_]*/)) {
            if (anon) { name = substr(line, 1, RLENGTH); sub(/.* /, "", name) }
        } else {
            sub(/^static /, "", line)
            # A function, or a variable (initialised, braced or plain).
            if (match(line, /^[A-Za-z_][^=;(){]*[ *&][A-Za-z_][A-Za-z0-9_]*\(/) ||
                match(line, /^[A-Za-z_][^=;(){]*[ *&][A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])* *(=|\{|;)/)) {
                head = substr(line, 1, RLENGTH - 1)
                sub(/(\[[^]]*\])* *$/, "", head)
                k = split(head, w, /[ *&]/)
                name = w[k]
            }
        }
        if (name != "" && !((n, name, scope) in seen)) {
            seen[n, name, scope] = 1
            entries[n, ++entry_count[n]] = name SUBSEP scope SUBSEP def
        }
    }
    function meets(g, name, scope, def,    key, others, m, j, other) {
        key = g SUBSEP name
        if (!(key in taken)) return 0
        m = split(taken[key], others, "\n")
        for (j = 1; j <= m; j++) {
            if (others[j] == "") continue
            split(others[j], other, "\t")
            if ((index(scope, other[1]) == 1 || index(other[1], scope) == 1) && (def == "" || def != other[2]))
                return 1
        }
        return 0
    }
    function place(n, last,    g, e, free, parts) {
        for (g = 0; ; g++) {
            if (closed[g]) continue
            free = 1
            for (e = 1; e <= entry_count[n]; e++) {
                split(entries[n, e], parts, SUBSEP)
                if (meets(g, parts[1], parts[2], parts[3])) { free = 0; break }
            }
            if (free) break
        }
        for (e = 1; e <= entry_count[n]; e++) {
            split(entries[n, e], parts, SUBSEP)
            taken[g, parts[1]] = taken[g, parts[1]] parts[2] "\t" parts[3] "\n"
        }
        members[g] = members[g] " " n
        if (g + 1 > group_count) group_count = g + 1
        if (last) closed[g] = 1
    }
    END {
        macros = 0
        for (n = 0; n < count; n++) if (openm[n] > 0) macro[n] = 1
        for (n = 0; n < count; n++) if (macro[n]) macros++; else place(n, 0)
        for (n = 0; n < count; n++) if (macro[n]) place(n, 1)
        print macros
        for (g = 0; g < group_count; g++) print members[g]
    }' "${parts[@]}")
macro_count=${grouping[0]}
groups=("${grouping[@]:1}")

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
    # CMake's batch as it is, when nothing moved.
    if [[ ${#groups[@]} -eq 1 && $macro_count -eq 0 ]]; then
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
else
    # One relocatable object of the groups' objects.
    ld -r -o "$object.tmp" "${objects[@]}" || exit 1
    mv -f "$object.tmp" "$object"
fi
# The headers all of them read, without the groups' own passing files.
if [[ -n "$depfile" ]]; then
    {
        printf '%s: %s' "${target:-$object}" "$source"
        for d in "${depfiles[@]}"; do
            # The prerequisites after "target:", backslash-continued lines joined.
            printf ' \\\n  %s' "$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$d" |
                sed -n 's/^[^:]*: *//p' | sed "s|$work/group[0-9]*\.cxx||g")"
        done
        printf '\n'
    } >"$depfile.tmp" && mv -f "$depfile.tmp" "$depfile"
fi
exit 0
