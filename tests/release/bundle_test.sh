#!/usr/bin/env bash
# Packs the product as tools/package.sh does, unpacks the archives into an
# empty folder and, with nothing but the bundle and Debian's compilers,
# builds each shipped example (share/doc/vorlix/examples/: the minimal host
# and the host library's example, each with its runner) three ways:
#   1. MinGW GCC with the flags of the bundle's .pc files, and the runner
#      once more against VorlixSim.dll's MinGW import library;
#   2. CMake, the example's own CMakeLists.txt with the bundle's toolchain
#      file and CMAKE_PREFIX_PATH;
#   3. clang for the MSVC ABI and lld-link, with the README's lines as they
#      stand, against the MSVC import libraries and VorlixSim.dll;
# and runs each under Wine: a runner passes when its host's picture is the
# simulated scene pixel for pixel and the desktop was put back; a plain host
# without a driver must say so (so it loaded, runtime and all). Hosts of the
# host library's C interface and C++ wrapper (bundle/scene_host_*) are
# built with both toolchains too. The package's targets name the import
# libraries (and -static) for MinGW and for an MSVC-ABI compiler
# (bundle/package_targets). The bundled DLLs pass pe_check.sh, and
# VorlixSim.dll exports exactly vsim.h's functions.
#
#     bundle_test.sh SOURCE_ROOT BUILD_DIR
set -u
root=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
sources=$here/bundle
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Runs a command quietly; on failure shows its output and counts it.
step() {
  local what=$1; shift
  if ! "$@" >"$work/step.log" 2>&1; then
    fail "$what"; head -30 "$work/step.log" | sed 's/^/    /'
    return 1
  fi
}

VORLIX_BUILD_DIR=$build bash "$root/tools/package.sh" --no-build "$work/dist" >/dev/null || { echo "FAILED: tools/package.sh"; exit 1; }
zip=$(ls "$work"/dist/vorlix-*-win32.zip | grep -v -- -debug.zip)
name=$(basename "$zip" .zip)
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" && unzip -q "$work/dist/$name-debug.zip" -d "$work/unpacked" ||
  { echo "FAILED: unzip"; exit 1; }
bundle=$work/unpacked/$name
examples=$bundle/share/doc/vorlix/examples
echo "unpacked $(basename "$zip") and its debug archive"

for file in bin/Vorlix.dll bin/Vorlix.dll.debug bin/vorlix-record.exe bin/vorlix-vnc.exe include/vorlix.h include/vsim.h \
            lib/libVorlix.dll.a lib/Vorlix.lib lib/Vorlix.def lib/libvsim.a \
            bin/VorlixSim.dll bin/VorlixSim.dll.debug lib/libVorlixSim.dll.a lib/VorlixSim.lib lib/VorlixSim.def \
            lib/cmake/Vorlix/VorlixConfig.cmake lib/cmake/Vorlix/VorlixConfigVersion.cmake \
            lib/cmake/Vorlix/mingw-i686.cmake \
            lib/pkgconfig/vorlix.pc lib/pkgconfig/vorlix-host.pc lib/pkgconfig/vorlix-sim.pc \
            share/doc/vorlix/host-guide.md share/doc/vorlix/simulator.md share/doc/vorlix/CHANGELOG.md \
            include/vorlix_host.h include/vorlix_host_c.h bin/VorlixHost.dll bin/VorlixHost.dll.debug \
            lib/libVorlixHost.dll.a lib/VorlixHost.lib lib/VorlixHost.def share/doc/vorlix/host-library.md \
            bin/web/vnc.html bin/web/app/ui.js bin/web/core/rfb.js bin/web/COPYRIGHT.txt bin/web/MPL-2.0.txt; do
  [ -f "$bundle/$file" ] || fail "the bundle lacks $file"
done
for file in scene_check.h msvc_abi/entry.c msvc_abi/cxx_support.cpp minimal_host/CMakeLists.txt \
            minimal_host/minimal_host.c minimal_host/minimal_host_runner.c library_host/CMakeLists.txt \
            library_host/library_host.cpp library_host/library_host_runner.cpp; do
  [ -f "$examples/$file" ] || fail "the bundle lacks examples/$file"
