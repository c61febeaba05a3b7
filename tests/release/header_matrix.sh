#!/usr/bin/env bash
# Compiles header_use.c against the public header with every compiler and
# language standard a host may use for 32-bit Windows, with winsock2.h
# before, after or not at all, and -Wall -Wextra -pedantic -Werror; then
# checks that a 64-bit build stops at the header's #error and nowhere else.
#
# The host library's headers (host_header_use.c) go through the same
# matrix: the C header in every standard, the C++ wrapper from C++11 on.
#
#     header_matrix.sh INCLUDE_DIR VERSION HOST_INCLUDE_DIR
set -u
include=$1 host_include=$3
IFS=. read -r major minor patch <<<"$2"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-Wall -Wextra -pedantic -Werror -I"$include" -I"$host_include"
       -DEXPECTED_MAJOR="$major" -DEXPECTED_MINOR="$minor" -DEXPECTED_PATCH="$patch")

# compiler | language | standards
compilers=(
  "i686-w64-mingw32-gcc-win32|c|c89 c99 c11 c17"
  "i686-w64-mingw32-g++-win32|c++|c++98 c++11 c++14 c++17 c++20"
  "clang --target=i686-w64-mingw32|c|c89 c99 c11 c17"
  "clang --target=i686-w64-mingw32|c++|c++98 c++11 c++14 c++17 c++20"
)
orders=("" -DWINSOCK_BEFORE -DWINSOCK_AFTER)
# Clang for MinGW has no C++ library of its own here: the wrapper takes
# MinGW GCC's.
cxx_library=$(i686-w64-mingw32-g++-win32 -x c++ -E -v /dev/null 2>&1 |
              sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ .*c++' |
              sed 's/^ */-isystem /' | tr '\n' ' ')

# One build; a failed one leaves its command and messages in N.failed.
build_one() {
  local number=$1 compiler=$2 language=$3 standard=$4 order=$5 source=$6 extra=${7:-}
  # shellcheck disable=SC2086 # the compiler entry holds its own options
  if ! $compiler -x "$language" -std="$standard" "${flags[@]}" $order $extra -c "$here/$source" \
       -o "$work/$number.o" >"$work/$number.log" 2>&1; then
    { echo "FAILED: $source $extra: $compiler -x $language -std=$standard ${order:-(no winsock2.h)}"
      head -20 "$work/$number.log" | sed 's/^/    /'; } >"$work/$number.failed"
  fi
}

builds=0
for entry in "${compilers[@]}"; do
  IFS='|' read -r compiler language standards <<<"$entry"
  for standard in $standards; do
    for order in "${orders[@]}"; do
      for source in header_use.c host_header_use.c; do
        builds=$((builds + 1))
        build_one "$builds" "$compiler" "$language" "$standard" "$order" "$source" &
        while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
      done
      if [ "$language" = c++ ] && [ "$standard" != c++98 ]; then
        builds=$((builds + 1))
        wrapper="-DHOST_WRAPPER"
        [ "${compiler%% *}" = clang ] && wrapper="$wrapper $cxx_library"
        build_one "$builds" "$compiler" "$language" "$standard" "$order" host_header_use.c "$wrapper" &
      fi
    done
  done
done
wait
failures=0
for report in "$work"/*.failed; do
  [ -e "$report" ] || continue
  cat "$report"
  failures=$((failures + 1))
done
echo "$((builds - failures)) of $builds builds of the headers compiled cleanly"

# A 64-bit build: the one error is the header's own, with its message.
printf '#include "vorlix.h"\n' >"$work/only_header.c"
for compiler in "x86_64-w64-mingw32-gcc" "clang --target=x86_64-w64-mingw32"; do
  command -v "${compiler%% *}" >/dev/null || continue
  # shellcheck disable=SC2086
  if $compiler -I"$include" -fsyntax-only "$work/only_header.c" >"$work/log64" 2>&1; then
    echo "FAILED: $compiler compiled the header for 64-bit Windows"
    failures=$((failures + 1))
  elif [ "$(grep -c 'error' "$work/log64")" -lt 1 ] || ! grep -q "Vorlix.dll is a 32-bit DLL" "$work/log64" ||
       grep 'error' "$work/log64" | grep -qv "32-bit DLL\|error generated\|errors generated"; then
    echo "FAILED: $compiler: a 64-bit build should stop at the header's #error alone:"
    head -20 "$work/log64" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "$compiler for 64-bit Windows stops at: $(grep -m1 -o 'Vorlix.dll is a 32-bit DLL.*' "$work/log64")"
  fi
done
[ "$failures" -eq 0 ]
