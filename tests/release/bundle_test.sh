#!/usr/bin/env bash
# Packs the product as tools/package.sh does, unpacks the archives into an
# empty folder and, with nothing from the source tree but this test's own
# runner, builds the host guide's minimal host three ways:
#   1. MinGW GCC against libVorlix.dll.a (flags from vorlix.pc), and with the
#      simulator's C link line;
#   2. CMake, find_package(Vorlix) with the imported targets;
#   3. Clang objects for the MSVC ABI, linked by lld-link against Vorlix.lib;
# and the host library's example host, a C++ project on Vorlix::host; and
# hosts of the host library's C interface and its C++ wrapper (scene_host_c.c,
# scene_host_cpp.cpp), built with MinGW against libVorlixHost.dll.a and with
# clang for the MSVC ABI and lld-link against VorlixHost.lib, each checking
# the simulated scene pixel for pixel. Each runs under Wine against the
# bundle's DLLs and simulator. The bundled DLLs and their debug files also
# pass pe_check.sh.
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
echo "unpacked $(basename "$zip") and its debug archive"

for file in bin/Vorlix.dll bin/Vorlix.dll.debug bin/vorlix-record.exe include/vorlix.h include/vsim.h \
            lib/libVorlix.dll.a lib/Vorlix.lib lib/Vorlix.def lib/libvsim.a \
            lib/cmake/Vorlix/VorlixConfig.cmake lib/cmake/Vorlix/VorlixConfigVersion.cmake \
            lib/pkgconfig/vorlix.pc share/doc/vorlix/host-guide.md share/doc/vorlix/simulator.md \
            share/doc/vorlix/CHANGELOG.md share/doc/vorlix/examples/minimal_host.c \
            include/vorlix_host.h include/vorlix_host_c.h bin/VorlixHost.dll bin/VorlixHost.dll.debug \
            lib/libVorlixHost.dll.a lib/VorlixHost.lib lib/VorlixHost.def share/doc/vorlix/host-library.md \
            share/doc/vorlix/examples/library_host.cpp \
            bin/web/vnc.html bin/web/app/ui.js bin/web/core/rfb.js bin/web/COPYRIGHT.txt bin/web/MPL-2.0.txt; do
  [ -f "$bundle/$file" ] || fail "the bundle lacks $file"
done
# The web viewer is the browser's files alone: no proxy or developer script.
[ ! -e "$bundle/bin/web/utils" ] || fail "the bundle ships the web viewer's utils/"
bash "$here/pe_check.sh" "$bundle/bin/Vorlix.dll" "$bundle/bin/Vorlix.dll.debug" "$root/src/vorlix.def" ||
  fail "pe_check.sh on the bundled DLL"
bash "$here/pe_check.sh" "$bundle/bin/VorlixHost.dll" "$bundle/bin/VorlixHost.dll.debug" "$root/host/vorlix_host.def" \
  >/dev/null || fail "pe_check.sh on the bundled VorlixHost.dll"

example=$bundle/share/doc/vorlix/examples/minimal_host.c
gcc=i686-w64-mingw32-gcc-win32
warnings=(-Wall -Wextra -Werror)
# The simulator's link line for a C program: libvsim.a is C++ inside, so
# the C++ runtime comes along, statically.
sim_libs=(-L"$bundle/lib" -lvsim -lstdc++ -luser32 -lgdi32 -ladvapi32 -lwinmm -static)

# Runs PROGRAM (in a folder of its own with the bundle's DLLs) under Wine,
# in the background, and checks that the host said EXPECTED (its frames)
# and put everything back; a failure leaves a .failed report for the end.
run_host() {
  local way=$1 program=$2 expected=${3:-recorded 30 changes} folder
  folder=$(dirname "$program")
  cp "$bundle/bin/Vorlix.dll" "$bundle/bin/VorlixHost.dll" "$folder/"
  (
    output=$(cd "$folder" && timeout 300 "$root/tools/wine-run" "$(basename "$program")" 2>&1 </dev/null)
    status=$?
    if [ $status -ne 0 ] || ! grep -q "$expected" <<<"$output" ||
       ! grep -q "device detached, 0 library objects left" <<<"$output"; then
      { echo "FAILED: $way: the host did not say \"$expected\" and clean up (exit code $status)"
        sed 's/^/    /' <<<"$output" | head -20; } >"$program.failed"
    else
      echo "$way: $(grep -m1 "$expected" <<<"$output" | tr -d '\r'); $(grep -m1 'simulated desktop' <<<"$output" | tr -d '\r')"
    fi
  ) &
}

# 1. MinGW GCC. First the guide's own build line, with the flags of
# vorlix.pc: it links, loads Vorlix.dll and, without a driver, says so.
mkdir -p "$work/mingw"
pc_flags=$(PKG_CONFIG_PATH=$bundle/lib/pkgconfig PKG_CONFIG_LIBDIR=$bundle/lib/pkgconfig pkg-config --cflags --libs vorlix)
# shellcheck disable=SC2086 # pkg-config's words
if step "MinGW: the plain minimal host" $gcc "${warnings[@]}" "$example" $pc_flags -o "$work/mingw/minimal_host.exe"; then
  cp "$bundle/bin/Vorlix.dll" "$work/mingw/"
  plain=$(cd "$work/mingw" && "$root/tools/wine-run" minimal_host.exe 2>&1 </dev/null)
  grep -q "no such device" <<<"$plain" || fail "MinGW: the plain host without a driver said: $plain"
