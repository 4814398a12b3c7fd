# cmake -DPOSTINST=<postinst> -DPOSTRM=<postrm> -DUNIT=<a configured kestimar.service>
#       -DUNIT_DIR=<system unit directory> -P check_package_scripts.cmake
# What kestimar's maintainer scripts do to a system, run as dpkg runs them
# on a root of its own (DPKG_ROOT, a private folder; this machine's systemd
# is never asked, and a systemctl that would be is a stand-in that records
# the call):
# - installed (postinst configure), the unit is not enabled;
# - enabled by an administrator (systemctl --root enable), it stays enabled
#   when the package is removed, and a purge (postrm purge) leaves no link
#   to it and no record of it.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
find_program(SYSTEMCTL systemctl REQUIRED)
find_program(SH sh REQUIRED)
find_program(DEB_SYSTEMD_HELPER deb-systemd-helper REQUIRED)

scratch_folder(scratch)
set(root "${scratch}/root")
file(MAKE_DIRECTORY "${root}/etc/systemd/system" "${root}/var/lib/systemd" "${scratch}/bin")
file(COPY "${UNIT}" DESTINATION "${root}${UNIT_DIR}")
file(WRITE "${scratch}/bin/systemctl" "#!/bin/sh\necho \"$*\" >> \"${scratch}/systemctl-calls\"\n")
file(CHMOD "${scratch}/bin/systemctl" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(run_script script argument)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DPKG_ROOT=${root}" "PATH=${scratch}/bin:$ENV{PATH}"
                          DPKG_MAINTSCRIPT_PACKAGE=kestimar "${SH}" -e "${script}" ${argument}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    check_failed("${script} ${argument} failed (${result}):\n${output}")
  endif()
endfunction()

# The links to the unit anywhere under the root's /etc.
function(links_to_unit result)
  file(GLOB_RECURSE links LIST_DIRECTORIES false "${root}/etc/*kestimar.service")
  set(${result} "${links}" PARENT_SCOPE)
endfunction()

run_script("${POSTINST}" configure)
links_to_unit(links)
if(links)
  check_failed("installing the package enabled the unit: ${links}")
endif()

execute_process(COMMAND "${SYSTEMCTL}" --root=${root} enable kestimar.service
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
links_to_unit(links)
if(NOT result EQUAL 0 OR NOT links)
  check_failed("systemctl --root enable kestimar.service made no link (${result}):\n${output}")
endif()

# dpkg removes the package's files, then runs postrm remove: an enabled
# unit stays enabled until the purge.
run_script("${POSTRM}" remove)
file(REMOVE "${root}${UNIT_DIR}/kestimar.service")
links_to_unit(still_linked)
if(NOT still_linked STREQUAL links)
  check_failed("removing the package changed the administrator's links: ${links} became ${still_linked}")
endif()

run_script("${POSTRM}" purge)
links_to_unit(left)
file(GLOB_RECURSE records LIST_DIRECTORIES false "${root}/var/lib/systemd/*kestimar.service*")
if(left OR records)
  check_failed("after a purge, the root still holds: ${left} ${records}")
endif()
if(EXISTS "${scratch}/systemctl-calls")
  file(READ "${scratch}/systemctl-calls" calls)
  check_failed("the scripts asked the running systemd, working on another root: systemctl ${calls}")
endif()
check_passed("postinst leaves the unit disabled; an administrator's links survive removal and go on purge")
