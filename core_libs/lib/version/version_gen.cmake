# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION_NAME=... -DGIT_ORIGIN=... -P version_gen.cmake
#
# Writes the version header: git hash (8 hex digits), branch, dirty flag, build date. Outside a
# git checkout (or without git) the hash is "00000000", the branch "unknown", the tree clean.
# Only reads the repository: no index refresh, no lock files.

set(git_hash "00000000")
set(git_branch "unknown")
set(git_dirty 0)

find_program(GIT_EXECUTABLE git)

function(git_read out)
  execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks -C ${SOURCE_DIR} ${ARGN}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

if(GIT_EXECUTABLE)
  # Only the source tree's own repository counts, not one that happens to enclose it.
  git_read(top rev-parse --show-toplevel)
  if(top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
  endif()
  if(top AND top STREQUAL source_real)
    git_read(head rev-parse --verify -q HEAD)
    if(head MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${head}" 0 8 git_hash)
    endif()
    git_read(branch symbolic-ref --short -q HEAD)
    if(branch)
      set(git_branch "${branch}")
    endif()
    git_read(changes status --porcelain --untracked-files=no)
    if(changes)
      set(git_dirty 1)
    endif()
  endif()
endif()

# Honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP build_date "%Y-%m-%d" UTC)

function(c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

c_string(hash_text "${git_hash}")
c_string(branch_text "${git_branch}")
c_string(date_text "${build_date}")
c_string(name_text "${VERSION_NAME}")
c_string(origin_text "${GIT_ORIGIN}")

set(content "/* Made by version_gen.cmake at build time. */
#pragma once
#define VERSION_BUILD_GIT_HASH ${hash_text}
#define VERSION_BUILD_GIT_BRANCH ${branch_text}
#define VERSION_BUILD_DATE ${date_text}
#define VERSION_BUILD_IS_DIRTY ${git_dirty}
#define VERSION_BUILD_NAME ${name_text}
#define VERSION_BUILD_GIT_ORIGIN ${origin_text}
")

set(old_content "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
endif()
if(NOT old_content STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
