#!/usr/bin/env bash
# magicpacket-send with many MACs in one run (2,000 unless told) to 127.0.0.1, standard
# output to /dev/null, against a C loop that makes the same system calls per send and
# writes the same four lines: each flushed on its own (floor-repeat), and the four in one
# write per send (floor-repeat --one-write). The three take turns, one run each per round,
# so that a change in the machine's load falls on all alike; the medians of the wall times
# are printed, and the sender's against each loop's.
# Usage: bench/many_macs_speed.sh [ROUNDS] [COUNT]   (after building magicpacket-send and
# floor-repeat in build/default; MAGICPACKET_SEND=PATH measures another build of the sender)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-31}
count=${2:-2000}

# A socket that takes the datagrams and never reads: no ICMP, no CPU of its own.
port=$((40000 + RANDOM % 20000))
python3 -c "import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $port))
time.sleep(3600)" &
sink=$!
trap 'kill $sink 2>/dev/null || true' EXIT
sleep 0.3

mapfile -t macs < <(for ((i = 0; i < count; ++i)); do printf '02%010x\n' "$i"; done)
send=("${MAGICPACKET_SEND:-build/default/cli/magicpacket-send}" --host=127.0.0.1 --port=$port "${macs[@]}")
floor=(build/default/bench/floor-repeat $port "$count")

ns() { date +%s%N; }
declare -a t_four t_one t_send
for ((r = 0; r < rounds; ++r)); do
  a=$(ns); "${floor[@]}" >/dev/null; b=$(ns); t_four+=($((b - a)))
  a=$(ns); "${floor[@]}" --one-write >/dev/null; b=$(ns); t_one+=($((b - a)))
  a=$(ns); "${send[@]}" >/dev/null; b=$(ns); t_send+=($((b - a)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
m_four=$(median "${t_four[@]}")
m_one=$(median "${t_one[@]}")
m_send=$(median "${t_send[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v f="$m_four" -v o="$m_one" -v s="$m_send" -v n="$rounds" 'BEGIN {
  printf "medians of %d rounds: C loop, four writes a send %.1f ms; C loop, one write a send %.1f ms; magicpacket-send %.1f ms\n", n, f / 1e6, o / 1e6, s / 1e6
  printf "magicpacket-send: %.2f times the four-write loop, %.2f times the one-write loop\n", s / f, s / o
}'
