#!/usr/bin/env bash
# magicpacket-send --repeat=1000 --interval=0 to a loopback listener against a C loop that
# makes the same system calls per send and prints the same lines, side by side.
# Usage: bench/repeat_speed.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}

source bench/loopback_listener.sh floor-repeat
hyperfine -N --warmup 5 --runs "$runs" \
  -n "C loop" "build/default/bench/floor-repeat $port 1000" \
  -n "magicpacket-send --repeat=1000" \
  "build/default/cli/magicpacket-send --host=127.0.0.1 --port=$port --repeat=1000 --interval=0 00-1a-2b-3c-4d-5e"
