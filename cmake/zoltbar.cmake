# Shared build settings of the project's own code.

# Warnings are errors, but in the sanitizer tree: it compiles at -O1 (below), where GCC's warnings
# that follow value ranges (format truncation, string overflows) misfire on sound code. The normal
# tree, which the test command builds first, holds every source to them.
set(zoltbar_werror -Werror)
if(ZOLTBAR_SANITIZE AND NOT ZOLTBAR_FUZZ)
  set(zoltbar_werror)
endif()
add_library(zoltbar_warnings INTERFACE)
target_compile_options(zoltbar_warnings INTERFACE
  -Wall -Wextra ${zoltbar_werror} -Wno-unused-parameter -Wno-missing-field-initializers)

option(ZOLTBAR_TSAN "Build with ThreadSanitizer" OFF)
if(ZOLTBAR_SANITIZE AND ZOLTBAR_TSAN)
  message(FATAL_ERROR "ZOLTBAR_SANITIZE and ZOLTBAR_TSAN exclude each other: use two build trees")
endif()

add_library(zoltbar_sanitizers INTERFACE)
if(ZOLTBAR_TSAN)
  # ZOLTBAR_SANITIZE=1 as well: tasks get the larger host stacks that instrumented code needs.
  # The firmware heap stays the heap proper: the system allocator under ThreadSanitizer checks
  # no free, so a bad one would go unseen.
  target_compile_options(zoltbar_sanitizers INTERFACE
    -fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized -Wno-tsan)
  target_link_options(zoltbar_sanitizers INTERFACE -fsanitize=thread)
  target_compile_definitions(zoltbar_sanitizers INTERFACE ZOLTBAR_SANITIZE=1 ZOLTBAR_TSAN=1)
elseif(ZOLTBAR_SANITIZE)
  # The test programs' own sources (tests/, but the fuzz targets) take AddressSanitizer only:
  # UndefinedBehaviorSanitizer's checks cost more compile time than AddressSanitizer's, most of a
  # test source is the test framework's macros, and the code under test keeps both.
  set(zoltbar_test_source "$<PATH:IS_PREFIX,${CMAKE_SOURCE_DIR}/tests,$<TARGET_PROPERTY:SOURCE_DIR>>")
  if(ZOLTBAR_FUZZ)
    set(zoltbar_test_source 0)
  endif()
  target_compile_options(zoltbar_sanitizers INTERFACE
    -fsanitize=address -fno-omit-frame-pointer
    "$<$<NOT:${zoltbar_test_source}>:-fsanitize=undefined;-fno-sanitize-recover=undefined>"
    # GCC 12 reports false maybe-uninitialized warnings in library code under the sanitizers.
    -Wno-maybe-uninitialized)
  target_link_options(zoltbar_sanitizers INTERFACE -fsanitize=address,undefined)
  # The firmware heap hands out system blocks, so the sanitizer sees every allocation.
  target_compile_definitions(zoltbar_sanitizers INTERFACE ZOLTBAR_SANITIZE=1 ZOLTBAR_SYSTEM_HEAP=1)
  # The sanitizer and fuzz trees run tests and are not stepped through in a debugger: line tables
  # (-g1) give the sanitizers' reports their function names, inlined frames, files and lines, at
  # a third less compile time than full debug information and far smaller objects to link. The
  # sanitizer tree's tests are compiled at -O1 (another third less; the sanitizers check as much,
  # and their programs run a little slower); the fuzz targets keep -O2 for their executions per
  # second.
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO
      "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    if(NOT ZOLTBAR_FUZZ)
      string(REGEX REPLACE "(^| )-O2( |$)" "\\1-O1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO
        "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    endif()
  endforeach()
endif()

# Every library of ours: warnings and sanitizers.
function(zoltbar_module target)
  target_link_libraries(${target} PUBLIC zoltbar_warnings zoltbar_sanitizers)
endfunction()

# The firmware's runtime library routing: standard output, input, assertions and the heap
# are replaced at link time in every program that runs the firmware.
set(ZOLTBAR_WRAPPED_SYMBOLS
  printf vprintf vfprintf puts putchar putc fflush fgetc getc getchar __assert_fail abort
  malloc free calloc realloc strdup)
function(zoltbar_firmware_program target)
  foreach(sym IN LISTS ZOLTBAR_WRAPPED_SYMBOLS)
    target_link_options(${target} PRIVATE "-Wl,--wrap=${sym}")
  endforeach()
  target_link_libraries(${target} PRIVATE mivo_runtime_routing mivo_host_target)
endfunction()

# A unit test program: zoltbar_add_test(NAME SOURCES ... LIBS ...). It links the host target
# (mivo_host_target), which adds nothing to a test that does not use the firmware.
function(zoltbar_add_test name)
  cmake_parse_arguments(T "FIRMWARE" "HEAP_KEPT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} mivo_host_target GTest::gtest GTest::gtest_main
    GTest::gmock zoltbar_warnings zoltbar_sanitizers)
  # The test framework's headers, precompiled once for all test programs (tests/CMakeLists.txt).
  target_precompile_headers(${name} REUSE_FROM zoltbar_test_pch)
  target_link_libraries(${name} PRIVATE zoltbar_test_pch_warnings)
  # A failing test prints the simulation's seed (tests/support/sim_seed_report.cpp).
  target_link_libraries(${name} PRIVATE sim_seed_report)
  if(T_FIRMWARE)
    zoltbar_firmware_program(${name})
    # After each test: nothing left on the firmware heap (tests/support/heap_leak_check.h).
    # HEAP_KEPT "reason": the program's tests keep memory on purpose; it is reported, not failed.
    target_link_libraries(${name} PRIVATE heap_leak_check)
    if(DEFINED T_HEAP_KEPT)
      string(REPLACE "\\" "\\\\" reason "${T_HEAP_KEPT}")
      string(REPLACE "\"" "\\\"" reason "${reason}")
      file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_heap_kept.cpp
        CONTENT "extern \"C\" const char zoltbar_heap_kept_reason[] = \"${reason}\";\n")
      target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_heap_kept.cpp)
    endif()
  endif()
  # A wall-clock limit that only catches a hang: the tests run in stepped time, so a loaded
  # machine makes them slower, never wrong. The longest system scenarios take about a minute
  # on a quiet machine and went past two beside a CPU load of one busy loop a core. The
  # sanitizers make a program several times slower again (a quarter of an hour of the device's
  # clock, 65,536 link round trips).
  set(test_timeout 300)
  if(ZOLTBAR_SANITIZE OR ZOLTBAR_TSAN)
    set(test_timeout 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${test_timeout})
  set_property(GLOBAL APPEND PROPERTY ZOLTBAR_TEST_TARGETS ${name})
endfunction()
include(GoogleTest)

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(zoltbar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
        AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
