# cmake -DNEWS=<NEWS.md> -DVERSION=<version> -DMAINTAINER=<name <address>>
#       -DOUTPUT=<changelog> [-DDATE_OUTPUT=<file>] -P debian_changelog.cmake
# Writes the package's Debian changelog from NEWS.md, entry for entry:
#   ## VERSION (YYYY-MM-DD)      ->  kestimar (VERSION) unstable; urgency=medium
#   - a change                   ->    * a change
#     which goes on              ->      which goes on
# and the maintainer line with the date. Fails when NEWS.md's newest entry is
# not the project's version, so that the package never says another.
# DATE_OUTPUT, where given, gets the changelog's date (its newest entry's,
# 00:00 UTC) in seconds since 1970, the date the packages' files carry when
# SOURCE_DATE_EPOCH is not set.
cmake_minimum_required(VERSION 3.25)
find_program(DATE_PROGRAM date REQUIRED)
file(STRINGS "${NEWS}" lines)
set(changelog "")
set(entry_date "")
set(newest "")
set(newest_date "")

function(close_entry)
  if(entry_date STREQUAL "")
    return()
  endif()
  # Debian's changelog wants the date as RFC 5322 gives it.
  execute_process(COMMAND "${DATE_PROGRAM}" -u -R -d "${entry_date}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(changelog "${changelog}\n -- ${MAINTAINER}  ${date}\n" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    close_entry()
    if(NOT changelog STREQUAL "")
      string(APPEND changelog "\n")
    endif()
    if(newest STREQUAL "")
      set(newest "${CMAKE_MATCH_1}")
      set(newest_date "${CMAKE_MATCH_2}")
    endif()
    set(entry_date "${CMAKE_MATCH_2}")
    string(APPEND changelog "kestimar (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
  elseif(entry_date STREQUAL "")
    # The file's own heading and introduction.
  elseif(line MATCHES "^- (.+)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.+)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${NEWS}: a line that is neither an entry, a change nor its continuation: ${line}")
  endif()
endforeach()
close_entry()

if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest entry is ${newest}, the project's version ${VERSION}: "
                      "add an entry for ${VERSION}")
endif()
file(WRITE "${OUTPUT}" "${changelog}")
if(DEFINED DATE_OUTPUT)
  execute_process(COMMAND "${DATE_PROGRAM}" -u -d "${newest_date}" +%s
                  OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${DATE_OUTPUT}" "${seconds}\n")
endif()