fi
if step "MinGW: compile" $gcc "${warnings[@]}" -I"$bundle/include" -Dmain=minimal_host_main -c "$example" -o "$work/mingw/host.o" &&
   step "MinGW: compile the runner" $gcc "${warnings[@]}" -I"$bundle/include" -c "$sources/host_runner.c" -o "$work/mingw/runner.o" &&
   step "MinGW: compile the session" $gcc "${warnings[@]}" -I"$bundle/include" -c "$sources/sim_session.c" -o "$work/mingw/session.o" &&
   step "MinGW: link" $gcc "$work/mingw/host.o" "$work/mingw/runner.o" "$work/mingw/session.o" \
        -L"$bundle/lib" -lVorlix "${sim_libs[@]}" -o "$work/mingw/mingw_host.exe"; then
  run_host "MinGW GCC + libVorlix.dll.a" "$work/mingw/mingw_host.exe"
fi

# 2. CMake with find_package(Vorlix), a C project of its own.
mkdir -p "$work/cmake/project"
sed -e "s|@EXAMPLE@|$example|g" -e "s|@SOURCES@|$sources|g" "$sources/CMakeLists.txt.in" >"$work/cmake/project/CMakeLists.txt"
cat >"$work/cmake/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $gcc)
TOOLCHAIN
if step "CMake: configure" cmake -S "$work/cmake/project" -B "$work/cmake/build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/cmake/toolchain.cmake" -DCMAKE_PREFIX_PATH="$bundle" &&
   step "CMake: build" cmake --build "$work/cmake/build"; then
  run_host "CMake find_package(Vorlix)" "$work/cmake/build/cmake_host.exe"
fi

# 3. The MSVC ABI: clang objects for i686-pc-windows-msvc, compiled against
# the system headers of mingw-w64 (the only Windows SDK headers here) and
# linked by lld-link without a C runtime's start-up code: Vorlix.lib, the
# import libraries of msvcrt.dll, KERNEL32 and USER32, and sim_session.dll,
# the simulator built with MinGW, since MinGW C++ cannot be linked into an
# MSVC-ABI program.
mingw_lib=/usr/i686-w64-mingw32/lib
msvc=(clang --target=i686-pc-windows-msvc -fgnuc-version=4.2.1 -D_X86_ -D__MSVCRT_VERSION__=0x0700
      -D__USE_MINGW_ANSI_STDIO=0 -isystem /usr/i686-w64-mingw32/include -I"$bundle/include" -O1 "${warnings[@]}")
mkdir -p "$work/msvc"
if step "MSVC ABI: compile" "${msvc[@]}" -Dmain=minimal_host_main -c "$example" -o "$work/msvc/host.obj" &&
   step "MSVC ABI: compile the runner" "${msvc[@]}" -c "$sources/host_runner.c" -o "$work/msvc/runner.obj" &&
   step "MSVC ABI: compile the entry" "${msvc[@]}" -c "$sources/msvc_entry.c" -o "$work/msvc/entry.obj" &&
   step "MSVC ABI: sim_session.dll" $gcc -shared -DSIM_SESSION_DLL -I"$bundle/include" "$sources/sim_session.c" \
        "${sim_libs[@]}" -o "$work/msvc/sim_session.dll" -Wl,--out-implib,"$work/msvc/sim_session.lib" &&
   step "MSVC ABI: lld-link" lld-link /nologo /safeseh:no /nodefaultlib /subsystem:console /entry:RunnerEntry \
        "$work/msvc/host.obj" "$work/msvc/runner.obj" "$work/msvc/entry.obj" "$bundle/lib/Vorlix.lib" \
        "$work/msvc/sim_session.lib" "$mingw_lib/libmsvcrt.a" "$mingw_lib/libkernel32.a" "$mingw_lib/libuser32.a" \
        /out:"$work/msvc/msvc_host.exe"; then
  # Through Vorlix.lib the program imports the undecorated names.
  imports=$(i686-w64-mingw32-objdump -p "$work/msvc/msvc_host.exe" | sed -n '/DLL Name: Vorlix.dll/,/^$/p')
  grep -q "VorlixGetDirtyInfo$" <<<"$imports" && ! grep -q "@" <<<"$imports" ||
    fail "MSVC ABI: the program's imports from Vorlix.dll are not the undecorated exports: $imports"
  run_host "clang (MSVC ABI) + lld-link + Vorlix.lib" "$work/msvc/msvc_host.exe"
fi

# 4. The host library's example, C++ with find_package(Vorlix) and
# Vorlix::host; its runner is the in-tree test's.
mkdir -p "$work/library/project"
sed -e "s|@EXAMPLE@|$bundle/share/doc/vorlix/examples/library_host.cpp|g" \
    -e "s|@RUNNER@|$here/../host/library_host_runner.cpp|g" "$sources/library_host.cmake.in" \
    >"$work/library/project/CMakeLists.txt"
