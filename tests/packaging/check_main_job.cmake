# cmake -DSOURCE_DIR=<source> -DMODE=main_job|test_command [-DPROGRAMS=<kestimar;kestimar-sim;...>]
#       [-DTOOLCHAIN=<toolchain file>] -P check_main_job.cmake
# The two commands of the README, as an ordinary user runs them on a machine
# with none of the test packages: run as nobody when this runs as root, with
# a dpkg-query that knows no package (the test packages check asks it) and
# GoogleTest and Google Benchmark not to be found.
# main_job:     cmake -S . -B build -DBUILD_TESTING=OFF (with Ninja, to list
#               what it would build) builds PROGRAMS alone, the i386
#               sub-build kestimar and kestimar-sim alone (its lines marked
#               [i386]), and KESTIMAR.COM once; then --target kestimar-sim
#               builds, and the program runs. Neither configure names a
#               package to install (the main job needs none), and where this
#               machine has the Unicorn engine the i386 sub-build does not
#               say it is not installed.
# test_command: cmake -S . -B build -DBUILD_TESTING=ON stops at once, names
#               the packages and the way to install them, and installs
#               nothing.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
find_program(NINJA ninja REQUIRED)

scratch_folder(scratch)
set(build "${scratch}/build")
file(MAKE_DIRECTORY "${scratch}/bin")
file(WRITE "${scratch}/bin/dpkg-query" "#!/bin/sh\necho \"dpkg-query: no packages found matching $3\" >&2\nexit 1\n")
file(CHMOD "${scratch}/bin/dpkg-query" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                   WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user "")
if(uid STREQUAL "0")
  find_program(RUNUSER runuser REQUIRED)
  execute_process(COMMAND chown -R nobody: "${scratch}" COMMAND_ERROR_IS_FATAL ANY)
  set(as_user "${RUNUSER}" -u nobody --)
endif()
set(user_environment "${CMAKE_COMMAND}" -E env "HOME=${scratch}" "PATH=${scratch}/bin:$ENV{PATH}")

