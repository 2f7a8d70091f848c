#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# talvex-ctl provision on real addresses: a simulated line at the factory address 192.168.255.1
# in one network namespace, the line station in another, joined by a veth pair and nothing else,
# so that nothing can reach the machine's own network. Provisions three units, then scans them.
# Skips (77) where namespaces cannot be made.
# Usage: provision_netns.sh <talvex-gateway-sim> <talvex-ctl>
set -uo pipefail

sim=$1
ctl=$2
line=tvx-line-$$
station=tvx-station-$$
work=$(mktemp -d)
sim_pid=

cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    ip netns del "$line" 2>/dev/null
    ip netns del "$station" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

skip() {
    echo "SKIP: $*" >&2
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v ip >/dev/null || skip "no ip command"
ip netns add "$line" 2>/dev/null || skip "cannot create network namespaces here"
ip netns add "$station" 2>/dev/null || skip "cannot create a second network namespace"
# Both ends are made inside the namespaces: the pair never touches the machine's own network.
ip -n "$line" link add veth0 type veth peer name veth1 netns "$station" 2>/dev/null ||
    skip "cannot create a veth pair"
ip -n "$line" link set lo up && ip -n "$station" link set lo up || fail "loopback"
# The line's side holds the factory address and the addresses the units will be given.
for address in 192.168.255.1 192.168.255.10 192.168.255.11 192.168.255.12; do
    ip -n "$line" addr add "$address/24" dev veth0 || fail "address $address"
done
ip -n "$station" addr add 192.168.255.200/24 dev veth1 || fail "station address"
ip -n "$line" link set veth0 up && ip -n "$station" link set veth1 up || fail "link up"

# Nothing is sent unless both namespaces are there.
namespaces=$(ip netns list)
grep -qw "$line" <<<"$namespaces" && grep -qw "$station" <<<"$namespaces" ||
    fail "the namespaces are not there"

ip netns exec "$line" "$sim" --listen 192.168.255.1 --line 3 --restart-ms 300 --arrive-ms 0 \
    --quiet >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "^listening" "$work/sim.out" && break
    sleep 0.05
done
grep -q "^listening" "$work/sim.out" || fail "the simulator did not start: $(cat "$work/sim.out")"

echo '{"web": {"password": "line7"}}' >"$work/profile.json"
ip netns exec "$station" timeout 120 "$ctl" provision "$work/profile.json" \
    --factory 192.168.255.1 --addresses 192.168.255.10-12 --inventory "$work/inventory.csv" \
    --count 3 --timeout 2000 >"$work/out" 2>"$work/err"
status=$?
cat "$work/out" "$work/err"
[[ $status == 0 ]] || fail "provision exited with $status"

rows=$(tail -n +2 "$work/inventory.csv" | cut -d, -f2-)
expected="00-0E-C6-12-34-56,v1.1.1[sim],192.168.255.10,ok,web
00-0E-C6-12-34-57,v1.1.1[sim],192.168.255.11,ok,web
00-0E-C6-12-34-58,v1.1.1[sim],192.168.255.12,ok,web"
[[ $rows == "$expected" ]] || fail "inventory rows:
$rows"

found=$(ip netns exec "$station" "$ctl" scan 192.168.255.0/24 2>/dev/null | cut -d' ' -f1,3)
expected_scan="192.168.255.10 00-0E-C6-12-34-56
192.168.255.11 00-0E-C6-12-34-57
192.168.255.12 00-0E-C6-12-34-58"
[[ $found == "$expected_scan" ]] || fail "scan found:
$found"
echo "PASS: three units provisioned across the namespaces"
