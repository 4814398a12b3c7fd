# Installs the build into a fresh prefix and checks that the tree holds both
# programs (and the trap, where it is built), their man pages and the systemd
# unit, that the programs are built for the processor asked for, and that the
# unit starts the kestimar it was installed with. kestimar itself is never run
# here.
set(ENV{DESTDIR} "")
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path
    "${SBINDIR}/kestimar"
    "${BINDIR}/kestimar-sim"
    "${MANDIR}/man8/kestimar.8.gz"
    "${MANDIR}/man1/kestimar-sim.1.gz"
    "lib/systemd/system/kestimar.service"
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

file(STRINGS "${PREFIX}/lib/systemd/system/kestimar.service" exec_start REGEX "^ExecStart=")
if(NOT exec_start STREQUAL "ExecStart=${PREFIX}/${SBINDIR}/kestimar")
  message(FATAL_ERROR "the unit starts '${exec_start}', not the installed ${PREFIX}/${SBINDIR}/kestimar")
endif()

execute_process(COMMAND "${PREFIX}/${BINDIR}/kestimar-sim" --version
                OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^kestimar-sim ")
  message(FATAL_ERROR "the installed kestimar-sim does not run: ${result} ${version}")
endif()
message(STATUS "install tree complete under ${PREFIX}")
