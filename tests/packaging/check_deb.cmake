# cmake -DBUILD_DIR=<build> -DVERSION=<project version> -DUNIT_DIR=<system unit directory>
#       -DNEWS=<NEWS.md> -DTOOLS=<kestimar-sim;...> [-DDOS_TOOLS=kestimar-com] [-DCOM_IMAGE=ON]
#       [-DARCHITECTURE=<dpkg architecture>] -P check_deb.cmake
# Builds the .debs with cpack into a private folder and checks them as Debian
# would and as an administrator would install them:
# - the packages kestimar, kestimar-tools and, where the build makes
#   kestimar-com or KESTIMAR.COM, kestimar-dos, each lintian-clean
#   (--pedantic: no error, warning or pedantic remark);
# - kestimar holds the program, its unit, kestimar(8), the copyright and
#   changelog (and perhaps a systemd preset), and nothing else;
#   kestimar-tools holds TOOLS (kestimar-sim, and kestimar-trap where it is
#   built); kestimar-dos holds DOS_TOOLS (kestimar-com) and KESTIMAR.COM
#   where COM_IMAGE; each with their man pages, its own copyright and
#   changelog, and nothing else;
# - each depends on exactly the packages that hold the libraries its
#   programs link (so kestimar on the C library alone, the Unicorn engine
#   only with kestimar-com), never on kestimar or an x86-64 system's 32-bit
#   C library;
# - each description names what its package holds;
# - the unit starts /usr/sbin/kestimar and kestimar(8) names the unit where
#   it is; only kestimar has maintainer scripts, and they never enable or
#   start a unit; the changelog's newest entry is the project's version;
# - two package builds a few seconds apart give the same bytes, every file
#   and archive dated at the changelog's date (NEWS.md's newest entry, 00:00
#   UTC); with SOURCE_DATE_EPOCH set, at that date instead.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(LINTIAN lintian REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(READELF readelf REQUIRED)
find_program(DATE date REQUIRED)

scratch_folder(scratch)
# cpack_into(<folder> [<SOURCE_DATE_EPOCH>]): the packages, made into <folder>,
# with SOURCE_DATE_EPOCH set to the value given or else unset.
function(cpack_into folder)
  set(date_setting --unset=SOURCE_DATE_EPOCH)
  if(ARGC GREATER 1)
    set(date_setting "SOURCE_DATE_EPOCH=${ARGV1}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${date_setting}
                          cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${folder}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR output MATCHES "CMake (Warning|Error)")
    check_failed("cpack failed (${result}):\n${output}")
  endif()
endfunction()
cpack_into("${scratch}/cpack")

