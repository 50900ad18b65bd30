#!/usr/bin/env bash
# ./build.sh test              install missing packages, build, run every test;
#                              also builds the optimised tree of ./build.sh run
# ./build.sh run PROGRAM [ARGS] install missing packages, build one program optimised
#                              (in build-run/, without the tests), then run it
# ./build.sh bench             optimised build of the benchmarks, then run them
# ./build.sh fuzz [MINUTES] [HARNESS ...]
#                              clang build of the fuzz harnesses, then fuzz each one
#                              (all, or those named) for MINUTES (default 1) per
#                              harness, FUZZ_JOBS at a time (default half the cores);
#                              what it finds is kept under fuzz/ (see fuzz/run.sh)
# Warnings are errors in the test and run builds (as in CI); TAVIX_WERROR=OFF
# turns that off for a local experiment. TAVIX_JOBS=N caps the parallel jobs
# (default: one per core).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${TAVIX_JOBS:-$(nproc 2>/dev/null || echo 2)}

log() { printf '==> %s\n' "$*" >&2; }

# Installs the missing packages of the lists given (default: the build's),
# waiting while another package manager holds apt's locks.
ensure_packages() { # [package list file ...]
    "$ROOT/cmake/ensure-packages.sh" "$@"
}

# Runs a command with the loopback interface as its only network where the
# machine allows a network namespace, so no test can reach another host.
isolated() {
    if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
        unshare --net bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    else
        "$@"
    fi
}

configure() { # dir, extra cmake arguments...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
}

WERROR=${TAVIX_WERROR:-ON}
# Below four processors the long test programs run whole: a shard's own start
# and exit (the desktop, the sanitizers' checks) cost more than it spreads. A
# program run whole gets the time limit of all its shards (tavix_add_gtest).
SHARDS=ON
if [[ $JOBS -lt 4 ]]; then SHARDS=OFF; fi

# The trees of ./build.sh test: AddressSanitizer + UndefinedBehaviorSanitizer
# with the tests, and ThreadSanitizer.
configure_main() {
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_SANITIZE=ON -DTAVIX_WERROR="$WERROR" -DTAVIX_TEST_SHARDS="$SHARDS"
}
configure_tsan() {
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_TSAN=ON -DTAVIX_WERROR="$WERROR" -DTAVIX_TEST_SHARDS="$SHARDS"
}

# Tests mostly wait (on servers, child processes, the virtual display): a couple
# more run at once than there are cores.
TEST_JOBS=$((JOBS + 2))

# The optimised tree of ./build.sh run and the README's install: Release, no tests.
configure_run() {
    configure build-run -DCMAKE_BUILD_TYPE=Release -DTAVIX_TESTS=OFF -DTAVIX_WERROR="$WERROR"
}

