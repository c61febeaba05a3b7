# A toolchain file for building 32-bit Windows hosts with mingw-w64 (i686),
# shipped in the bundle as lib/cmake/Vorlix/mingw-i686.cmake:
#
#     cmake -DCMAKE_TOOLCHAIN_FILE=$VORLIX/lib/cmake/Vorlix/mingw-i686.cmake \
#           -DCMAKE_PREFIX_PATH=$VORLIX ...
#
# Libraries, headers and packages are looked for only below the roots, never
# in the build machine's own folders. A root-only package search re-roots
# every CMAKE_PREFIX_PATH entry below each root, so the entries, and the
# bundle this file is in, are roots themselves: find_package(Vorlix) finds
# the bundle with or without CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

get_filename_component(_vorlix_bundle "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_vorlix_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _vorlix_environment "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND _vorlix_prefixes ${_vorlix_environment})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${_vorlix_bundle} ${_vorlix_prefixes})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
unset(_vorlix_bundle)
unset(_vorlix_prefixes)
unset(_vorlix_environment)