# cmake -S <source> -B <build> with the settings of a machine without the
# test packages (and the toolchain file of the build that runs this).
set(toolchain_argument)
if(TOOLCHAIN)
  set(toolchain_argument "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
function(configure testing result output)
  execute_process(COMMAND ${as_user} ${user_environment} "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G Ninja
                          ${toolchain_argument}
                          -DBUILD_TESTING=${testing} "-DDPKG_QUERY=${scratch}/bin/dpkg-query"
                          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                  OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE code)
  set(${result} "${code}" PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "test_command")
  configure(ON result output)
  # (CMake wraps an error's lines: the words are what counts.)
  string(REGEX REPLACE "[ \n]+" " " words "${output}")
  if(result EQUAL 0 OR NOT words MATCHES "-DBUILD_TESTING=OFF"
     OR NOT words MATCHES "The test suite needs these Debian packages: ([a-z0-9 .+-]+) Install them")
    check_failed("configuring with tests and no test packages should stop, name them and the way out:\n${output}")
  endif()
  set(named "${CMAKE_MATCH_1}")
  string(STRIP "${named}" named)
  string(FIND "${words}" "(sudo apt-get install ${named})" install_command)
  if(install_command EQUAL -1)
    check_failed("the command that installs them is not given:\n${output}")
  endif()
  foreach(package IN ITEMS libgtest-dev libbenchmark-dev libunicorn-dev lintian)
    if(NOT " ${named} " MATCHES " ${package} ")
      check_failed("${package} is missing and not named: ${named}")
    endif()
  endforeach()
  if(output MATCHES "Installing the Debian packages")
    check_failed("configure set out to install packages:\n${output}")
  endif()
  check_passed("without the test packages, the test command stops and names them: ${named}")
  return()
endif()

configure(OFF result output)
if(NOT result EQUAL 0)
  check_failed("configuring with -DBUILD_TESTING=OFF failed:\n${output}")
endif()

# What a configure without tests prints names no package to install.
function(check_no_install_advice output)
  if(output MATCHES "[^\n]*(Debian:|apt-get|apt install|sudo |install [a-z0-9.+-]+-dev)[^\n]*")
    check_failed("a configure without tests gives install advice, though the main job needs nothing more:\n"
                 "${CMAKE_MATCH_0}")
  endif()
endfunction()
check_no_install_advice("${output}")

# What a build tree's default build makes, as ninja -n lists it: the
# executables it links and the files it generates, by name.
function(default_build tree linked generated)
  execute_process(COMMAND ${as_user} "${NINJA}" -C "${tree}" -n
                  OUTPUT_VARIABLE plan ERROR_VARIABLE plan RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    check_failed("ninja -n in ${tree}:\n${plan}")
  endif()
  string(REGEX MATCHALL "Linking [A-Za-z]+ executable [^\n]+" links "${plan}")
  list(TRANSFORM links REPLACE "^.*[ /]" "")
  string(REGEX MATCHALL "Generating [^\n]+" generating "${plan}")
  set(files "")
  foreach(line IN LISTS generating)
    string(REGEX REPLACE "^Generating " "" line "${line}")
    string(REPLACE ", " ";" outputs "${line}")
    list(TRANSFORM outputs REPLACE "^.*/" "")
    list(APPEND files ${outputs})
  endforeach()
  list(SORT links)
  list(SORT files)
  set(${linked} "${links}" PARENT_SCOPE)
  set(${generated} "${files}" PARENT_SCOPE)
  set(plan "${plan}" PARENT_SCOPE)
endfunction()

# The programs: PROGRAMS, KESTIMAR.COM linked as an ELF file first; the
# package's copyright and changelog, and the changelog's date for cpack.
set(expected_links "")
set(expected_files changelog.gz copyright source_date_epoch)
foreach(program IN LISTS PROGRAMS)
  if(program STREQUAL "KESTIMAR.COM")
    list(APPEND expected_links KESTIMAR_COM_elf)
    list(APPEND expected_files KESTIMAR.COM)
  else()
    list(APPEND expected_links ${program})
  endif()
endforeach()
list(SORT expected_links)
list(SORT expected_files)
default_build("${build}" links files)
if(NOT links STREQUAL expected_links OR NOT files STREQUAL expected_files)
  check_failed("a build without tests links ${links} and makes ${files}, not ${expected_links} and ${expected_files}:\n${plan}")
endif()

# The i386 sub-build, where this machine makes one: once it is configured,
# its own default build.
if(plan MATCHES "Performing configure step for 'kestimar-i386'")
  execute_process(COMMAND ${as_user} "${NINJA}" -C "${build}" kestimar-i386-prefix/src/kestimar-i386-stamp/kestimar-i386-configure
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    check_failed("configuring the i386 sub-build failed:\n${output}")
  endif()
  # Its lines say which build they come from (but CMake's own last three):
  # what it finds missing for 32-bit x86 is not missing here.
  string(REGEX REPLACE "\n-- (Configuring done|Generating done|Build files have been written to: [^\n]*)" ""
         output "${output}")
  if(output MATCHES "(^|\n)-- [^[]" OR NOT output MATCHES "\n-- \\[i386\\] ")
    check_failed("the i386 sub-build prints lines that do not say they are its own:\n${output}")
  endif()
  check_no_install_advice("${output}")
  if("kestimar-com" IN_LIST PROGRAMS AND output MATCHES "[^\n]*the Unicorn engine is not installed[^\n]*")
    check_failed("the Unicorn engine is installed here, but the i386 sub-build says: ${CMAKE_MATCH_0}")
  endif()
  default_build("${build}/i386" links files)
  if(NOT links STREQUAL "kestimar;kestimar-sim" OR NOT files STREQUAL "changelog.gz;copyright;source_date_epoch")
    check_failed("the i386 sub-build links ${links} and makes ${files}, not kestimar, kestimar-sim and the package's documents:\n${plan}")
  endif()
endif()

# The main job itself: kestimar-sim alone, and it runs. Two jobs: this runs
# beside the rest of the test suite.
execute_process(COMMAND ${as_user} "${CMAKE_COMMAND}" --build "${build}" -j 2 --target kestimar-sim
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  check_failed("building kestimar-sim without the test packages failed:\n${output}")
endif()
# As the main job runs it (the card holds today), and on a card of known digits.
execute_process(COMMAND ${as_user} "${build}/bin/kestimar-sim" OUTPUT_VARIABLE report RESULT_VARIABLE result)
# (execute_process hands the report over with its CR LF made LF.)
if(NOT result EQUAL 0 OR NOT report MATCHES "\nCurrent date is [0-9]+-[0-9]+-19[0-9][0-9]\nCurrent time is [0-9:]+\n$")
  check_failed("the kestimar-sim built without the test packages does not run: ${result} ${report}")
endif()
execute_process(COMMAND ${as_user} "${build}/bin/kestimar-sim" --date 07-04-87 --time 09:05:03
                OUTPUT_VARIABLE report RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT report MATCHES "\nCurrent date is 7-4-1987\nCurrent time is 9:05:03\n$")
  check_failed("the kestimar-sim built without the test packages reads a card wrong: ${result} ${report}")
endif()
check_passed("without the test packages: a build without tests makes the programs alone, and kestimar-sim runs")
