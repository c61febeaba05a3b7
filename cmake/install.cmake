# cmake --install lays the product out as Windows libraries ship:
#   bin/                 Vorlix.dll, VorlixHost.dll and the host programs
#   bin/web/             vorlix-vnc's web viewer with its licences
#   lib/                 the import libraries for MinGW and MSVC and the .def
#                        of each DLL, the simulator libvsim.a
#   include/             vorlix.h, vsim.h, vorlix_host_c.h and vorlix_host.h
#   lib/cmake/Vorlix/    the package for find_package(Vorlix)
#   lib/pkgconfig/       vorlix.pc
#   share/doc/vorlix/    the README, the changelog, the guides and their
#                        examples and pictures (cmake/bundle_docs.cmake)
# Debug files go to the component "debug", everything else to "vorlix", so
# that tools/package.sh can ship them as two archives.
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME vorlix)

install(FILES $<TARGET_FILE:Vorlix> DESTINATION bin)
install(FILES $<TARGET_FILE:Vorlix>.debug DESTINATION bin COMPONENT debug)
foreach(program vorlix-record vorlix-vnc)
  install(FILES $<TARGET_FILE:${program}> DESTINATION bin)
  install(FILES $<TARGET_FILE:${program}>.debug DESTINATION bin COMPONENT debug)
endforeach()

# vorlix-vnc's web viewer and its licences, beside the program.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/web DESTINATION bin)

install(FILES ${CMAKE_BINARY_DIR}/lib/libVorlix.dll.a ${CMAKE_BINARY_DIR}/lib/Vorlix.lib
              ${CMAKE_BINARY_DIR}/lib/Vorlix.def
        DESTINATION lib)
install(FILES $<TARGET_FILE:vsim> DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/vorlix.h ${PROJECT_SOURCE_DIR}/sim/vsim.h DESTINATION include)
set(vorlix_ships_host OFF)
if(TARGET VorlixHost)
  set(vorlix_ships_host ON)
  install(FILES $<TARGET_FILE:VorlixHost> DESTINATION bin)
  install(FILES $<TARGET_FILE:VorlixHost>.debug DESTINATION bin COMPONENT debug)
  install(FILES ${CMAKE_BINARY_DIR}/lib/libVorlixHost.dll.a ${CMAKE_BINARY_DIR}/lib/VorlixHost.lib
                ${CMAKE_BINARY_DIR}/lib/VorlixHost.def
          DESTINATION lib)
  install(FILES ${PROJECT_SOURCE_DIR}/host/vorlix_host_c.h ${PROJECT_SOURCE_DIR}/host/vorlix_host.h
          DESTINATION include)
endif()

set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/VorlixConfig.cmake.in ${package_dir}/VorlixConfig.cmake @ONLY)
write_basic_package_version_file(${package_dir}/VorlixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${package_dir}/VorlixConfig.cmake ${package_dir}/VorlixConfigVersion.cmake
        DESTINATION lib/cmake/Vorlix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vorlix.pc.in ${package_dir}/vorlix.pc @ONLY)
install(FILES ${package_dir}/vorlix.pc DESTINATION lib/pkgconfig)

include(${PROJECT_SOURCE_DIR}/cmake/bundle_docs.cmake)
# The guide's minimal host, as the tests compile it.
install(FILES ${CMAKE_BINARY_DIR}/apps/minimal_host.c DESTINATION share/doc/vorlix/examples)
