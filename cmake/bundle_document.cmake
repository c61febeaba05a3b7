# Writes one document as the bundle ships it. The bundle keeps the guides of
# docs/ together in share/doc/vorlix/ with the README and the changelog
# beside them, so the guides' links to one another, to examples/ and to
# recording/ read the same in both places; what differs is put right here:
# - a part between "<!-- source tree -->" and "<!-- end source tree -->" is
#   about building and testing the sources (tools/, tests/, build/) and is
#   left out;
# - a link into docs/ (the README's) points at the guide beside it, and
#   its text names it so.
#     cmake -DINPUT=README.md -DOUTPUT=out/README.md -P bundle_document.cmake
set(begin "<!-- source tree -->")
set(end "<!-- end source tree -->")
file(READ ${INPUT} text)
string(LENGTH "${end}" end_length)
string(FIND "${text}" "${begin}" first)
while(first GREATER -1)
  string(SUBSTRING "${text}" ${first} -1 rest)
  string(FIND "${rest}" "${end}" last)
  if(last LESS 0)
    message(FATAL_ERROR "${INPUT}: \"${begin}\" without \"${end}\"")
  endif()
  math(EXPR after "${first} + ${last} + ${end_length}")
  string(SUBSTRING "${text}" 0 ${first} kept)
  string(SUBSTRING "${text}" ${after} -1 tail)
  # The line end after the closing marker goes with it.
  string(REGEX REPLACE "^\r?\n" "" tail "${tail}")
  set(text "${kept}${tail}")
  string(FIND "${text}" "${begin}" first)
endwhile()
string(FIND "${text}" "${end}" stray)
if(stray GREATER -1)
  message(FATAL_ERROR "${INPUT}: \"${end}\" without \"${begin}\"")
endif()
string(REPLACE "[docs/" "[" text "${text}")
string(REPLACE "](docs/" "](" text "${text}")
file(WRITE ${OUTPUT} "${text}")
