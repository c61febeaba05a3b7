# vorlix_import_libraries(NAME SOURCE_DEF): the files a host links a DLL of
# ours with, in ${CMAKE_BINARY_DIR}/lib: NAME.def (the stdcall names as the
# header declares them, VorlixGetDirtyInfo@12, at their ordinals), the MinGW
# import library libNAME.dll.a and the one for MSVC's linker (and lld-link)
# NAME.lib. With -k each decorated name imports the DLL's undecorated export.
# SOURCE_DEF is the DLL's own .def ("Name = Name@N @ordinal" lines); the
# target NAME_import_libs builds the libraries.
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

function(vorlix_import_libraries name source_def)
  set(lib_dir ${CMAKE_BINARY_DIR}/lib)
  set(import_def ${lib_dir}/${name}.def)
  set(mingw_lib ${lib_dir}/lib${name}.dll.a)
  set(msvc_lib ${lib_dir}/${name}.lib)
  file(STRINGS ${source_def} def_lines REGEX "=")
  set(text "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(line ${def_lines})
    string(REGEX REPLACE "^ *[A-Za-z0-9]+ = ([A-Za-z0-9]+@[0-9]+) (@[0-9]+).*" "    \\1 \\2" entry "${line}")
    string(APPEND text "${entry}\n")
  endforeach()
  set(old_text "")
  if(EXISTS ${import_def})
    file(READ ${import_def} old_text)
  endif()
  if(NOT old_text STREQUAL text)
    file(WRITE ${import_def} "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source_def})
  add_custom_command(OUTPUT ${mingw_lib}
    COMMAND i686-w64-mingw32-dlltool -k -d ${import_def} -D ${name}.dll -l ${mingw_lib}
    DEPENDS ${import_def})
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${LLVM_DLLTOOL} -m i386 -k -d ${import_def} -D ${name}.dll -l ${msvc_lib}
    DEPENDS ${import_def})
  add_custom_target(${name}_import_libs ALL DEPENDS ${mingw_lib} ${msvc_lib})
endfunction()
