#!/usr/bin/env bash
# magicpacket-send --status of 100 machines, half of them answering, in network namespaces
# that this script makes: a home namespace where the sender runs and a peer namespace
# holding the 50 addresses that answer; the other 50 are on the same link but no machine
# holds them. Timed once with the root's probes (ICMP echo on raw sockets) and once as an
# unprivileged user (no ICMP socket in a new namespace: TCP connects to port 22, which the
# peer's kernel refuses). The goal: each run ends within 1.2 times --timeout.
# Needs root. Usage: bench/status_speed.sh [RUNS] [TIMEOUT]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
timeout=${2:-1}
send=$PWD/build/default/cli/magicpacket-send
if [[ $(id -u) != 0 ]]; then
  echo "status_speed: needs root, for its network namespaces" >&2
  exit 77
fi
# Name look-ups and the machines files stay the script's own: a mount namespace of its
# own hides /etc/resolv.conf and /etc/magicpacket.
exec unshare --net --mount --propagation private bash -s "$send" "$runs" "$timeout" <<'INNER'
set -euo pipefail
send=$1 runs=$2 timeout=$3
PATH=$PATH:/usr/sbin:/sbin
work=$(mktemp -d)
unshare --net sleep infinity &
peer_pid=$!
trap 'kill $peer_pid; rm -rf "$work"' EXIT
: >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
[[ -d /etc/magicpacket ]] && mount -t tmpfs none /etc/magicpacket
sleep 0.1
peer=/proc/$peer_pid/ns/net
ip link set lo up
ip link add veth0 type veth peer name veth1 netns "$peer"
ip addr add 10.20.0.1/24 brd + dev veth0
ip link set veth0 up
nsenter --net="$peer" sh -c 'set -e; ip link set lo up; ip link set veth1 up;
  for i in $(seq 2 51); do ip addr add 10.20.0.$i/24 dev veth1; done'
mkdir -p "$work/magicpacket"
for i in $(seq 2 51) $(seq 102 151); do
  printf 'm%d 02:00:00:00:00:%02x 10.20.0.%d\n' "$i" "$i" "$i"
done >"$work/magicpacket/machines"
chmod -R a+rX "$work"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
# Runs COMMAND RUNS times; says the least, the median and the most wall time, and
# whether the most is within the goal. EXPECTED: whether 50 up and 50 down must show.
run() { # LABEL EXPECTED COMMAND...
  local label=$1 expected=$2 times=() start end status up down
  shift 2
  for ((r = 0; r < runs; ++r)); do
    start=$(date +%s%N)
    status=0
    "$@" >"$work/out" || status=$?
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    up=$(grep -c ' up ' "$work/out" || true)
    down=$(grep -c ' down ' "$work/out" || true)
    if [[ $expected == 1 && ($status != 4 || $up != 50 || $down != 50) ]]; then
      echo "$label: run $r: status $status, $up up, $down down (expected 4, 50, 50)" >&2
      exit 1
    fi
  done
  mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
  local goal=$((timeout * 1200)) verdict=
  if ((expected)); then
    verdict=" (goal: $goal ms, met)"
    ((sorted[runs - 1] <= goal)) || verdict=" (goal: $goal ms, missed)"
  fi
  printf '%s: %d runs: min %d ms, median %d ms, max %d ms%s\n' \
    "$label" "$runs" "${sorted[0]}" "${sorted[runs / 2]}" "${sorted[runs - 1]}" "$verdict"
}
# The floor: starting the program, reading the file and sending the 100 probes, with
# next to no wait for their answers.
run "floor (--timeout=0.001)" 0 env HOME="$work" XDG_CONFIG_HOME="$work" "$send" --status --timeout=0.001
run "ICMP (root)" 1 env HOME="$work" XDG_CONFIG_HOME="$work" "$send" --status --timeout="$timeout"
run "TCP (user 65534)" 1 env HOME="$work" XDG_CONFIG_HOME="$work" setpriv --reuid=65534 --regid=65534 \
  --clear-groups --inh-caps=-all --bounding-set=-all "$send" --status --timeout="$timeout"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
INNER
