#!/usr/bin/env bash
# magicpacket-send as one whole process (start, one send to a loopback listener, exit)
# against a C program of a few lines that makes the same system calls, side by side.
# Usage: bench/cli_speed.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}

source bench/loopback_listener.sh floor-send
hyperfine -N --warmup 100 --runs "$runs" \
  -n "C floor" "build/default/bench/floor-send $port" \
  -n "magicpacket-send" "build/default/cli/magicpacket-send --host=127.0.0.1 --port=$port 00-1a-2b-3c-4d-5e"