done
# The web viewer is the browser's files alone: no proxy or developer script.
[ ! -e "$bundle/bin/web/utils" ] || fail "the bundle ships the web viewer's utils/"
# The VorlixConfig.cmake shipped is configured: no placeholder or constant condition left.
! grep -nE "@[a-z_]+@|if\((ON|OFF) " "$bundle/lib/cmake/Vorlix/VorlixConfig.cmake" ||
  fail "VorlixConfig.cmake holds an unconfigured or constant condition"
bash "$here/pe_check.sh" "$bundle/bin/Vorlix.dll" "$bundle/bin/Vorlix.dll.debug" "$root/src/vorlix.def" ||
  fail "pe_check.sh on the bundled DLL"
bash "$here/pe_check.sh" "$bundle/bin/VorlixHost.dll" "$bundle/bin/VorlixHost.dll.debug" "$root/host/vorlix_host.def" \
  >/dev/null || fail "pe_check.sh on the bundled VorlixHost.dll"
# VorlixSim.dll: the header's functions, nothing else, importing only system DLLs.
sim_headers=$(i686-w64-mingw32-objdump -p "$bundle/bin/VorlixSim.dll")
exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$sim_headers" | awk 'NR > 1 && /\]/ { print $NF }' | sort)
declared=$(grep -oE '^[A-Za-z].*[ *]vsim_[a-z_]+\(' "$bundle/include/vsim.h" | grep -oE 'vsim_[a-z_]+' | sort)
[ -n "$declared" ] && [ "$exported" = "$declared" ] ||
  fail "VorlixSim.dll exports $(tr '\n' ' ' <<<"$exported"), vsim.h declares $(tr '\n' ' ' <<<"$declared")"
sim_imports=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$sim_headers" | sort | tr '\n' ' ')
[ "$sim_imports" = "ADVAPI32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL WINMM.DLL " ] ||
  fail "VorlixSim.dll imports $sim_imports"

