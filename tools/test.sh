#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
ctest --test-dir "$build/harness" --output-on-failure -j"$(nproc)" </dev/null
