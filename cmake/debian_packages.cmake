# The Debian packages that the test suite and its checks need beyond a stock
# build machine. A build with tests (the default) makes sure they are there:
# as root it installs what is missing with apt-get, as anyone else it stops
# and names the command to run. A build without tests (-DBUILD_TESTING=OFF)
# needs none of them. Nothing is ever skipped because a package is missing.
set(KESTIMAR_TEST_PACKAGES
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 clang-tidy clang-format libclang-rt-14-dev)
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # The 32-bit x86 programs and KESTIMAR.COM are built with -m32 and -m16.
  list(APPEND KESTIMAR_TEST_PACKAGES g++-multilib)
  # The boot test: a Debian 12 guest made with mmdebstrap, its disk made
  # with mkfs.ext4 -d, booted in QEMU.
  list(APPEND KESTIMAR_TEST_PACKAGES mmdebstrap e2fsprogs qemu-system-x86 qemu-utils)
endif()
list(APPEND KESTIMAR_TEST_PACKAGES
    libunicorn-dev dosbox    # running KESTIMAR.COM emulated and on a real DOS
    libcapstone-dev          # a disassembler to check kestimar-com's instruction lengths
    lintian mandoc systemd   # checking the package, the man pages and the unit
    man-db                   # systemd-analyze verify looks up the unit's man page
    strace                   # the system calls the unit's filter must leave
    dpkg-dev file            # Debian's hardening flags; the .deb's library dependencies
    pkg-config               # where systemd keeps its units; finding libseccomp
    libseccomp-dev           # the trap's system call filter
    bsdutils util-linux      # script (a terminal for the trap's command), setpriv
    ninja-build)             # what a build without tests would build, listed

option(KESTIMAR_INSTALL_PACKAGES "Install missing Debian packages for the tests (as root)" ON)

function(kestimar_require_debian_packages)
  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    message(STATUS "Not a Debian system: the test suite needs the equivalents of ${KESTIMAR_TEST_PACKAGES}")
    return()
  endif()
  set(missing)
  foreach(package IN LISTS KESTIMAR_TEST_PACKAGES)
    execute_process(COMMAND ${DPKG_QUERY} -W -f=\${db:Status-Status} ${package}
                    OUTPUT_VARIABLE status ERROR_QUIET RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT status STREQUAL "installed")
      list(APPEND missing ${package})
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()
  list(JOIN missing " " missing_text)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT KESTIMAR_INSTALL_PACKAGES OR NOT uid STREQUAL "0")
    message(FATAL_ERROR
      "The test suite needs these Debian packages: ${missing_text}\n"
      "Install them (sudo apt-get install ${missing_text}) and configure again, "
      "or configure with -DBUILD_TESTING=OFF to build the programs alone.")
  endif()
  message(STATUS "Installing the Debian packages the tests need: ${missing_text}")
  set(ENV{DEBIAN_FRONTEND} noninteractive)
  execute_process(COMMAND apt-get update -q COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND apt-get install -y -q --no-install-recommends ${missing}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
