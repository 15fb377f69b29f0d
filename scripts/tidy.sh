#!/usr/bin/env bash
# clang-tidy by the committed .clang-tidy over every source of the project that a build
# compiles (the compile commands of BUILD_DIR, build/default unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/default}
root=$(pwd)
mapfile -t sources < <(python3 -c '
import json, sys
root = sys.argv[1]
for entry in json.load(open(sys.argv[2] + "/compile_commands.json")):
    path = entry["file"]
    if path.startswith(root + "/") and "/build/" not in path[len(root):]:
        print(path)
' "$root" "$build_dir" | sort -u)
run-clang-tidy -quiet -p "$build_dir" -j "$(nproc)" "${sources[@]}"