file(GLOB debs RELATIVE "${scratch}/cpack" "${scratch}/cpack/*.deb")
list(SORT debs)
if(NOT DEFINED ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(packages kestimar kestimar-tools)
if(DOS_TOOLS OR COM_IMAGE)
  list(APPEND packages kestimar-dos)
endif()
set(expected_debs "")
foreach(package IN LISTS packages)
  set(deb_${package} "${scratch}/cpack/${package}_${VERSION}_${ARCHITECTURE}.deb")
  list(APPEND expected_debs "${package}_${VERSION}_${ARCHITECTURE}.deb")
endforeach()
list(SORT expected_debs)
if(NOT debs STREQUAL expected_debs)
  check_failed("cpack made ${debs}, not ${expected_debs}")
endif()

# lintian --pedantic on all: any error or warning fails, and so does a
# pedantic remark (P:); informational ones (I:, not asked for here) do not.
# Its temporary files go in the scratch folder.
set(deb_files "")
foreach(package IN LISTS packages)
  list(APPEND deb_files "${deb_${package}}")
endforeach()
file(MAKE_DIRECTORY "${scratch}/lintian-tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${scratch}/lintian-tmp"
                        "${LINTIAN}" --pedantic --fail-on error,warning,pedantic ${deb_files}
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
  list(SORT names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The Debian package of each shared library the programs may link, by its
# soname: what the package that holds a program must depend on.
set(library_package_libc.so.6 libc6)
set(library_package_libm.so.6 libc6)
set(library_package_ld-linux.so.2 libc6)
set(library_package_ld-linux-x86-64.so.2 libc6)
set(library_package_libstdc++.so.6 libstdc++6)
set(library_package_libgcc_s.so.1 libgcc-s1)
set(library_package_libunicorn.so.2 libunicorn2)
set(library_package_libseccomp.so.2 libseccomp2)

# What each package holds: files and symbolic links, as absolute paths.
set(unit "${UNIT_DIR}/kestimar.service")
set(expected_kestimar
    "${unit}" /usr/sbin/kestimar /usr/share/man/man8/kestimar.8.gz
    /usr/share/doc/kestimar/copyright /usr/share/doc/kestimar/changelog.gz)
set(expected_kestimar-tools /usr/share/doc/kestimar-tools/copyright /usr/share/doc/kestimar-tools/changelog.gz)
foreach(tool IN LISTS TOOLS)
  list(APPEND expected_kestimar-tools "/usr/bin/${tool}" "/usr/share/man/man1/${tool}.1.gz")
endforeach()
set(expected_kestimar-dos /usr/share/doc/kestimar-dos/copyright /usr/share/doc/kestimar-dos/changelog.gz)
foreach(tool IN LISTS DOS_TOOLS)
  list(APPEND expected_kestimar-dos "/usr/bin/${tool}" "/usr/share/man/man1/${tool}.1.gz")
endforeach()
if(COM_IMAGE)
  list(APPEND expected_kestimar-dos /usr/share/kestimar/KESTIMAR.COM)
endif()

# Beside those, kestimar may hold a systemd preset for its unit; the
# others never.
set(optional_kestimar "^(/usr)?/lib/systemd/system-preset/[^/]+\\.preset$")
set(optional_kestimar-tools "^$")
set(optional_kestimar-dos "^$")

# The changelog's date, from NEWS.md's newest entry, in seconds since 1970.
file(STRINGS "${NEWS}" newest REGEX "^## [^ ]+ \\([0-9]+-[0-9]+-[0-9]+\\)$" LIMIT_COUNT 1)
string(REGEX REPLACE "^.*\\((.*)\\)$" "\\1" newest_date "${newest}")
execute_process(COMMAND "${DATE}" -u -d "${newest_date}" +%s
                OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The date of each member of a .deb's ar archive (its header holds it in
# decimal, twelve characters at offset 16), as a list.
function(archive_dates deb result)
  file(SIZE "${deb}" size)
  set(offset 8) # after "!<arch>\n"
  set(dates "")
  while(offset LESS size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 16 12 date)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${date}" date)
    string(STRIP "${member_size}" member_size)
    list(APPEND dates "${date}")
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  set(${result} "${dates}" PARENT_SCOPE)
endfunction()
function(check_dated deb date)
  archive_dates("${deb}" dates)
  list(REMOVE_DUPLICATES dates)
  if(NOT dates STREQUAL date)
    check_failed("${deb}: its archive's members are dated ${dates}, not ${date}")
  endif()
endfunction()

foreach(package IN LISTS packages)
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

  # Every file dated at the changelog's date, the archives too.
  check_dated("${deb_${package}}" "${changelog_date}")
  foreach(path IN LISTS held)
    file(TIMESTAMP "${tree}${path}" file_date "%s" UTC)
    if(NOT file_date STREQUAL changelog_date)
      check_failed("${package}: ${path} is dated ${file_date}, not the changelog's ${changelog_date}")
    endif()
  endforeach()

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

  # Its dependencies: the packages of the libraries its programs link.
  set(wanted "")
  foreach(path IN LISTS held)
    file(READ "${tree}${path}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${READELF}" --dynamic --wide "${tree}${path}"
                    OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" libraries "${dynamic}")
    foreach(library IN LISTS libraries)
      string(REGEX REPLACE "^Shared library: \\[(.+)\\]$" "\\1" soname "${library}")
      if(NOT DEFINED "library_package_${soname}")
        check_failed("${package}: ${path} links ${soname}, whose package this check does not know")
      endif()
      list(APPEND wanted "${library_package_${soname}}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wanted)
  list(SORT wanted)
  dependency_names(${package} names)
  if(NOT names STREQUAL wanted)
    check_failed("${package} depends on '${names}', not on '${wanted}', the packages of what its programs link")
  endif()
endforeach()

# kestimar: the C library alone, at a version.
package_field(kestimar Depends depends)
if(NOT depends MATCHES "^libc6 \\(>= 2\\.[0-9.]+\\)$")
  check_failed("kestimar depends on '${depends}', not the C library alone")
endif()
# The Unicorn engine exactly where kestimar-com is, in kestimar-dos.
foreach(package IN LISTS packages)
  set(wants_unicorn OFF)
  if(package STREQUAL "kestimar-dos" AND "kestimar-com" IN_LIST DOS_TOOLS)
    set(wants_unicorn ON)
  endif()
  dependency_names(${package} names)
  set(has_unicorn OFF)
  if(names MATCHES "(^|;)libunicorn[0-9]+(;|$)")
    set(has_unicorn ON)
  endif()
  if(NOT has_unicorn STREQUAL wants_unicorn)
    check_failed("${package} depends on ${names}: the Unicorn engine belongs with kestimar-com alone")
  endif()
endforeach()

# The maintainer scripts are kestimar's, and leave the unit as installed.
foreach(script IN ITEMS postinst postrm)
  if(NOT EXISTS "${scratch}/kestimar-control/${script}")
    check_failed("kestimar has no ${script}")
  endif()
  foreach(package IN LISTS packages)
    if(NOT package STREQUAL "kestimar" AND EXISTS "${scratch}/${package}-control/${script}")
      check_failed("${package} has a ${script}, and nothing of it needs one")
    endif()
  endforeach()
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
foreach(package IN LISTS packages)
  execute_process(COMMAND "${GZIP}" -dc "${scratch}/${package}/usr/share/doc/${package}/changelog.gz"
                  OUTPUT_VARIABLE changelog COMMAND_ERROR_IS_FATAL ANY)
  if(NOT changelog MATCHES "^kestimar \\(${VERSION}\\) ")
    check_failed("the changelog of ${package}: its newest entry is not ${VERSION}:\n${changelog}")
  endif()
endforeach()

# The same bytes from a second build, made seconds later (a date taken from
# the clock would differ), and the date SOURCE_DATE_EPOCH gives where set.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 2)
cpack_into("${scratch}/again")
set(source_date 1000000000) # 2001-09-09 01:46:40 UTC
cpack_into("${scratch}/dated" ${source_date})
foreach(package IN LISTS packages)
  get_filename_component(name "${deb_${package}}" NAME)
  file(SHA256 "${deb_${package}}" first)
  file(SHA256 "${scratch}/again/${name}" second)
  if(NOT first STREQUAL second)
    check_failed("${name}: two package builds of the same tree differ")
  endif()
  check_dated("${scratch}/dated/${name}" "${source_date}")
endforeach()

list(JOIN packages ", " package_names)
check_passed("${package_names} ${VERSION} for ${ARCHITECTURE}: lintian-clean, contents, dependencies "
             "and dates right, the same bytes from two builds")
