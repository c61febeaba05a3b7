#!/usr/bin/env bash
# Builds the product and packs what ships: dist/vorlix-VERSION-win32.zip
# (the cmake --install prefix: bin/, lib/, include/, lib/cmake/Vorlix/,
# lib/pkgconfig/, share/doc/vorlix/) and beside it
# vorlix-VERSION-win32-debug.zip, the binaries' .debug files in the same
# layout, so that unpacking both into one folder puts each debug file beside
# its binary.
#
#     tools/package.sh [--no-build] [OUT_DIR]    (OUT_DIR: dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
if [ "${1:-}" = "--no-build" ]; then
  shift
else
  bash "$root/tools/build.sh"
fi
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/product/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no product build in $build" >&2; exit 1; }
name="vorlix-$version-win32"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

pack() {
  local component=$1 archive=$2
  cmake --install "$build/product" --prefix "$stage/$component/$name" --component "$component" >/dev/null
  rm -f "$archive"
  # Sorted names and no extra file attributes, so that the same build packs
  # the same archive.
  (cd "$stage/$component" && find "$name" -print | LC_ALL=C sort | zip -qX -@ "$archive")
}
pack vorlix "$out/$name.zip"
pack debug "$out/$name-debug.zip"
echo "packed: $out/$name.zip and $out/$name-debug.zip"
