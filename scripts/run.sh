#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/ui/magicpacket ]; then
  exec build/default/ui/magicpacket "$@"
fi
exec build/default/cli/magicpacket-send --help
