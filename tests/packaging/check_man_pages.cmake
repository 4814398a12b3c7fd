# cmake -DMAN_DIR=<the source's man/> -DVERSION=<project version> -P check_man_pages.cmake
# Every page template in man/ (kestimar.8.in): mandoc -T lint finds nothing
# in it, at any level down to style, and its .TH line gives a date and
# "kestimar @PROJECT_VERSION@", which install fills in with the project's
# version. (The install tree test
# lints the pages as installed.)
cmake_minimum_required(VERSION 3.25)
find_program(MANDOC mandoc REQUIRED)
file(GLOB pages "${MAN_DIR}/*.[1-9].in")
if(NOT pages)
  message(FATAL_ERROR "no man pages in ${MAN_DIR}")
endif()
set(faults "")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${MANDOC}" -T lint -W style "${page}"
                  OUTPUT_VARIABLE lint ERROR_VARIABLE lint RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT lint STREQUAL "")
    string(APPEND faults "mandoc -T lint ${page} (exit ${result}):\n${lint}")
  endif()
  file(STRINGS "${page}" title REGEX "^\\.TH ")
  if(NOT title MATCHES "^\\.TH [^ ]+ [1-9] [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] \"kestimar @PROJECT_VERSION@\" ")
    string(APPEND faults "${page}: the .TH line wants a date (YYYY-MM-DD) and \"kestimar @PROJECT_VERSION@\": ${title}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH pages count)
message(STATUS "mandoc -T lint: ${count} pages clean")
