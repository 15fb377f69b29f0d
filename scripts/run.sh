#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the programs and starts the window. Installs only
# what building and running need; the tests have scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "$0: no display (DISPLAY and WAYLAND_DISPLAY are unset): start it in a desktop session;" \
    "the command-line programs need none (see README.md)" >&2
  exit 1
fi
bash scripts/install-deps.sh run
cmake --preset programs >/dev/null
cmake --build --preset programs --target magicpacket magicpacket-send magicpacket-listen
exec build/programs/ui/magicpacket "$@"
