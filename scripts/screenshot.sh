#!/usr/bin/env bash
# Starts the window in a real X server (Xvfb), types a MAC into its field and writes a PNG
# screenshot of the window.
# Usage: scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}

bash scripts/install-deps.sh
if ! command -v import >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends imagemagick xdotool
fi
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket

mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 640x420x24 -noreset" bash -c '
  QT_QPA_PLATFORM=xcb build/default/ui/magicpacket & app=$!
  window=$(xdotool search --sync --onlyvisible --name "MagicPacket" | head -1)
  sleep 0.5
  # Type a MAC into the field (Shift+Tab from the button); nothing is sent.
  xdotool windowfocus --sync "$window" key shift+Tab type --delay 20 001a2b3c4d5e
  sleep 0.3
  import -window "$window" "$0"
  kill $app; wait $app || true
' "$out"
echo "wrote $out"
