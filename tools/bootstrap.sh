#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build Vorlix.dll and run
# its tests under Wine. Non-interactive and idempotent: a second run that
# finds everything in place installs nothing.
set -euo pipefail

need_packages=(
  cmake make
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest libstb-dev
  wine wine32:i386
  xvfb xauth
  ffmpeg
  clang lld llvm
  zip unzip pkg-config
  libz-mingw-w64-dev python3 openssl
  vncsnapshot tigervnc-viewer tigervnc-tools xtightvncviewer netpbm x11-apps xclip
  novnc chromium iproute2
)

missing=()
for pkg in "${need_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "bootstrap: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
