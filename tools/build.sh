#!/usr/bin/env bash
# Sets up the machine if needed and builds Vorlix.dll and its harness into
# build/ (or $VORLIX_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/bootstrap.sh"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$root" -B "$build" && cmake --build "$build" -- -j"$(nproc)"; } >"$log" 2>&1; then
  grep -E "error|Error" "$log" | head -40 >&2
  echo "build failed; the whole log is $log" >&2
  exit 1
fi
echo "built: $build/product/Vorlix.dll"
