# The wall between the firmware and the simulated world, checked on the build's compile
# commands: cmake -DSOURCE_DIR=... -DCOMMANDS=.../compile_commands.json -P check_wall.cmake
#
# - Firmware sources (the core, the libraries, the services, main of the host target, its FAT
#   library) have no folder of sim/ on their include path.
# - The hardware layer (its core part, the card driver, the USB-C controller) has the models'
#   register sides on it (sim/board/registers, sim/card/registers, sim/power/registers), nothing
#   else of sim/.
# - No firmware or hardware-layer source names a sim/ path in an include line.
# Fails when it finds a crossing, or when it found nothing to check in one of these parts (a
# moved tree).

cmake_policy(SET CMP0057 NEW)

if(NOT EXISTS "${COMMANDS}")
  message(FATAL_ERROR "no compile commands at ${COMMANDS}")
endif()

set(sim_dir "${SOURCE_DIR}/sim")
set(register_dirs "${SOURCE_DIR}/sim/board/registers" "${SOURCE_DIR}/sim/card/registers"
  "${SOURCE_DIR}/sim/power/registers")
set(firmware_roots core_libs/ lib/ applications/ targets/host/src/ targets/host/fatfs/)
set(hal_roots targets/host/mivo_hal/ targets/host/mivo_hal_sd/ targets/host/mivo_hal_ucpd/)

file(STRINGS "${COMMANDS}" lines REGEX "^  \"(command|file)\": ")
set(command "")
set(firmware_checked 0)
foreach(root IN LISTS hal_roots)
  set("checked_${root}" 0)
endforeach()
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
  foreach(root IN LISTS hal_roots)
    string(FIND "${relative}" "${root}" at)
    if(at EQUAL 0)
      set(kind hal)
      set(hal_root "${root}")
    endif()
  endforeach()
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
    if(kind STREQUAL "hal" AND dir IN_LIST register_dirs)
      continue()
    endif()
    list(APPEND crossings "${relative}: ${dir} on the include path")
  endforeach()

  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<].*sim/")
  foreach(include IN LISTS includes)
    list(APPEND crossings "${relative}: ${include}")
  endforeach()

  if(kind STREQUAL "hal")
    math(EXPR "checked_${hal_root}" "${checked_${hal_root}} + 1")
    math(EXPR hal_checked "${hal_checked} + 1")
  else()
    math(EXPR firmware_checked "${firmware_checked} + 1")
  endif()
endforeach()

if(firmware_checked EQUAL 0)
  message(FATAL_ERROR "found no firmware sources in ${COMMANDS}")
endif()
foreach(root IN LISTS hal_roots)
  if(checked_${root} EQUAL 0)
    message(FATAL_ERROR "found no hardware-layer sources under ${root} in ${COMMANDS}")
  endif()
endforeach()
if(crossings)
  list(JOIN crossings "\n  " text)
  message(FATAL_ERROR "the firmware reaches the simulated world past the hardware layer:\n  ${text}")
endif()
message(STATUS "wall holds: ${firmware_checked} firmware and ${hal_checked} hardware-layer sources")
