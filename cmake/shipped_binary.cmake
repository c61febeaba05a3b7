# vorlix_shipped_binary(target): what every binary that ships gets.
# - The PE header: loadable from Windows XP (operating system and subsystem
#   version 5.1), with address-space randomisation and no-execute data
#   whatever the linker's defaults, and for the DLL the project's major and
#   minor version as the image version.
# - No debug data: after the link, the debug sections and the symbol table
#   move into FILE.debug beside the binary, which keeps a .gnu_debuglink to it
#   (name and checksum) so that a debugger finds it there.
function(vorlix_shipped_binary target)
  # A DLL's VERSION becomes its image version; on a program CMake would
  # rename the file instead.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--major-os-version,5,--minor-os-version,1
    -Wl,--major-subsystem-version,5,--minor-subsystem-version,1
    -Wl,--dynamicbase,--nxcompat)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
