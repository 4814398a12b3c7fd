# cmake -DBUILD_DIR=<build> -DOUT=<scratch directory> -DVERSION=<project version>
#       -DUNIT_DIR=<system unit directory> [-DDEB=<package>]
#       [-DARCHITECTURE=<dpkg architecture> -DDEPENDS_MATCH=<regex>] -P check_deb.cmake
# Builds the .deb with cpack into OUT (or takes DEB as given), then checks
# it as Debian would: lintian --pedantic reports no error and no warning;
# the package has the project's version, its copyright and changelog, the
# unit in the system's unit directory starting /usr/sbin/kestimar, the
# maintainer scripts, and a kestimar(8) that names the unit where it is.
cmake_minimum_required(VERSION 3.25)
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(LINTIAN lintian REQUIRED)
find_program(GZIP gzip REQUIRED)

if(NOT DEB)
  file(REMOVE_RECURSE "${OUT}")
  execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${OUT}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR output MATCHES "CMake (Warning|Error)")
    message(FATAL_ERROR "cpack failed (${result}):\n${output}")
  endif()
  file(GLOB DEB "${OUT}/kestimar_*.deb")
  list(LENGTH DEB count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages in ${OUT}: ${DEB}")
  endif()
endif()

# lintian --pedantic: any error or warning fails, and so does a pedantic
# remark (P:); informational ones (I:, not asked for here) do not.
execute_process(COMMAND "${LINTIAN}" --pedantic --fail-on error,warning,pedantic "${DEB}"
                OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR lintian MATCHES "(^|\n)[EWP]: ")
  message(FATAL_ERROR "lintian --pedantic ${DEB} (exit ${result}):\n${lintian}${lintian_errors}")
endif()

function(package_field field result)
  execute_process(COMMAND "${DPKG_DEB}" --field "${DEB}" ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${value}" PARENT_SCOPE)
endfunction()
package_field(Version version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "the package's version is ${version}, the project's ${VERSION}")
endif()
# Where given: the architecture, and what the Depends field must say.
if(DEFINED ARCHITECTURE)
  package_field(Architecture architecture)
  if(NOT architecture STREQUAL ARCHITECTURE)
    message(FATAL_ERROR "the package is for ${architecture}, not ${ARCHITECTURE}")
  endif()
endif()
if(DEFINED DEPENDS_MATCH)
  package_field(Depends depends)
  if(NOT depends MATCHES "${DEPENDS_MATCH}")
    message(FATAL_ERROR "the package depends on '${depends}', which does not match ${DEPENDS_MATCH}")
  endif()
endif()

set(tree "${OUT}/contents")
set(control "${OUT}/control")
file(REMOVE_RECURSE "${tree}" "${control}")
execute_process(COMMAND "${DPKG_DEB}" --extract "${DEB}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${DPKG_DEB}" --control "${DEB}" "${control}" COMMAND_ERROR_IS_FATAL ANY)

foreach(script IN ITEMS postinst postrm)
  if(NOT EXISTS "${control}/${script}")
    message(FATAL_ERROR "the package has no ${script}")
  endif()
  file(READ "${control}/${script}" text)
  # The unit is installed, never enabled or started by the package.
  if(text MATCHES "(systemctl|deb-systemd-helper|deb-systemd-invoke)[^\n]* (enable|start|restart|reload-or-restart) ")
    message(FATAL_ERROR "${script} enables or starts a unit: ${CMAKE_MATCH_0}")
  endif()
endforeach()

set(unit "${UNIT_DIR}/kestimar.service")
foreach(path IN ITEMS "${unit}" /usr/sbin/kestimar /usr/bin/kestimar-sim /usr/share/man/man8/kestimar.8.gz
                      /usr/share/doc/kestimar/copyright /usr/share/doc/kestimar/changelog.gz)
  if(NOT EXISTS "${tree}${path}")
    message(FATAL_ERROR "the package lacks ${path}")
  endif()
endforeach()
file(STRINGS "${tree}${unit}" exec_start REGEX "^ExecStart=")
if(NOT exec_start STREQUAL "ExecStart=/usr/sbin/kestimar")
  message(FATAL_ERROR "the packaged unit starts '${exec_start}', not /usr/sbin/kestimar")
endif()
execute_process(COMMAND "${GZIP}" -dc "${tree}/usr/share/man/man8/kestimar.8.gz"
                OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
if(NOT page MATCHES "\n\\.I ${unit}\n")
  message(FATAL_ERROR "the packaged kestimar(8) does not name the unit at ${unit}")
endif()
execute_process(COMMAND "${GZIP}" -dc "${tree}/usr/share/doc/kestimar/changelog.gz"
                OUTPUT_VARIABLE changelog COMMAND_ERROR_IS_FATAL ANY)
if(NOT changelog MATCHES "^kestimar \\(${VERSION}\\) ")
  message(FATAL_ERROR "the packaged changelog's newest entry is not ${VERSION}:\n${changelog}")
endif()
message(STATUS "${DEB}: lintian-clean, version ${version}, unit at ${unit}")
