# The files a host links a DLL of ours with, in ${CMAKE_BINARY_DIR}/lib:
# NAME.def, the MinGW import library libNAME.dll.a and the one for MSVC's
# linker (and lld-link) NAME.lib; the target NAME_import_libs builds the
# libraries.
#
# vorlix_import_libraries(NAME SOURCE_DEF): for a DLL of stdcall exports.
# SOURCE_DEF is the DLL's own .def ("Name = Name@N @ordinal" lines); NAME.def
# gets the stdcall names as the header declares them (VorlixGetDirtyInfo@12)
# at their ordinals, and with -k each decorated name imports the DLL's
# undecorated export.
#
# vorlix_exports_of_header(HEADER PREFIX DLL DEF) writes DEF, the cdecl
# functions HEADER declares whose names start with PREFIX, and
# vorlix_import_libraries_from_def(NAME DEF) makes the import libraries of
# such a .def.
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# Writes text to path only when it changed, so that a new configure
# rebuilds nothing.
function(vorlix_write_if_changed path text)
  set(old_text "")
  if(EXISTS ${path})
    file(READ ${path} old_text)
  endif()
  if(NOT old_text STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

function(vorlix_import_libraries_from_def name import_def)
  set(lib_dir ${CMAKE_BINARY_DIR}/lib)
  set(mingw_lib ${lib_dir}/lib${name}.dll.a)
  set(msvc_lib ${lib_dir}/${name}.lib)
  add_custom_command(OUTPUT ${mingw_lib}
    COMMAND i686-w64-mingw32-dlltool -k -d ${import_def} -D ${name}.dll -l ${mingw_lib}
    DEPENDS ${import_def})
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${LLVM_DLLTOOL} -m i386 -k -d ${import_def} -D ${name}.dll -l ${msvc_lib}
    DEPENDS ${import_def})
  add_custom_target(${name}_import_libs ALL DEPENDS ${mingw_lib} ${msvc_lib})
endfunction()

function(vorlix_import_libraries name source_def)
  set(import_def ${CMAKE_BINARY_DIR}/lib/${name}.def)
  file(STRINGS ${source_def} def_lines REGEX "=")
  set(text "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(line ${def_lines})
    string(REGEX REPLACE "^ *[A-Za-z0-9]+ = ([A-Za-z0-9]+@[0-9]+) (@[0-9]+).*" "    \\1 \\2" entry "${line}")
    string(APPEND text "${entry}\n")
  endforeach()
  vorlix_write_if_changed(${import_def} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source_def})
  vorlix_import_libraries_from_def(${name} ${import_def})
endfunction()

function(vorlix_exports_of_header header prefix dll def)
  file(STRINGS ${header} declarations REGEX "^[A-Za-z].*[ *]${prefix}[a-z_]+\\(")
  set(text "LIBRARY ${dll}\nEXPORTS\n")
  foreach(declaration ${declarations})
    string(REGEX MATCH "${prefix}[a-z_]+\\(" function "${declaration}")
    string(REPLACE "(" "" function "${function}")
    string(APPEND text "    ${function}\n")
  endforeach()
  vorlix_write_if_changed(${def} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
