# The documents that ship, in share/doc/vorlix/: the README and the
# changelog beside the guides of docs/, with the guides' examples/ and
# recording/ folders as in the source tree, so that every link and path the
# documents give resolves inside the bundle (tests/release/doc_links_test.py
# checks it). The README's links into docs/ and its parts about the source
# tree are put right by bundle_document.cmake. docs/performance.md stays in
# the source tree: it is about the project's benchmarks and their scripts.
set(vorlix_documents README.md CHANGELOG.md docs/host-guide.md docs/host-library.md docs/simulator.md
    docs/security.md docs/recording.md docs/vnc.md)
set(vorlix_bundle_documents "")
foreach(document ${vorlix_documents})
  get_filename_component(name ${document} NAME)
  set(output ${CMAKE_BINARY_DIR}/bundle-docs/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${document} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/bundle_document.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${document} ${PROJECT_SOURCE_DIR}/cmake/bundle_document.cmake
    COMMENT "bundle document ${name}")
  list(APPEND vorlix_bundle_documents ${output})
endforeach()
add_custom_target(vorlix_bundle_documents ALL DEPENDS ${vorlix_bundle_documents})
install(FILES ${vorlix_bundle_documents} DESTINATION share/doc/vorlix)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/recording DESTINATION share/doc/vorlix)
# The examples as they stand in docs/examples/, each a CMake project.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples/ DESTINATION share/doc/vorlix/examples)
