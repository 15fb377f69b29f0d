#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs every test: the normal build, the
# address and undefined-behaviour sanitizer build, each fuzz target for 20 seconds, then
# the Debian packages built and checked as Debian would (scripts/package.sh). clang-tidy
# judges the sources by the committed .clang-tidy, and clang builds the programs and the
# window once more (its warnings are errors too).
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
bash scripts/package.sh
