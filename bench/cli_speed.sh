#!/usr/bin/env bash
# magicpacket-send as one whole process (start, one send to a loopback listener, exit)
# against a C program of a few lines that makes the same system calls, side by side.
# Usage: bench/cli_speed.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}

bash scripts/install-deps.sh
if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq hyperfine
fi
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket-send magicpacket-listen floor-send >/dev/null

port=$(( 40000 + RANDOM % 20000 ))
build/default/cli/magicpacket-listen --bind=127.0.0.1 --port=$port >/dev/null 2>&1 &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
sleep 0.2
hyperfine -N --warmup 100 --runs "$runs" \
  -n "C floor" "build/default/bench/floor-send $port" \
  -n "magicpacket-send" "build/default/cli/magicpacket-send --host=127.0.0.1 --port=$port 00-1a-2b-3c-4d-5e"
