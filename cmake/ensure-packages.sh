#!/usr/bin/env bash
# cmake/ensure-packages.sh [LIST...]: installs the Debian packages the lists name
# (one a line, # for comments; default cmake/debian-packages.txt) that are not
# installed yet. When another package manager holds apt's locks (on a fresh
# machine the system's own updates often do, for minutes), it says which lock
# and who holds it, and waits up to TAVIX_APT_LOCK_WAIT seconds (default 1800).
set -euo pipefail
lists=("$@")
[[ ${#lists[@]} -gt 0 ]] || lists=("$(dirname "$0")/debian-packages.txt")
wait_s=${TAVIX_APT_LOCK_WAIT:-1800}
deadline=$((SECONDS + wait_s))

log() { printf '==> %s\n' "$*" >&2; }

wanted=() missing=()
for list in "${lists[@]}"; do
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        wanted+=("$pkg")
    done <"$list"
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0
# One query for the whole list: those installed are named back.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
    awk '/ install ok installed$/ { printf "%s ", $1 }' || true)"
for pkg in "${wanted[@]}"; do
    [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
log "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { log "not root and no sudo: install ${missing[*]} by hand"; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# The locks as this machine's apt has them: dpkg's frontend lock beside its
# status file, and the lock of the package lists.
status=/var/lib/dpkg/status lists_dir=/var/lib/apt/lists/
eval "$(apt-config shell status Dir::State::status/f lists_dir Dir::State::Lists/d 2>/dev/null || true)"
frontend_lock=$(dirname "$status")/lock-frontend
lists_lock=${lists_dir%/}/lock

# "PID (NAME)" of the process holding FILE's lock; fails when none does. apt and
# dpkg take fcntl locks, which /proc/locks names by device and inode.
lock_holder() {
    local dev ino id pid
    read -r dev ino < <(stat -L -c '%d %i' "$1" 2>/dev/null) || return 1
    id=$(printf '%02x:%02x:%d' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & ~0xff))) "$ino")
    pid=$(awk -v id="$id" '$2 != "->" { for (i = 3; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' \
        /proc/locks)
    [[ -n "$pid" ]] || return 1
    printf '%s (%s)' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null || echo unknown)"
}

# Waits while another process holds FILE's lock, saying so once; fails at the deadline.
wait_for_lock() { # FILE WHAT
    local holder said=
    while holder=$(lock_holder "$1"); do
        if [[ -z $said ]]; then
            log "waiting for $2 ($1), held by process $holder; at most $((deadline - SECONDS)) s"
            said=1
        fi
        if ((SECONDS >= deadline)); then
            log "gave up: $1 is still held by process $holder"
            return 1
        fi
        sleep 1
    done
}

# apt's own wait on dpkg's locks, for what is left of ours (another apt may take
# them between our look and its start).
apt_wait() { timeout=(-o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))"); }

# apt-get update does not wait for the lists' lock (the option above covers
# dpkg's locks only): it is waited for here, and the update tried again when
# another apt took the lock in between.
while :; do
    wait_for_lock "$lists_lock" "the package lists' lock" || exit 1
    apt_wait
    if "${sudo[@]}" apt-get "${timeout[@]}" update -qq; then
        break
    fi
    if ! lock_holder "$lists_lock" >/dev/null; then
        log "apt-get update failed; trying the cached lists"
        break
    fi
done
wait_for_lock "$frontend_lock" "the package manager's lock" || exit 1
apt_wait
"${sudo[@]}" apt-get "${timeout[@]}" install -y -qq --no-install-recommends "${missing[@]}"
