# The browser viewer that vorlix-vnc --http serves: noVNC's client files from
# Debian's novnc package (tools/bootstrap.sh installs it), copied into
# bin/web/ beside vorlix-vnc.exe with their licences. Only what a browser
# loads is taken: the pages, app/, core/ and vendor/; the package's utils/
# (its proxy launcher and developer scripts) is not.
set(VORLIX_NOVNC_DIR /usr/share/novnc CACHE PATH "noVNC's client files")
set(VORLIX_NOVNC_COPYRIGHT /usr/share/doc/novnc/copyright CACHE FILEPATH "noVNC's copyright file")
set(VORLIX_MPL_TEXT /usr/share/common-licenses/MPL-2.0 CACHE FILEPATH "the MPL 2.0's text")
foreach(needed ${VORLIX_NOVNC_DIR}/vnc.html ${VORLIX_NOVNC_COPYRIGHT} ${VORLIX_MPL_TEXT})
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "${needed} is missing: install Debian's novnc package (tools/bootstrap.sh)")
  endif()
endforeach()

# The page asks for package.json to show the version, which the Debian
# package does not carry.
execute_process(COMMAND dpkg-query -W -f=\${Version} novnc OUTPUT_VARIABLE novnc_version
                ERROR_QUIET RESULT_VARIABLE novnc_query)
string(REGEX REPLACE "^[0-9]+:" "" novnc_version "${novnc_version}")
string(REGEX REPLACE "-[^-]*$" "" novnc_version "${novnc_version}")
if(NOT novnc_query EQUAL 0 OR novnc_version STREQUAL "")
  set(novnc_version unknown)
endif()
set(web_package_json ${CMAKE_CURRENT_BINARY_DIR}/novnc-package.json)
file(WRITE ${web_package_json} "{\"name\": \"@novnc/novnc\", \"version\": \"${novnc_version}\"}\n")

set(web_dir ${CMAKE_BINARY_DIR}/bin/web)
set(web_folders app core vendor)
set(web_pages vnc.html vnc_lite.html)
set(web_sources ${web_package_json} ${VORLIX_NOVNC_COPYRIGHT} ${VORLIX_MPL_TEXT})
foreach(folder ${web_folders})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${VORLIX_NOVNC_DIR}/${folder}/*)
  list(APPEND web_sources ${files})
endforeach()
set(copy_folders)
foreach(folder ${web_folders})
  list(APPEND copy_folders COMMAND ${CMAKE_COMMAND} -E copy_directory ${VORLIX_NOVNC_DIR}/${folder} ${web_dir}/${folder})
endforeach()
set(copy_pages)
foreach(page ${web_pages})
  list(APPEND copy_pages COMMAND ${CMAKE_COMMAND} -E copy ${VORLIX_NOVNC_DIR}/${page} ${web_dir}/${page})
  list(APPEND web_sources ${VORLIX_NOVNC_DIR}/${page})
endforeach()
# Emptied first, so that a file the package dropped does not linger.
add_custom_command(OUTPUT ${web_dir}/vnc.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${web_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${web_dir}
  ${copy_folders} ${copy_pages}
  COMMAND ${CMAKE_COMMAND} -E copy ${web_package_json} ${web_dir}/package.json
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLIX_NOVNC_COPYRIGHT} ${web_dir}/COPYRIGHT.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLIX_MPL_TEXT} ${web_dir}/MPL-2.0.txt
  DEPENDS ${web_sources}
  COMMENT "Copying the web viewer into bin/web"
  VERBATIM)
add_custom_target(vorlix_web_viewer ALL DEPENDS ${web_dir}/vnc.html)
