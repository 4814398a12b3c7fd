# cmake -DUNIT=<installed kestimar.service> -DMANPATH=<its man pages> -DCHECK=verify|exposure
#       [-DMOST_EXPOSURE=3.0] -P check_unit.cmake
# verify:   systemd-analyze verify finds nothing wrong in the unit: its
#           ExecStart= program exists and its man:kestimar(8) is found.
# exposure: systemd-analyze security, offline, rates what the unit leaves
#           its process at MOST_EXPOSURE or lower (0 is the least exposed,
#           10 the most).
cmake_minimum_required(VERSION 3.25)
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)
set(ENV{MANPATH} "${MANPATH}")
set(ENV{SYSTEMD_COLORS} 0)
set(ENV{SYSTEMD_PAGER} "")

if(CHECK STREQUAL "verify")
  execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify "${UNIT}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify ${UNIT}: exit ${result}\n${output}")
  endif()
  message(STATUS "systemd-analyze verify: ${UNIT} is sound")
elseif(CHECK STREQUAL "exposure")
  execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=yes --no-pager "${UNIT}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT output MATCHES "Overall exposure level for kestimar\\.service: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "systemd-analyze security gave no exposure level (exit ${result}):\n${output}${errors}")
  endif()
  set(exposure "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  # In tenths, to compare whole numbers.
  math(EXPR exposure_tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  if(NOT MOST_EXPOSURE MATCHES "^([0-9]+)\\.([0-9])$")
    message(FATAL_ERROR "MOST_EXPOSURE takes one decimal, as systemd-analyze gives it: ${MOST_EXPOSURE}")
  endif()
  math(EXPR most_tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  if(exposure_tenths GREATER most_tenths)
    message(FATAL_ERROR "systemd-analyze security rates kestimar.service ${exposure}, "
                        "above ${MOST_EXPOSURE}:\n${output}")
  endif()
  message(STATUS "systemd-analyze security: kestimar.service exposure ${exposure} (at most ${MOST_EXPOSURE})")
else()
  message(FATAL_ERROR "CHECK is verify or exposure, not '${CHECK}'")
endif()
