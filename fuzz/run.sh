#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR MINUTES [HARNESS ...]
# Fuzzes each harness of the fuzz build (all, or those named) for MINUTES, FUZZ_JOBS
# harnesses at a time (default: half the cores). Per harness, in fuzz/NAME/:
#   seeds/    read, never written;
#   found/    the inputs the fuzzer found new coverage with (not in git; kept for
#             the next run, which starts from them);
#   crashes/  every input that crashed or broke a property (crash-*, leak-*,
#             timeout-*, oom-*); ./build.sh test replays them, so commit each one
#             with its mend.
# Logs go to BUILD_DIR/fuzz-logs. Exits 1 when any harness found something.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: fuzz/run.sh BUILD_DIR MINUTES [HARNESS ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
minutes=$2
shift 2
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "MINUTES must be a number: $minutes" >&2; exit 2; }
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')
manifest=$build/fuzz-harnesses.txt
[[ -s "$manifest" ]] || { echo "no harnesses listed in $manifest" >&2; exit 2; }
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores > 1 ? cores / 2 : 1 ))}
logs=$build/fuzz-logs
mkdir -p "$logs"
# The store harnesses write their input to a file each run: in memory, that
# costs no disk sync.
if [[ -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi

declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done

names=()
declare -A program=() seeds=() crashes=() dict=()
while IFS=$'\t' read -r name bin corpus crashdir dictfile; do
    [[ -z "$name" ]] && continue
    if [[ ${#wanted[@]} -gt 0 && -z "${wanted[$name]:-}" ]]; then
        continue
    fi
    names+=("$name")
    program[$name]=$bin
    seeds[$name]=$corpus
    crashes[$name]=$crashdir
    dict[$name]=$dictfile
done < "$manifest"
for name in "$@"; do
    [[ -n "${program[$name]:-}" ]] || { echo "no such harness: $name" >&2; exit 2; }
done

# One harness, its output in its log; its verdict is libFuzzer's exit code.
fuzz_one() {
    local name=$1
    local home
    home=$(dirname "${seeds[$name]}")
    mkdir -p "$home/found" "${crashes[$name]}"
    local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
                -artifact_prefix="${crashes[$name]}/")
    [[ -n "${dict[$name]}" ]] && args+=(-dict="${dict[$name]}")
    UBSAN_OPTIONS=print_stacktrace=1 "${program[$name]}" "${args[@]}" "$home/found" "${seeds[$name]}" \
        >"$logs/$name.log" 2>&1
}

echo "==> fuzzing ${#names[@]} harnesses for $minutes min each, $jobs at a time (logs: $logs)" >&2
declare -A pid_of=()
running=0
for name in "${names[@]}"; do
    if (( running >= jobs )); then
        wait -n || true
        running=$(( running - 1 ))
    fi
    fuzz_one "$name" &
    pid_of[$name]=$!
    running=$(( running + 1 ))
done

findings=0
printf '%-16s %12s %8s %8s  %s\n' harness runs new corpus verdict
for name in "${names[@]}"; do
    status=0
    wait "${pid_of[$name]}" || status=$?
    log=$logs/$name.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    new=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
    corpus=$(find "$(dirname "${seeds[$name]}")/found" -type f | wc -l)
    verdict=clean
    if (( status != 0 )); then
        findings=$(( findings + 1 ))
        artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
        verdict="FINDING (exit $status) ${artifact:-see $log}"
    fi
    printf '%-16s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${new:-?}" "$corpus" "$verdict"
done
if (( findings > 0 )); then
    echo "==> $findings harness(es) found something; the inputs are in fuzz/*/crashes" >&2
    exit 1
fi