# Runs PROGRAM under Wine in its folder, beside the bundle's DLLs, in the
# background; it passes when its exit code is STATUS and its output matches
# PATTERN (grep -E). A failure leaves a .failed report for the end.
run_program() {
  local way=$1 program=$2 status=$3 pattern=$4 folder
  folder=$(dirname "$program")
  cp "$bundle"/bin/*.dll "$folder/"
  (
    output=$(cd "$folder" && timeout 300 "$root/tools/wine-run" "$(basename "$program")" 2>&1 </dev/null)
    code=$?
    if [ $code -ne "$status" ] || ! grep -qE "$pattern" <<<"$output"; then
      { echo "FAILED: $way: $(basename "$program") gave exit code $code (want $status) without \"$pattern\""
        sed 's/^/    /' <<<"$output" | tail -20; } >"$program.failed"
    else
      echo "$way: $(basename "$program"): $(grep -E "$pattern" <<<"$output" | tail -1 | tr -d '\r')"
    fi
  ) &
}
minimal_passed="PASS virtual display"
library_passed="PASS library host"
# Without a driver each plain host says so, which shows that it loaded.
minimal_plain="no such device"
library_plain="cannot capture"
# The runners' picture is minimal_host.ppm / library_host.ppm in their folder,
# so each program gets a folder of its own.
own_folder() { mkdir -p "$1" && echo "$1"; }

# 1. MinGW GCC with the .pc files' flags.
gcc=i686-w64-mingw32-gcc
gxx=i686-w64-mingw32-g++
warnings=(-Wall -Wextra -Werror)
pc() { PKG_CONFIG_PATH=$bundle/lib/pkgconfig PKG_CONFIG_LIBDIR=$bundle/lib/pkgconfig pkg-config "$@"; }
mingw=$work/mingw
# shellcheck disable=SC2046 # pkg-config's words
{
  step "MinGW: minimal host (vorlix.pc)" $gcc "${warnings[@]}" "$examples/minimal_host/minimal_host.c" \
       $(pc --cflags --libs vorlix) -o "$(own_folder "$mingw/plain")/minimal_host.exe" &&
    run_program "MinGW GCC" "$mingw/plain/minimal_host.exe" 1 "$minimal_plain"
  step "MinGW: minimal host runner (vorlix.pc, vorlix-sim.pc)" $gcc "${warnings[@]}" -I"$examples" \
       "$examples/minimal_host/minimal_host_runner.c" $(pc --cflags --libs vorlix vorlix-sim) \
       -o "$(own_folder "$mingw/runner")/minimal_host_runner.exe" &&
    run_program "MinGW GCC" "$mingw/runner/minimal_host_runner.exe" 0 "$minimal_passed"
  step "MinGW: minimal host runner (VorlixSim.dll)" $gcc "${warnings[@]}" -I"$bundle/include" -I"$examples" \
       "$examples/minimal_host/minimal_host_runner.c" -L"$bundle/lib" -lVorlix -lVorlixSim \
       -o "$(own_folder "$mingw/sim-dll")/minimal_host_runner.exe" &&
    run_program "MinGW GCC + libVorlixSim.dll.a" "$mingw/sim-dll/minimal_host_runner.exe" 0 "$minimal_passed"
  step "MinGW: library host (vorlix-host.pc)" $gxx "${warnings[@]}" -std=c++17 \
       "$examples/library_host/library_host.cpp" $(pc --cflags --libs vorlix-host) \
       -o "$(own_folder "$mingw/library-plain")/library_host.exe" &&
    run_program "MinGW G++" "$mingw/library-plain/library_host.exe" 1 "$library_plain"
  step "MinGW: library host runner (vorlix-host.pc, vorlix-sim.pc)" $gxx "${warnings[@]}" -std=c++17 -I"$examples" \
       "$examples/library_host/library_host_runner.cpp" $(pc --cflags --libs vorlix-host vorlix-sim) \
       -o "$(own_folder "$mingw/library-runner")/library_host_runner.exe" &&
    run_program "MinGW G++" "$mingw/library-runner/library_host_runner.exe" 0 "$library_passed"
}

# 2. CMake: each example's own project, the bundle's toolchain file and
# CMAKE_PREFIX_PATH; warnings as errors.
toolchain=$bundle/lib/cmake/Vorlix/mingw-i686.cmake
for example in minimal_host library_host; do
  out=$work/cmake/$example
  if step "CMake: configure $example" cmake -S "$examples/$example" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_PREFIX_PATH="$bundle" -DCMAKE_C_FLAGS="${warnings[*]}" -DCMAKE_CXX_FLAGS="${warnings[*]}" &&
     step "CMake: build $example" cmake --build "$out"; then
    runner_pattern=$minimal_passed plain_pattern=$minimal_plain
    [ $example = library_host ] && runner_pattern=$library_passed plain_pattern=$library_plain
    mkdir -p "$out/plain"
    cp "$out/$example.exe" "$out/plain/"
    run_program "CMake + mingw-i686.cmake" "$out/plain/$example.exe" 1 "$plain_pattern"
    run_program "CMake + mingw-i686.cmake" "$out/${example}_runner.exe" 0 "$runner_pattern"
  fi
done
# The toolchain file finds the bundle it ships in without CMAKE_PREFIX_PATH;
# a toolchain file of the common kind (root-only package search) does once
# the bundle is among its roots, as the README says.
step "CMake: the toolchain file alone" cmake -S "$examples/minimal_host" -B "$work/cmake/alone" \
     -DCMAKE_TOOLCHAIN_FILE="$toolchain"
cat >"$work/cmake/common-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $gcc)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 \${VORLIX_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
step "CMake: a common toolchain file with the bundle among its roots" cmake -S "$examples/minimal_host" \
     -B "$work/cmake/common" -DCMAKE_TOOLCHAIN_FILE="$work/cmake/common-toolchain.cmake" \
     -DVORLIX_ROOT="$bundle" -DCMAKE_PREFIX_PATH="$bundle"

# The package's targets under each kind of compiler: MinGW with the shipped
# toolchain file, and clang for the MSVC ABI (configured only: no MSVC
# runtime here to link a test program with).
step "CMake: the package's targets for MinGW" cmake -S "$sources/package_targets" -B "$work/cmake/targets-mingw" \
     -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$bundle"
cat >"$work/cmake/msvc-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
TOOLCHAIN
step "CMake: the package's targets for the MSVC ABI" cmake -S "$sources/package_targets" \
     -B "$work/cmake/targets-msvc" -DCMAKE_TOOLCHAIN_FILE="$work/cmake/msvc-toolchain.cmake" -DCMAKE_PREFIX_PATH="$bundle"

# 3. The MSVC ABI: the README's lines, run as they stand in the bundle's
# README, in an empty folder.
msvc=$work/msvc
mkdir -p "$msvc"
readme=$bundle/share/doc/vorlix/README.md
awk '/<!-- run by the bundle test: msvc-abi -->/ { found = 1; next }
     found && /```sh/ { inside = 1; next }
     inside && /```/ { exit }
     inside { sub(/^  /, ""); print }' "$readme" >"$msvc/lines.sh"
if [ ! -s "$msvc/lines.sh" ]; then
  fail "the README has no MSVC-ABI lines after \"<!-- run by the bundle test: msvc-abi -->\""
elif step "MSVC ABI: the README's lines" env VORLIX="$bundle" bash -c "cd '$msvc' && set -eu && . ./lines.sh"; then
  for program in minimal_host library_host minimal_host_runner library_host_runner; do
    # Through the .lib files the programs import the undecorated names.
    imports=$(i686-w64-mingw32-objdump -p "$msvc/$program.exe" | sed -n '/DLL Name: Vorlix/,/^$/p')
    grep -qE "Vorlix(Host)?[A-Z][A-Za-z0-9]+$" <<<"$imports" && ! grep -q "@" <<<"$imports" ||
      fail "MSVC ABI: $program.exe's imports from our DLLs are not the undecorated exports: $imports"
    mkdir -p "$msvc/$program"
    cp "$msvc/$program.exe" "$msvc/$program/"
  done
  run_program "clang (MSVC ABI) + lld-link" "$msvc/minimal_host/minimal_host.exe" 1 "$minimal_plain"
  run_program "clang (MSVC ABI) + lld-link" "$msvc/library_host/library_host.exe" 1 "$library_plain"
  run_program "clang (MSVC ABI) + lld-link" "$msvc/minimal_host_runner/minimal_host_runner.exe" 0 "$minimal_passed"
  run_program "clang (MSVC ABI) + lld-link" "$msvc/library_host_runner/library_host_runner.exe" 0 "$library_passed"
fi

# 4. The host library's C interface and C++ wrapper in scene hosts that
# check 20 frames pixel for pixel: MinGW (C) and the MSVC ABI (C and C++),
# the simulator through vsim.h's calls (libvsim.a, VorlixSim.lib). The
# MSVC-ABI flags are the README's.
scene=$work/scene
# shellcheck disable=SC2046 # pkg-config's words
step "host library, MinGW: C scene host" $gcc "${warnings[@]}" "$sources/scene_host_c.c" "$sources/sim_session.c" \
     $(pc --cflags --libs vorlix-host vorlix-sim) -o "$(own_folder "$scene/mingw")/scene_host_c.exe" &&
  run_program "MinGW GCC + libVorlixHost.dll.a (C)" "$scene/mingw/scene_host_c.exe" 0 "20 frames pixel-exact"
if [ -s "$msvc/entry.o" ] && [ -s "$msvc/cxx_support.o" ]; then
  # The README's settings: its lines up to the first blank one.
  settings=$(sed '/^$/q' "$msvc/lines.sh")
  for language in c cpp; do
    compiler='$cc'
    [ $language = cpp ] && compiler='$cxx'
    support=""
    [ $language = cpp ] && support="$msvc/cxx_support.o"
    folder=$(own_folder "$scene/msvc-$language")
    step "host library, MSVC ABI: $language scene host" env VORLIX="$bundle" bash -c "cd '$folder' && set -eu
$settings
\$cc -c '$sources/sim_session.c'
$compiler -c '$sources/scene_host_$language.$language'
\$link '$msvc/entry.o' scene_host_$language.o sim_session.o $support \$VORLIX/lib/VorlixHost.lib \\
  \$VORLIX/lib/VorlixSim.lib \$runtime /out:scene_host_$language.exe" &&
      run_program "clang (MSVC ABI) + lld-link + VorlixHost.lib ($language)" "$folder/scene_host_$language.exe" 0 \
        "20 frames pixel-exact"
  done
fi

wait
for report in $(find "$work" -name '*.failed' | sort); do
  cat "$report"
  failures=$((failures + 1))
done
[ "$failures" -eq 0 ]
