#!/usr/bin/env bash
# Start-up time (process start until the window is mapped) and peak resident memory of
# magicpacket against an empty Qt 6 Widgets window, side by side in one Xvfb session.
# Usage: bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket empty-window startup-probe >/dev/null

probe=build/default/bench/startup-probe
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" env QT_QPA_PLATFORM=xcb bash -c '
  # One untimed start of each warms the page cache and the font cache.
  "$0" 1 build/default/bench/empty-window >/dev/null
  "$0" 1 build/default/ui/magicpacket >/dev/null
  echo "== empty Qt 6 Widgets window";     "$0" "$1" build/default/bench/empty-window | tail -1
  echo "== the same with one Latin label"; "$0" "$1" build/default/bench/empty-window --text | tail -1
  echo "== the same with one Japanese label"; "$0" "$1" build/default/bench/empty-window --japanese | tail -1
  echo "== magicpacket";                    "$0" "$1" build/default/ui/magicpacket | tail -1
  echo "== magicpacket, Japanese locale (Qt translations loaded)"
  LANG=ja_JP.UTF-8 "$0" "$1" build/default/ui/magicpacket | tail -1
' "$probe" "$runs"
