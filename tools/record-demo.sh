#!/usr/bin/env bash
# Sets up the machine if needed, builds everything, and records the driver
# simulator's scripted scene for a few seconds with vorlix-record. The PNG
# images, the heat map and the summary land in out/scene (or the folder
# given as the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
out=${1:-$root/out/scene}
seconds=${VORLIX_DEMO_SECONDS:-5}

bash "$root/tools/build.sh"
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Wine sees the Unix file system as drive Z:.
"$root/tools/wine-run" "$build/product/bin/vorlix-record.exe" --simulate scene --seconds "$seconds" \
  --out "Z:${out//\//\\}" </dev/null
echo "vorlix-record's images, heat map and summary are in $out"
