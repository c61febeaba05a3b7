# The examples of docs/host-guide.md are compiled as the guide shows them:
# the fenced block after the marker "<!-- compiled by the tests: NAME -->" is
# the source. vorlix_guide_example writes it into the current binary folder
# as NAME (minimal_host.c unless a second argument names another block) and
# returns the path; the file is rewritten only when the block changed, so
# that a new configure rebuilds nothing.
function(vorlix_guide_example out_var)
  set(name minimal_host.c)
  if(ARGC GREATER 1)
    set(name ${ARGV1})
  endif()
  set(guide ${PROJECT_SOURCE_DIR}/docs/host-guide.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${guide})
  file(READ ${guide} guide_text)
  set(marker "<!-- compiled by the tests: ${name} -->\n```c\n")
  string(FIND "${guide_text}" "${marker}" start)
  if(start LESS 0)
    message(FATAL_ERROR "${guide} has no block after \"<!-- compiled by the tests: ${name} -->\"")
  endif()
  string(LENGTH "${marker}" marker_length)
  math(EXPR start "${start} + ${marker_length}")
  string(SUBSTRING "${guide_text}" ${start} -1 example)
  string(FIND "${example}" "\n```" end)
  string(SUBSTRING "${example}" 0 ${end} example)
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(old_example "")
  if(EXISTS ${path})
    file(READ ${path} old_example)
  endif()
  if(NOT old_example STREQUAL "${example}\n")
    file(WRITE ${path} "${example}\n")
  endif()
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()
