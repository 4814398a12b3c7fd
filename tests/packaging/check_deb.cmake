# cmake -DBUILD_DIR=<build> -DVERSION=<project version> -DUNIT_DIR=<system unit directory>
#       -DTOOLS=<kestimar-sim;...> [-DCOM_IMAGE=ON] [-DARCHITECTURE=<dpkg architecture>]
#       -P check_deb.cmake
# Builds the .debs with cpack into a private folder and checks them as Debian
# would and as an administrator would install them:
# - exactly two packages, kestimar and kestimar-tools, each lintian-clean
#   (--pedantic: no error, warning or pedantic remark);
# - kestimar holds the program, its unit, kestimar(8), the copyright and
#   changelog (and perhaps a systemd preset), and nothing else, and depends
#   on the C library alone;
# - kestimar-tools holds TOOLS (the build's kestimar-sim, kestimar-trap,
#   kestimar-com), KESTIMAR.COM where COM_IMAGE, their man pages, its own
#   copyright and changelog, and nothing else; it depends on the libraries
#   those link (the Unicorn engine's where it holds kestimar-com), never
#   on kestimar or an x86-64 system's 32-bit C library;
# - each description names what its package holds;
# - the unit starts /usr/sbin/kestimar and kestimar(8) names the unit where
#   it is; only kestimar has maintainer scripts, and they never enable or
#   start a unit; the changelog's newest entry is the project's version.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(LINTIAN lintian REQUIRED)
find_program(GZIP gzip REQUIRED)

scratch_folder(scratch)
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${scratch}/cpack"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR output MATCHES "CMake (Warning|Error)")
  check_failed("cpack failed (${result}):\n${output}")
endif()
file(GLOB debs RELATIVE "${scratch}/cpack" "${scratch}/cpack/*.deb")
list(SORT debs)
if(NOT DEFINED ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(expected_debs "kestimar-tools_${VERSION}_${ARCHITECTURE}.deb;kestimar_${VERSION}_${ARCHITECTURE}.deb")
if(NOT debs STREQUAL expected_debs)
  check_failed("cpack made ${debs}, not ${expected_debs}")
endif()
set(deb_kestimar "${scratch}/cpack/kestimar_${VERSION}_${ARCHITECTURE}.deb")
set(deb_kestimar-tools "${scratch}/cpack/kestimar-tools_${VERSION}_${ARCHITECTURE}.deb")

# lintian --pedantic on both: any error or warning fails, and so does a
# pedantic remark (P:); informational ones (I:, not asked for here) do not.
# Its temporary files go in the scratch folder.
file(MAKE_DIRECTORY "${scratch}/lintian-tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${scratch}/lintian-tmp"
                        "${LINTIAN}" --pedantic --fail-on error,warning,pedantic "${deb_kestimar}" "${deb_kestimar-tools}"
                OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR lintian MATCHES "(^|\n)[EWP]: ")
  check_failed("lintian --pedantic (exit ${result}):\n${lintian}${lintian_errors}")
endif()

function(package_field package field result)
  execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${package}}" ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

# The package's dependencies by name, their versions left out.
function(dependency_names package result)
  package_field(${package} Depends depends)
  string(REPLACE "," ";" depends "${depends}")
  set(names "")
  foreach(dependency IN LISTS depends)
    string(REGEX REPLACE "^ *([^ ]+).*$" "\\1" name "${dependency}")
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# What each package holds: files and symbolic links, as absolute paths.
set(unit "${UNIT_DIR}/kestimar.service")
set(expected_kestimar
    "${unit}" /usr/sbin/kestimar /usr/share/man/man8/kestimar.8.gz
    /usr/share/doc/kestimar/copyright /usr/share/doc/kestimar/changelog.gz)
set(expected_kestimar-tools /usr/share/doc/kestimar-tools/copyright /usr/share/doc/kestimar-tools/changelog.gz)
foreach(tool IN LISTS TOOLS)
  list(APPEND expected_kestimar-tools "/usr/bin/${tool}" "/usr/share/man/man1/${tool}.1.gz")
endforeach()
if(COM_IMAGE)
  list(APPEND expected_kestimar-tools /usr/share/kestimar/KESTIMAR.COM)
endif()

# Beside those, kestimar may hold a systemd preset for its unit;
# kestimar-tools never.
set(optional_kestimar "^(/usr)?/lib/systemd/system-preset/[^/]+\\.preset$")
set(optional_kestimar-tools "^$")