# background NAME DIR NICE CMAKE-BUILD-ARGS...: builds beside the tests at low
# priority, on the cores they leave idle, into DIR/build-output.log; its own
# process group, so that it is stopped whole when the run ends early. With
# bg_after set to a lock file, the build first waits (flock) until whoever holds
# that lock has ended.
declare -A bg_pid
bg_after=()
background() {
    local name=$1 dir=$2 level=$3; shift 3
    setsid nice -n "$level" "${bg_after[@]}" cmake --build "$ROOT/$dir" -j "$JOBS" "$@" \
        >"$ROOT/$dir/build-output.log" 2>&1 &
    bg_pid[$name]=$!
}
stop_background() {
    local pid
    for pid in "${bg_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
# finish NAME DIR: waits for that build, shows its output, fails when it failed.
finish() {
    local rc=0
    wait "${bg_pid[$1]}" || rc=$?
    unset "bg_pid[$1]"
    cat "$ROOT/$2/build-output.log"
    [[ $rc -eq 0 ]] || { log "$1 build failed"; exit "$rc"; }
}

# What users build optimised: the five programs, the plug-ins netcheck loads
# and the libraries the install hands to other projects.
user_targets=(netcheck tavixnet_plugins layoutcheck TavixSocial TavixFiler TavixViewer
    tavixnet tavixdb tavixcanvas tavixcanvas_gio)

cmd=${1:-test}
[[ $# -gt 0 ]] && shift
case "$cmd" in
test)
    ensure_packages
    # The three configure steps (one processor each) at once, then the first build.
    configure_main &
    main_configure=$!
    configure_tsan &
    tsan_configure=$!
    configure_run
    wait "$tsan_configure" || { log "configure of build-tsan failed"; exit 1; }
    wait "$main_configure" || { log "configure of build failed"; exit 1; }
    cmake --build "$ROOT/build" -j "$JOBS"
    trap stop_background EXIT
    # The ThreadSanitizer build, which the second test run needs, and then the
    # optimised build of the libraries and the five programs (what users build,
    # warnings as errors too) take the processors the test runs (which mostly
    # wait) leave idle, one after the other: the ThreadSanitizer build holds a
    # lock from its start (it inherits this shell's descriptor, which is closed
    # here once it runs) and the optimised build starts when that lock is free.
    # The end of the first test run then has a build beside it as well.
    exec 9>"$ROOT/build-tsan/.tavix-background.lock"
    flock 9
    background ThreadSanitizer build-tsan 10 --target tsan_tests
    exec 9>&-
    bg_after=(flock "$ROOT/build-tsan/.tavix-background.lock")
    background optimised build-run 19 --target "${user_targets[@]}"
    bg_after=()
    log "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
    isolated ctest --test-dir "$ROOT/build" --output-on-failure -j "$TEST_JOBS" -LE optimised
    log "ThreadSanitizer build"
    finish ThreadSanitizer build-tsan
    log "tests (ThreadSanitizer)"
    isolated ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j "$TEST_JOBS"
    log "optimised build (build-run, as ./build.sh run and the install)"
    finish optimised build-run
    trap - EXIT
    # The optimised programs as users run them, under a 4 GB address-space
    # limit (AddressSanitizer cannot start under one): the cases of the label
    # optimised, from the sanitized tree's test programs.
    log "tests of the optimised programs (build-run) under a user's address-space limit"
    TAVIX_OPTIMISED_BIN="$ROOT/build-run/bin" isolated ctest --test-dir "$ROOT/build" --output-on-failure \
        -j "$TEST_JOBS" -L optimised
    ;;
run)
    [[ $# -ge 1 ]] || { echo "usage: ./build.sh run PROGRAM [ARGS]" >&2; exit 2; }
    prog=$1; shift
    # An optimised tree of its own, without the tests: only the program and
    # what it needs are built (netcheck also loads the protocol plug-ins).
    case "$prog" in
    netcheck) targets=(netcheck tavixnet_plugins) ;;
    layoutcheck | TavixSocial | TavixFiler | TavixViewer) targets=("$prog") ;;
    *) echo "no such program: $prog (netcheck, layoutcheck, TavixSocial, TavixFiler, TavixViewer)" >&2; exit 2 ;;
    esac
    ensure_packages
    configure_run
    cmake --build "$ROOT/build-run" -j "$JOBS" --target "${targets[@]}"
    exec "$ROOT/build-run/bin/$prog" "$@"
    ;;
bench)
    ensure_packages
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DTAVIX_BENCH=ON -DTAVIX_TESTS=OFF -DTAVIX_WERROR="$WERROR"
    cmake --build "$ROOT/build-bench" -j "$JOBS"
    export NO_PROXY=127.0.0.1,localhost,::1 no_proxy=127.0.0.1,localhost,::1
    shopt -s nullglob
    for b in "$ROOT"/build-bench/bin/bench_*; do
        log "$(basename "$b")"
        "$b"
    done
    ;;
fuzz)
    ensure_packages "$ROOT/cmake/debian-packages.txt" "$ROOT/fuzz/debian-packages.txt"
    configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_FUZZ=ON -DTAVIX_TESTS=OFF
    cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target fuzzers
    exec "$ROOT/fuzz/run.sh" "$ROOT/build-fuzz" "${1:-1}" "${@:2}"
    ;;
*)
    echo "usage: ./build.sh test | run PROGRAM [ARGS] | bench | fuzz [MINUTES] [HARNESS ...]" >&2
    exit 2
    ;;
esac
