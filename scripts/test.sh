#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs every test: the normal build, the
# address and undefined-behaviour sanitizer build, then each fuzz target for 20 seconds.
# clang-tidy judges the sources by the committed .clang-tidy, and clang builds everything
# once more (the programs and the window; its warnings are errors too).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
bash scripts/tidy.sh build/default
cmake --preset clang
cmake --build --preset clang
bash scripts/fuzz.sh 20