foreach(package IN ITEMS kestimar kestimar-tools)
  package_field(${package} Version version)
  package_field(${package} Architecture architecture)
  if(NOT version STREQUAL VERSION OR NOT architecture STREQUAL ARCHITECTURE)
    check_failed("${package} is version ${version} for ${architecture}, not ${VERSION} for ${ARCHITECTURE}")
  endif()

  set(tree "${scratch}/${package}")
  execute_process(COMMAND "${DPKG_DEB}" --extract "${deb_${package}}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${DPKG_DEB}" --control "${deb_${package}}" "${tree}-control" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(TRANSFORM held PREPEND /)
  list(FILTER held EXCLUDE REGEX "${optional_${package}}")
  list(SORT held)
  set(expected ${expected_${package}})
  list(SORT expected)
  if(NOT held STREQUAL expected)
    list(JOIN held "\n  " held_text)
    list(JOIN expected "\n  " expected_text)
    check_failed("${package} holds\n  ${held_text}\nnot\n  ${expected_text}")
  endif()

  # The description names each program the package holds.
  package_field(${package} Description description)
  foreach(path IN LISTS held)
    if(path MATCHES "^/usr/s?bin/(.+)$|/(KESTIMAR\\.COM)$|/([a-z]+\\.service)$")
      set(name "${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      string(REGEX REPLACE "([.+])" "\\\\\\1" name_pattern "${name}")
      if(NOT description MATCHES "(^|[^a-z-])${name_pattern}([^a-z-]|$)")
        check_failed("the description of ${package} does not name ${name}:\n${description}")
      endif()
    endif()
  endforeach()
endforeach()

# kestimar: the C library alone.
package_field(kestimar Depends depends)
if(NOT depends MATCHES "^libc6 \\(>= 2\\.[0-9.]+\\)$")
  check_failed("kestimar depends on '${depends}', not the C library alone")
endif()
# kestimar-tools: the libraries its programs link, from the system's own
# packages, not kestimar, the Unicorn engine exactly where it holds
# kestimar-com, and libseccomp exactly where it holds kestimar-trap.
dependency_names(kestimar-tools names)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^(libc6|libgcc-s1|libstdc\\+\\+6|libunicorn[0-9]+|libseccomp[0-9]+)$")
    check_failed("kestimar-tools depends on ${name}, which none of its programs needs")
  endif()
endforeach()
if(NOT "libc6" IN_LIST names)
  check_failed("kestimar-tools depends on ${names}, not on libc6")
endif()
# Each library exactly where the program that needs it is held.
foreach(program library IN ZIP_LISTS "kestimar-com;kestimar-trap" "libunicorn;libseccomp")
  set(wants OFF)
  if(program IN_LIST TOOLS)
    set(wants ON)
  endif()
  set(has OFF)
  if(names MATCHES "(^|;)${library}[0-9]+(;|$)")
    set(has ON)
  endif()
  if(NOT has STREQUAL wants)
    check_failed("kestimar-tools depends on ${names}: ${library} only with ${program}")
  endif()
endforeach()

# The maintainer scripts are kestimar's, and leave the unit as installed.
foreach(script IN ITEMS postinst postrm)
  if(NOT EXISTS "${scratch}/kestimar-control/${script}")
    check_failed("kestimar has no ${script}")
  endif()
  if(EXISTS "${scratch}/kestimar-tools-control/${script}")
    check_failed("kestimar-tools has a ${script}, and nothing of it needs one")
  endif()
  file(READ "${scratch}/kestimar-control/${script}" text)
  if(text MATCHES "(systemctl|deb-systemd-helper|deb-systemd-invoke)[^\n]* (enable|start|restart|reload-or-restart) ")
    check_failed("${script} enables or starts a unit: ${CMAKE_MATCH_0}")
  endif()
endforeach()

set(tree "${scratch}/kestimar")
file(STRINGS "${tree}${unit}" exec_start REGEX "^ExecStart=")
if(NOT exec_start STREQUAL "ExecStart=/usr/sbin/kestimar")
  check_failed("the packaged unit starts '${exec_start}', not /usr/sbin/kestimar")
endif()
execute_process(COMMAND "${GZIP}" -dc "${tree}/usr/share/man/man8/kestimar.8.gz"
                OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
if(NOT page MATCHES "\n\\.I ${unit}\n")
  check_failed("the packaged kestimar(8) does not name the unit at ${unit}")
endif()
foreach(package IN ITEMS kestimar kestimar-tools)
  execute_process(COMMAND "${GZIP}" -dc "${scratch}/${package}/usr/share/doc/${package}/changelog.gz"
                  OUTPUT_VARIABLE changelog COMMAND_ERROR_IS_FATAL ANY)
  if(NOT changelog MATCHES "^kestimar \\(${VERSION}\\) ")
    check_failed("the changelog of ${package}: its newest entry is not ${VERSION}:\n${changelog}")
  endif()
endforeach()
check_passed("kestimar and kestimar-tools ${VERSION} for ${ARCHITECTURE}: lintian-clean, contents and dependencies right")
