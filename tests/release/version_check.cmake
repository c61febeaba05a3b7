# The version lives in the CMake project version; the header's macros and
# the changelog's first entry must say the same.
#     cmake -DVERSION=1.2.3 -DHEADER=vorlix.h -DCHANGELOG=CHANGELOG.md -P version_check.cmake
file(READ ${HEADER} header)
set(header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define VORLIX_VERSION_${part} ([0-9]+)" found "${header}")
  if(NOT found)
    message(FATAL_ERROR "${HEADER} has no VORLIX_VERSION_${part}")
  endif()
  list(APPEND header_version ${CMAKE_MATCH_1})
endforeach()
list(JOIN header_version "." header_version)
if(NOT header_version VERSION_EQUAL VERSION OR NOT header_version STREQUAL VERSION)
  message(FATAL_ERROR "${HEADER} says ${header_version}, the project ${VERSION}")
endif()

file(STRINGS ${CHANGELOG} entries REGEX "^## ")
list(GET entries 0 first)
if(NOT first MATCHES "^## \\[?${VERSION}[] ]?")
  message(FATAL_ERROR "the first entry of ${CHANGELOG} is \"${first}\", not ${VERSION}")
endif()
message(STATUS "header, changelog and project agree on ${VERSION}")