cat >"$work/library/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
TOOLCHAIN
if step "host library: configure" cmake -S "$work/library/project" -B "$work/library/build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/library/toolchain.cmake" -DCMAKE_PREFIX_PATH="$bundle" &&
   step "host library: build" cmake --build "$work/library/build"; then
  program=$work/library/build/library_host.exe
  cp "$bundle/bin/Vorlix.dll" "$bundle/bin/VorlixHost.dll" "$work/library/build/"
  output=$(cd "$work/library/build" && timeout 300 "$root/tools/wine-run" library_host.exe 2>&1 </dev/null)
  if grep -q "captured 30 frames" <<<"$output" && grep -q "device detached, 0 library objects left" <<<"$output"; then
    echo "host library + Vorlix::host: $(grep -m1 'captured' <<<"$output" | tr -d '\r')"
  else
    fail "host library: the example did not capture its frames and clean up"
    sed 's/^/    /' <<<"$output" | head -20
  fi
fi

# 5. The host library's C interface and C++ wrapper, on VorlixHost.dll's
# import libraries: MinGW (C) and the MSVC ABI (C and C++). A scene host
# says "20 frames pixel-exact" and leaves the desktop as it found it.
mkdir -p "$work/host-mingw" "$work/host-msvc"
if step "host library, MinGW: C host" $gcc "${warnings[@]}" -I"$bundle/include" "$sources/scene_host_c.c" \
        "$sources/sim_session.c" -L"$bundle/lib" -lVorlixHost "${sim_libs[@]}" -o "$work/host-mingw/scene_host_c.exe"; then
  run_host "MinGW GCC + libVorlixHost.dll.a (C)" "$work/host-mingw/scene_host_c.exe" "20 frames pixel-exact"
fi
cxx_library=$(i686-w64-mingw32-g++-win32 -x c++ -E -v /dev/null 2>&1 |
              sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ .*c++' | sed 's/^ */-isystem /')
# The C++ library's headers are MinGW GCC's, with its string's members
# compiled in (no C++ runtime for this ABI is here: msvc_cxx_support.cpp).
# shellcheck disable=SC2206 # one word an include option
msvc_cxx=("${msvc[@]:0:2}" $cxx_library "${msvc[@]:2}" -std=c++17 -fno-exceptions -D_GLIBCXX_ASSERTIONS)
if step "host library, MSVC ABI: sim_session.dll" $gcc -shared -DSIM_SESSION_DLL -I"$bundle/include" \
        "$sources/sim_session.c" "${sim_libs[@]}" -o "$work/host-msvc/sim_session.dll" \
        -Wl,--out-implib,"$work/host-msvc/sim_session.lib" &&
   step "host library, MSVC ABI: compile the entry" "${msvc[@]}" -c "$sources/msvc_entry.c" -o "$work/host-msvc/entry.obj" &&
   step "host library, MSVC ABI: compile the C host" "${msvc[@]}" -c "$sources/scene_host_c.c" -o "$work/host-msvc/c.obj" &&
   step "host library, MSVC ABI: compile the C++ host" "${msvc_cxx[@]}" -c "$sources/scene_host_cpp.cpp" \
        -o "$work/host-msvc/cpp.obj" &&
   step "host library, MSVC ABI: compile the C++ support" "${msvc_cxx[@]}" -c "$sources/msvc_cxx_support.cpp" \
        -o "$work/host-msvc/support.obj"; then
  for language in c cpp; do
    objects=("$work/host-msvc/$language.obj")
    [ $language = cpp ] && objects+=("$work/host-msvc/support.obj")
    mkdir -p "$work/host-msvc/$language"
    cp "$work/host-msvc/sim_session.dll" "$work/host-msvc/$language/"
    program=$work/host-msvc/$language/scene_host_$language.exe
    if step "host library, MSVC ABI: lld-link the $language host" lld-link /nologo /safeseh:no /nodefaultlib \
         /subsystem:console /entry:RunnerEntry "${objects[@]}" "$work/host-msvc/entry.obj" "$bundle/lib/VorlixHost.lib" \
         "$work/host-msvc/sim_session.lib" "$mingw_lib/libmsvcrt.a" "$mingw_lib/libkernel32.a" /out:"$program"; then
      imports=$(i686-w64-mingw32-objdump -p "$program" | sed -n '/DLL Name: VorlixHost.dll/,/^$/p')
      grep -q "VorlixHostCapture$" <<<"$imports" && ! grep -q "@" <<<"$imports" ||
        fail "MSVC ABI: the $language host's imports from VorlixHost.dll are not the undecorated exports: $imports"
      run_host "clang (MSVC ABI) + lld-link + VorlixHost.lib ($language)" "$program" "20 frames pixel-exact"
    fi
  done
fi

wait
for report in "$work"/*/*.failed "$work"/*/*/*.failed; do
  [ -e "$report" ] || continue
  cat "$report"
  failures=$((failures + 1))
done
[ "$failures" -eq 0 ]
