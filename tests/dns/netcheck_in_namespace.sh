#!/usr/bin/env bash
# Runs netcheck in a network and mount namespace of its own: loopback only, and a
# resolver configuration naming 127.0.0.1, where our responder serves the names
# the DNS cases look up. The six dns_* cases must pass there, none skipped.
set -euo pipefail
netcheck=$1
responder=$2
if [[ "${TAVIX_IN_NAMESPACE:-}" != 1 ]]; then
    if ! unshare --net --mount true 2>/dev/null; then
        echo "cannot create namespaces here (needs root)" >&2
        exit 1
    fi
    exec env TAVIX_IN_NAMESPACE=1 unshare --net --mount "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
ip link set lo up
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

"$responder" 53 > "$work/ready" &
pid=$!
for _ in $(seq 1 100); do
    grep -q ready "$work/ready" 2>/dev/null && break
    sleep 0.05
done

set +e
"$netcheck" > "$work/out" 2> "$work/err"
rc=$?
set -e
cat "$work/out"
cat "$work/err" >&2
status=0
for name in dns_a_public_resolver dns_ptr_reverse dns_mx_record_format dns_cname_record_format \
            dns_invalid_host_returns_error dns_cache_returns_same_addresses_quickly; do
    if ! grep -Eq "^  $name +ok\$" "$work/out"; then
        echo "case $name did not pass" >&2
        status=1
    fi
done
[[ $rc -eq 0 ]] || { echo "netcheck exited with $rc" >&2; status=1; }
exit $status
