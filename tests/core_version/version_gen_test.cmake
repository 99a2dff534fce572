# cmake -DGENERATOR=.../version_gen.cmake -DWORK=<scratch folder> -P version_gen_test.cmake
#
# Runs the version generator on scratch trees: one without git, one fresh repository with a
# commit on a named branch, clean and then with a changed tracked file.

function(generate source out_var)
  set(header "${WORK}/version_build.h")
  file(REMOVE "${header}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${header}
      "-DVERSION_NAME=1.2.3 \"quoted\"" -DGIT_ORIGIN=https://example.invalid/x
      -P ${GENERATOR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator failed: ${rc}")
  endif()
  file(READ "${header}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(expect text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected /${pattern}/ in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plain" "${WORK}/repo")

string(TIMESTAMP today "%Y-%m-%d" UTC)

# Without git: the fixed placeholders.
generate("${WORK}/plain" text)
expect("${text}" "#define VERSION_BUILD_GIT_HASH \"00000000\"")
expect("${text}" "#define VERSION_BUILD_GIT_BRANCH \"unknown\"")
expect("${text}" "#define VERSION_BUILD_IS_DIRTY 0")
expect("${text}" "#define VERSION_BUILD_DATE \"${today}\"")
expect("${text}" "#define VERSION_BUILD_NAME \"1\\.2\\.3 \\\\\"quoted\\\\\"\"")
expect("${text}" "#define VERSION_BUILD_GIT_ORIGIN \"https://example.invalid/x\"")

find_program(GIT git)
if(NOT GIT)
  message(STATUS "git not installed: repository cases skipped")
  return()
endif()

set(repo "${WORK}/repo")
set(git ${GIT} -C ${repo} -c user.name=Test -c user.email=test@example.invalid
    -c init.defaultBranch=release/test -c commit.gpgsign=false)
execute_process(COMMAND ${git} init -q COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${repo}/file.txt" "one\n")
execute_process(COMMAND ${git} add file.txt COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} commit -q -m first COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} rev-parse HEAD OUTPUT_VARIABLE head
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${head}" 0 8 short)

# Clean checkout; an untracked file does not make it dirty.
file(WRITE "${repo}/untracked.txt" "x\n")
generate("${repo}" text)
expect("${text}" "#define VERSION_BUILD_GIT_HASH \"${short}\"")
expect("${text}" "#define VERSION_BUILD_GIT_BRANCH \"release/test\"")
expect("${text}" "#define VERSION_BUILD_IS_DIRTY 0")

# A changed tracked file.
file(WRITE "${repo}/file.txt" "two\n")
generate("${repo}" text)
expect("${text}" "#define VERSION_BUILD_IS_DIRTY 1")

# A folder inside the repository is not a checkout of its own.
file(MAKE_DIRECTORY "${repo}/sub")
generate("${repo}/sub" text)
expect("${text}" "#define VERSION_BUILD_GIT_HASH \"00000000\"")
expect("${text}" "#define VERSION_BUILD_GIT_BRANCH \"unknown\"")

file(REMOVE_RECURSE "${WORK}")
