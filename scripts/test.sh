#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs every test: the normal build, the
# address and undefined-behaviour sanitizer build, each fuzz target for 20 seconds, then
# the Debian packages built and checked as Debian would (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
bash scripts/fuzz.sh 20
bash scripts/package.sh
