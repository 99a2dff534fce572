# The build's version values: a header made at every build, in the build tree, from git and the
# date. Included from core_libs/CMakeLists.txt after mivo_core is defined.

set(ZOLTBAR_VERSION_NAME "1.0.0-sim" CACHE STRING "Release name of the firmware")
set(ZOLTBAR_GIT_ORIGIN "https://example.invalid/zoltbar/firmware" CACHE STRING
  "Address of the source repository")

set(ZOLTBAR_VERSION_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/version_gen)
set(ZOLTBAR_VERSION_HEADER ${ZOLTBAR_VERSION_GEN_DIR}/version_build.h)

# Runs at every build; the script rewrites the header only when a value changed, so an unchanged
# tree recompiles nothing.
add_custom_target(mivo_version_header
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${ZOLTBAR_VERSION_HEADER}
    -DVERSION_NAME=${ZOLTBAR_VERSION_NAME}
    -DGIT_ORIGIN=${ZOLTBAR_GIT_ORIGIN}
    -P ${CMAKE_CURRENT_LIST_DIR}/version_gen.cmake
  BYPRODUCTS ${ZOLTBAR_VERSION_HEADER}
  COMMENT "Reading the build's version"
  VERBATIM)

add_dependencies(mivo_core mivo_version_header)
target_include_directories(mivo_core PRIVATE ${ZOLTBAR_VERSION_GEN_DIR})
