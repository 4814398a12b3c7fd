# cmake -DUNIT=<installed kestimar.service> -DKESTIMAR=<kestimar> -DKESTIMAR_SIM=<kestimar-sim>
#       -P check_unit_system_calls.cmake
# The unit's system call filter leaves the program what it calls. The calls
# are those strace sees in two runs that touch no port and no clock:
# kestimar as nobody, refused the ports, which is its start-up, and
# kestimar-sim in a time zone of its own, which reads the zone files and
# writes the report through the same code. Every one must be in a group of
# the unit's SystemCallFilter=, as systemd-analyze expands it, and so must
# what a real run adds (ioperm, clock_settime).
cmake_minimum_required(VERSION 3.25)
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)
find_program(STRACE strace REQUIRED)
find_program(RUNUSER runuser REQUIRED)

file(STRINGS "${UNIT}" filter REGEX "^SystemCallFilter=")
list(LENGTH filter count)
if(NOT count EQUAL 1 OR NOT filter MATCHES "^SystemCallFilter=([@a-z0-9_ -]+)$")
  message(FATAL_ERROR "the unit wants one allow-list SystemCallFilter= line: ${filter}")
endif()
separate_arguments(groups UNIX_COMMAND "${CMAKE_MATCH_1}")

# The system calls of the groups and of the groups they name, as systemd knows them.
include(${CMAKE_CURRENT_LIST_DIR}/call_filter.cmake)
expand_call_filter(allowed ${groups})

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_nobody "")
if(uid STREQUAL "0")
  set(as_nobody "${RUNUSER}" -u nobody --)
endif()
# A copy nobody can reach, wherever the build lies.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${scratch}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
file(COPY "${KESTIMAR}" DESTINATION "${scratch}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
get_filename_component(name "${KESTIMAR}" NAME)
execute_process(COMMAND ${as_nobody} "${STRACE}" -f -qq "${scratch}/${name}"
                OUTPUT_QUIET ERROR_VARIABLE kestimar_calls RESULT_VARIABLE result)
file(REMOVE_RECURSE "${scratch}")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "kestimar as nobody should be refused the ports (exit 1), not exit ${result}:\n${kestimar_calls}")
endif()
set(ENV{TZ} "Europe/Berlin")
execute_process(COMMAND "${STRACE}" -f -qq "${KESTIMAR_SIM}" --trace
                OUTPUT_QUIET ERROR_VARIABLE sim_calls COMMAND_ERROR_IS_FATAL ANY)

set(called ioperm clock_settime)
string(REPLACE "\n" ";" lines "${kestimar_calls}\n${sim_calls}")
foreach(line IN LISTS lines)
  if(line MATCHES "^(\\[pid +[0-9]+\\] )?([a-z0-9_]+)\\(")
    list(APPEND called "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(REMOVE_DUPLICATES called)
set(refused "")
foreach(call IN LISTS called)
  if(NOT call IN_LIST allowed)
    list(APPEND refused "${call}")
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "the unit's filter (${expanded}) refuses what kestimar calls: ${refused}")
endif()
list(LENGTH called count)
message(STATUS "all ${count} system calls seen are in ${expanded}")
