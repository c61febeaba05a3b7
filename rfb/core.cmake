# The protocol core of vorlix-vnc (this folder) as a static library called name:
# built by the product for the program and by the harness for its tests.
# zlib is Debian's MinGW build (libz-mingw-w64-dev), linked statically.
set(vorlix_rfb_dir ${CMAKE_CURRENT_LIST_DIR})
# By its full path: a bare libz.a would make CMake switch the linker back to
# dynamic libraries after it, and libstdc++ would be linked as a DLL.
find_library(VORLIX_ZLIB NAMES libz.a REQUIRED)
function(vorlix_vnc_core name)
  file(GLOB sources CONFIGURE_DEPENDS ${vorlix_rfb_dir}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${vorlix_rfb_dir})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_compile_definitions(${name} PUBLIC _WIN32_WINNT=0x0501 WINVER=0x0501)
  target_link_libraries(${name} PUBLIC ${VORLIX_ZLIB} ws2_32 advapi32 crypt32)
endfunction()
