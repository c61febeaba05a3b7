#!/usr/bin/env bash
# Compiles every fenced C and C++ block of a document as it is written, each
# as a translation unit of its own, with MinGW GCC and -Wall -Wextra
# -Werror: C blocks as C89, C++ blocks as C++11 (what the headers promise at
# the least). Fails naming the line where each failing block starts, and
# when the document has fewer blocks than it should (a marker lost).
#
#     doc_blocks_test.sh DOCUMENT MINIMUM_BLOCKS INCLUDE_DIR...
set -u
document=$1 minimum=$2
shift 2
includes=()
for dir in "$@"; do includes+=(-I"$dir"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each block into work/N.c or work/N.cpp, with its first line's number.
awk -v work="$work" '
  /^```(c|cpp)$/ { n++; language = substr($0, 4); file = work "/" n "." language;
                   print NR + 1 > (work "/" n ".line"); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$document"

blocks=0 failures=0
for source in "$work"/*.c "$work"/*.cpp; do
  [ -e "$source" ] || continue
  blocks=$((blocks + 1))
  case $source in
    *.c) compiler=(i686-w64-mingw32-gcc-win32 -x c -std=c89 -pedantic) ;;
    *) compiler=(i686-w64-mingw32-g++-win32 -x c++ -std=c++11) ;;
  esac
  if ! "${compiler[@]}" -Wall -Wextra -Werror "${includes[@]}" -fsyntax-only "$source" >"$source.log" 2>&1; then
    echo "FAILED: the block at line $(cat "${source%.*}.line") of $(basename "$document") does not compile:"
    head -20 "$source.log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
done
echo "$((blocks - failures)) of $blocks code blocks of $(basename "$document") compile"
[ "$blocks" -ge "$minimum" ] || { echo "FAILED: $blocks blocks, fewer than $minimum"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
