#!/usr/bin/env bash
# magicpacket-send --repeat=1000 --interval=0 to a loopback listener against a C loop that
# makes the same system calls per send and prints the same lines, side by side.
# Usage: bench/repeat_speed.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}

bash scripts/install-deps.sh
if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq hyperfine
fi
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket-send magicpacket-listen floor-repeat >/dev/null

port=$(( 40000 + RANDOM % 20000 ))
# The listener reads and prints each datagram, as for the single send.
build/default/cli/magicpacket-listen --bind=127.0.0.1 --port=$port >/dev/null 2>&1 &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
sleep 0.2
hyperfine -N --warmup 5 --runs "$runs" \
  -n "C loop" "build/default/bench/floor-repeat $port 1000" \
  -n "magicpacket-send --repeat=1000" \
  "build/default/cli/magicpacket-send --host=127.0.0.1 --port=$port --repeat=1000 --interval=0 00-1a-2b-3c-4d-5e"
