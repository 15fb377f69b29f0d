#!/usr/bin/env bash
# magicpacket-send with 100,000 machines read from a list (-f) against the same 100,000
# MACs given on the command line, all to a loopback listener; the time per packet is the
# mean divided by the count. Both are started the same way (bash reads the MACs, then
# execs the sender), so that only the reading of the list differs.
# Usage: bench/records_speed.sh [RUNS] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
count=${2:-100000}

source bench/loopback_listener.sh magicpacket-send
work=$(mktemp -d)
trap 'kill $listener 2>/dev/null || true; rm -rf "$work"' EXIT
for ((i = 0; i < count; ++i)); do printf '02%010x\n' "$i"; done >"$work/macs"
# The Perl wakeonlan's format: MAC IP PORT, every machine behind the same address.
sed "s/\$/ 127.0.0.1 $port/" "$work/macs" >"$work/records"
send=$PWD/build/default/cli/magicpacket-send
# 100,000 arguments are more than the default 8 MiB stack lets execve take.
ulimit -s unlimited
hyperfine -N --warmup 1 --runs "$runs" \
  -n "$count MACs on the command line" \
  "bash -c 'mapfile -t m <$work/macs; exec $send --host=127.0.0.1 --port=$port \"\${m[@]}\" >/dev/null'" \
  -n "$count records from a file" \
  "bash -c 'mapfile -t m <$work/macs; exec $send -f $work/records >/dev/null'"
