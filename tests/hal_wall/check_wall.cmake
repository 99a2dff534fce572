# The wall between the firmware and the simulated world, checked on the build's compile
# commands: cmake -DSOURCE_DIR=... -DCOMMANDS=.../compile_commands.json -P check_wall.cmake
#
# - Firmware sources (the core, the libraries, the services, main of the host target, its FAT
#   library) have no folder of sim/ on their include path.
# - The hardware layer has the board's register side on it, nothing else of sim/.
# - No firmware or hardware-layer source names a sim/ path in an include line.
# Fails when it finds a crossing, or when it found nothing to check (a moved tree).

if(NOT EXISTS "${COMMANDS}")
  message(FATAL_ERROR "no compile commands at ${COMMANDS}")
endif()

set(sim_dir "${SOURCE_DIR}/sim")
set(register_dir "${SOURCE_DIR}/sim/board/registers")
set(firmware_roots core_libs/ lib/ applications/ targets/host/src/ targets/host/fatfs/)
set(hal_root targets/host/mivo_hal/)

file(STRINGS "${COMMANDS}" lines REGEX "^  \"(command|file)\": ")
set(command "")
set(firmware_checked 0)
set(hal_checked 0)
set(crossings "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  \"command\": \"(.*)\",?$")
    set(command "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^  \"file\": \"(.*)\",?$")
    continue()
  endif()
  set(file "${CMAKE_MATCH_1}")
  string(REPLACE "${SOURCE_DIR}/" "" relative "${file}")

  set(kind "")
  foreach(root IN LISTS firmware_roots)
    string(FIND "${relative}" "${root}" at)
    if(at EQUAL 0)
      set(kind firmware)
    endif()
  endforeach()
  string(FIND "${relative}" "${hal_root}" at)
  if(at EQUAL 0)
    set(kind hal)
  endif()
  if(kind STREQUAL "")
    continue()
  endif()

  # Every -I / -isystem folder of the command, made absolute and plain.
  string(REGEX MATCHALL "(-I|-isystem )[^ ]+" flags "${command}")
  foreach(flag IN LISTS flags)
    string(REGEX REPLACE "^(-I|-isystem )" "" dir "${flag}")
    get_filename_component(dir "${dir}" ABSOLUTE)
    string(FIND "${dir}/" "${sim_dir}/" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    if(kind STREQUAL "hal" AND dir STREQUAL register_dir)
      continue()
    endif()
    list(APPEND crossings "${relative}: ${dir} on the include path")
  endforeach()

  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<].*sim/")
  foreach(include IN LISTS includes)
    list(APPEND crossings "${relative}: ${include}")
  endforeach()

  math(EXPR ${kind}_checked "${${kind}_checked} + 1")
endforeach()

if(firmware_checked EQUAL 0 OR hal_checked EQUAL 0)
  message(FATAL_ERROR "found no firmware (${firmware_checked}) or hardware-layer "
    "(${hal_checked}) sources in ${COMMANDS}")
endif()
if(crossings)
  list(JOIN crossings "\n  " text)
  message(FATAL_ERROR "the firmware reaches the simulated world past the hardware layer:\n  ${text}")
endif()
message(STATUS "wall holds: ${firmware_checked} firmware and ${hal_checked} hardware-layer sources")
