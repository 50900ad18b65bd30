#!/usr/bin/env bash
# lock_wait_test.sh SOURCE_DIR: cmake/ensure-packages.sh waits while another
# process holds apt's locks, says which lock and who holds it, and goes on once
# they are free.
#
# It runs in a private mount namespace where /var/lib/dpkg, /var/lib/apt/lists,
# /var/cache/apt and /etc/apt are empty temporary folders: the only package
# source is a local one holding a dummy package, and the dpkg apt runs is a
# stub that only records what it is asked. The machine's packages, lists and
# locks are never touched. The locks are held the way apt holds them (fcntl
# write locks on the same files) by a helper the test drives line by line, and
# every step waits for the line that shows the state it needs.
set -euo pipefail
src=$(cd "$1" && pwd)
if [[ "${2:-}" != --inside ]]; then
    if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
        echo "SKIP: needs root and a private mount namespace"
        exit 77
    fi
    for tool in python3 dpkg-deb apt-get apt-config sha256sum; do
        command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
    done
    exec unshare --mount --propagation private bash "$0" "$src" --inside
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in /var/lib/dpkg /var/lib/apt/lists /var/cache/apt /etc/apt; do
    [[ -d $dir ]] || fail "$dir is missing"
    mount -t tmpfs tmpfs "$dir"
done
mkdir -p /var/lib/dpkg/updates /var/lib/dpkg/info /var/lib/apt/lists/partial /var/cache/apt/archives/partial \
    /etc/apt/apt.conf.d /etc/apt/sources.list.d /etc/apt/preferences.d
touch /var/lib/dpkg/status

# A dummy package in a local source.
mkdir -p "$work/pkg/DEBIAN" "$work/repo"
cat >"$work/pkg/DEBIAN/control" <<EOF
Package: tavix-lock-probe
Version: 1.0
Architecture: all
Maintainer: Tavix tests <tests@tavix.invalid>
Description: dummy package of the package lock test
EOF
deb=$work/repo/tavix-lock-probe_1.0_all.deb
dpkg-deb --root-owner-group --build "$work/pkg" "$deb" >/dev/null
{
    cat "$work/pkg/DEBIAN/control"
    echo "Filename: ./$(basename "$deb")"
    echo "Size: $(stat -c %s "$deb")"
    echo "SHA256: $(sha256sum <"$deb" | cut -d' ' -f1)"
} >"$work/repo/Packages"
echo "deb [trusted=yes] file:$work/repo ./" >/etc/apt/sources.list
cat >"$work/dpkg" <<EOF
#!/bin/sh
echo "\$*" >>"$work/dpkg-calls"
EOF
chmod +x "$work/dpkg"
echo "Dir::Bin::dpkg \"$work/dpkg\";" >/etc/apt/apt.conf.d/99stub-dpkg
# Nothing below runs unless apt would only reach the stub.
[[ $(apt-config dump Dir::Bin::dpkg) == "Dir::Bin::dpkg \"$work/dpkg\";" ]] || fail "apt does not take the stub dpkg"
echo tavix-lock-probe >"$work/list"

# The lock holder: "hold FILE" and "release FILE", each answered by a line.
coproc holder {
    exec python3 -u -c '
import fcntl, sys
held = {}
for line in sys.stdin:
    command, path = line.split(maxsplit=1)
    path = path.strip()
    if command == "hold":
        held[path] = open(path, "a")
        fcntl.lockf(held[path], fcntl.LOCK_EX | fcntl.LOCK_NB)
    else:
        held.pop(path).close()
    print(command, path)
'
}
holder_pid=$holder_PID
ask_holder() { # COMMAND FILE
    local answer
    echo "$1 $2" >&"${holder[1]}"
    read -r -t 60 answer <&"${holder[0]}" || fail "the lock holder did not answer '$1 $2'"
    [[ $answer == "$1 $2" ]] || fail "the lock holder answered '$answer'"
}
ask_holder hold /var/lib/apt/lists/lock
ask_holder hold /var/lib/dpkg/lock-frontend

# The installer's output, and its exit status as its last line.
exec {out}< <(
    TAVIX_APT_LOCK_WAIT=300 "$src/cmake/ensure-packages.sh" "$work/list" 2>&1 && echo "exit 0" || echo "exit $?"
)
# Reads the installer's lines until one matches PATTERN; fails at its end.
line=
expect_line() { # PATTERN
    while read -r -t 120 line <&"$out"; do
        echo "    $line"
        [[ $line == $1 ]] && return 0
    done
    fail "the installer ended (or stalled) before a line like: $1"
}

expect_line "*waiting for the package lists' lock (/var/lib/apt/lists/lock), held by process $holder_pid (python3)*"
ask_holder release /var/lib/apt/lists/lock
expect_line "*waiting for the package manager's lock (/var/lib/dpkg/lock-frontend), held by process $holder_pid (python3)*"
compgen -G "/var/lib/apt/lists/*Packages" >/dev/null || fail "the package lists were not read once their lock was free"
! grep -qs -- --unpack "$work/dpkg-calls" || fail "dpkg unpacked while its lock was held"
ask_holder release /var/lib/dpkg/lock-frontend
expect_line "exit *"
[[ $line == "exit 0" ]] || fail "the installer failed once the locks were free"
grep -q -- "--unpack .*tavix-lock-probe_1.0_all.deb" "$work/dpkg-calls" ||
    fail "apt did not go on to install the package: $(cat "$work/dpkg-calls")"
echo "ensure-packages.sh waited for both locks and went on"
