# The harness tests what the product part built: Vorlix.dll, its MinGW
# import library and the shipped programs, which the tests start from their
# own folder. The product's bin/ is copied into the harness's bin/ on every
# build, so that a test finds vorlix-record.exe beside itself.
if(NOT VORLIX_PRODUCT_DIR)
  message(FATAL_ERROR "the harness needs VORLIX_PRODUCT_DIR, the product part's build folder")
endif()

add_custom_target(vorlix_dll ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VORLIX_PRODUCT_DIR}/bin ${CMAKE_BINARY_DIR}/bin)

# Programs and tests link Vorlix.dll the way a host does, through the
# product's import library.
add_library(vorlix_link INTERFACE)
target_link_libraries(vorlix_link INTERFACE ${VORLIX_PRODUCT_DIR}/lib/libVorlix.dll.a)
add_dependencies(vorlix_link vorlix_dll)
