# Installs the build into a fresh prefix and checks that the tree holds both
# programs (and the trap, where it is built), their man pages, the copyright
# and changelog and the systemd unit; that the programs are built for the
# processor asked for; that the unit starts the kestimar it
# was installed with, and the man page names the unit where it went; and
# that the install left the build tree alone, the user's install_manifest.txt
# included. kestimar itself is never run here.
cmake_minimum_required(VERSION 3.25)
set(ENV{DESTDIR} "")

# What an install may not change: the build tree's top level, where the
# user's install_manifest.txt lies (only the manifests of the components
# installed may appear there), and the packaging folder, where the unit and
# the man pages used to be configured. Absent stays absent.
function(snapshot_build_tree result)
  file(GLOB top_level LIST_DIRECTORIES false "${BUILD_DIR}/*")
  list(JOIN COMPONENTS "|" component_names)
  list(FILTER top_level EXCLUDE REGEX "/install_manifest_(${component_names})\\.txt$")
  file(GLOB_RECURSE packaging LIST_DIRECTORIES true "${BUILD_DIR}/packaging/*")
  set(snapshot "")
  foreach(path IN LISTS top_level packaging)
    file(TIMESTAMP "${path}" stamp "%s")
    set(sum "")
    if(NOT IS_DIRECTORY "${path}")
      file(SHA256 "${path}" sum)
    endif()
    string(APPEND snapshot "${path} ${stamp} ${sum}\n")
  endforeach()
  set(${result} "${snapshot}" PARENT_SCOPE)
endfunction()
snapshot_build_tree(tree_before)

file(REMOVE_RECURSE "${PREFIX}")
# Each component, named, so that CMake writes its manifest to
# install_manifest_<component>.txt, not over the user's.
foreach(component IN LISTS COMPONENTS)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --component "${component}"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed: ${result}")
  endif()
endforeach()

snapshot_build_tree(tree_after)
if(NOT tree_after STREQUAL tree_before)
  message(FATAL_ERROR "cmake --install changed the build tree:\nbefore:\n${tree_before}after:\n${tree_after}")
endif()

set(unit "lib/systemd/system/kestimar.service")
foreach(path
    "${SBINDIR}/kestimar"
    "${BINDIR}/kestimar-sim"
    "${MANDIR}/man8/kestimar.8.gz"
    "${MANDIR}/man1/kestimar-sim.1.gz"
    "${DATADIR}/doc/kestimar/copyright"
    "${DATADIR}/doc/kestimar/changelog.gz"
    "${DATADIR}/doc/kestimar-tools/copyright"
    "${DATADIR}/doc/kestimar-tools/changelog.gz"
    "${unit}"
    ${EXTRA_PATHS})
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "the install tree lacks ${path}")
  endif()
endforeach()

# EXPECTED_ELF, where given: the programs' ELF class and machine field, as
# 32-bit:0300 for 32-bit x86 (EM_386, little-endian).
if(DEFINED EXPECTED_ELF)
  foreach(program "${SBINDIR}/kestimar" "${BINDIR}/kestimar-sim")
    file(READ "${PREFIX}/${program}" header LIMIT 20 HEX)
    string(SUBSTRING "${header}" 8 2 class)
    string(SUBSTRING "${header}" 36 4 machine)
    set(found "${class}:${machine}")
    if(class STREQUAL "01")
      set(found "32-bit:${machine}")
    elseif(class STREQUAL "02")
      set(found "64-bit:${machine}")
    endif()
    if(NOT found STREQUAL EXPECTED_ELF)
      message(FATAL_ERROR "${program} is ELF ${found}, not ${EXPECTED_ELF}")
    endif()
  endforeach()
endif()

file(STRINGS "${PREFIX}/${unit}" exec_start REGEX "^ExecStart=")
if(NOT exec_start STREQUAL "ExecStart=${PREFIX}/${SBINDIR}/kestimar")
  message(FATAL_ERROR "the unit starts '${exec_start}', not the installed ${PREFIX}/${SBINDIR}/kestimar")
endif()
file(STRINGS "${PREFIX}/${unit}" unconfigured REGEX "@[A-Z_]+@")
if(unconfigured)
  message(FATAL_ERROR "the unit keeps a placeholder: ${unconfigured}")
endif()

# Every installed page: as mandoc -T lint finds nothing in it, with the
# project's version and no placeholder left; kestimar(8) names the unit's
# path in this tree.
find_program(MANDOC mandoc REQUIRED)
find_program(GZIP gzip REQUIRED)
file(GLOB pages "${PREFIX}/${MANDIR}/man*/*.gz")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${MANDOC}" -T lint "${page}" OUTPUT_VARIABLE lint ERROR_VARIABLE lint RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT lint STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint on the installed ${page}:\n${lint}")
  endif()
  execute_process(COMMAND "${GZIP}" -dc "${page}" OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  if(text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${page} keeps the placeholder ${CMAKE_MATCH_0}")
  endif()
  if(NOT text MATCHES "(^|\n)\\.TH [^\n]* \"kestimar ${VERSION}\" ")
    message(FATAL_ERROR "${page}: the .TH line does not give kestimar ${VERSION}")
  endif()
  if(page MATCHES "/kestimar\\.8\\.gz$" AND NOT text MATCHES "\n\\.I ${PREFIX}/${unit}\n")
    message(FATAL_ERROR "${page} does not name the unit at ${PREFIX}/${unit}")
  endif()
endforeach()

# --version of each installed tool names the project's version.
foreach(tool IN ITEMS "${BINDIR}/kestimar-sim" ${EXTRA_TOOLS})
  get_filename_component(name "${tool}" NAME)
  execute_process(COMMAND "${PREFIX}/${tool}" --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT version MATCHES "^${name} \\(kestimar\\) ${VERSION}\n")
    message(FATAL_ERROR "the installed ${name} --version: ${result} ${version}")
  endif()
endforeach()

message(STATUS "install tree complete under ${PREFIX}")
