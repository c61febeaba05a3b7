# cmake --install lays the product out as Windows libraries ship:
#   bin/                 Vorlix.dll, VorlixHost.dll, VorlixSim.dll and the
#                        host programs
#   bin/web/             vorlix-vnc's web viewer with its licences
#   lib/                 the import libraries for MinGW and MSVC and the .def
#                        of each DLL, the simulator libvsim.a
#   include/             vorlix.h, vsim.h, vorlix_host_c.h and vorlix_host.h
#   lib/cmake/Vorlix/    the package for find_package(Vorlix) and a
#                        toolchain file for MinGW, mingw-i686.cmake
#   lib/pkgconfig/       vorlix.pc, vorlix-host.pc, vorlix-sim.pc
#   share/doc/vorlix/    the README, the changelog, the guides, their pictures
#                        and the examples, each a CMake project
#                        (cmake/bundle_docs.cmake)
# Debug files go to the component "debug", everything else to "vorlix", so
# that tools/package.sh can ship them as two archives.
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME vorlix)

# The DLLs, each with its debug file, .def and import libraries.
foreach(dll Vorlix VorlixHost VorlixSim)
  install(FILES $<TARGET_FILE:${dll}> DESTINATION bin)
  install(FILES $<TARGET_FILE:${dll}>.debug DESTINATION bin COMPONENT debug)
  install(FILES ${CMAKE_BINARY_DIR}/lib/lib${dll}.dll.a ${CMAKE_BINARY_DIR}/lib/${dll}.lib
                ${CMAKE_BINARY_DIR}/lib/${dll}.def
          DESTINATION lib)
endforeach()
foreach(program vorlix-record vorlix-vnc)
  install(FILES $<TARGET_FILE:${program}> DESTINATION bin)
  install(FILES $<TARGET_FILE:${program}>.debug DESTINATION bin COMPONENT debug)
endforeach()

# vorlix-vnc's web viewer and its licences, beside the program.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/web DESTINATION bin)

install(FILES $<TARGET_FILE:vsim> DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/vorlix.h ${PROJECT_SOURCE_DIR}/sim/vsim.h
              ${PROJECT_SOURCE_DIR}/host/vorlix_host_c.h ${PROJECT_SOURCE_DIR}/host/vorlix_host.h
        DESTINATION include)

set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/VorlixConfig.cmake.in ${package_dir}/VorlixConfig.cmake @ONLY)
write_basic_package_version_file(${package_dir}/VorlixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${package_dir}/VorlixConfig.cmake ${package_dir}/VorlixConfigVersion.cmake
        DESTINATION lib/cmake/Vorlix)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-i686-host.cmake DESTINATION lib/cmake/Vorlix RENAME mingw-i686.cmake)
foreach(pc vorlix vorlix-host vorlix-sim)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${package_dir}/${pc}.pc @ONLY)
  install(FILES ${package_dir}/${pc}.pc DESTINATION lib/pkgconfig)
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/bundle_docs.cmake)
# The guide's minimal host as the tests compile it, beside its runner.
install(FILES ${CMAKE_BINARY_DIR}/apps/minimal_host.c DESTINATION share/doc/vorlix/examples/minimal_host)
