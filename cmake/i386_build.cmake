# On x86-64 Linux the default build also builds kestimar and kestimar-sim for
# 32-bit x86 (Debian's i386, what the PCs with ISA slots run): this same
# source tree once more, as a build of its own with g++ -m32, its programs in
# bin/i386/ and its .debs made by its own CPack. The tests of the outer build
# run those programs beside the 64-bit ones. Sanitized and fuzz builds leave
# it out: they check the code, not the targets.
include(CheckCXXSourceCompiles)
include(ExternalProject)

set(i386_wanted OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT KESTIMAR_SANITIZE AND NOT KESTIMAR_FUZZ)
  set(i386_wanted ON)
endif()
option(KESTIMAR_I386 "Also build the programs for 32-bit x86 (g++ -m32)" ${i386_wanted})
if(NOT KESTIMAR_I386)
  return()
endif()

# A static 32-bit C++ program must link: without the multilib packages the
# tests cannot run, and a build without tests goes on without the sub-build.
set(CMAKE_REQUIRED_FLAGS -m32)
set(CMAKE_REQUIRED_LINK_OPTIONS -m32 -static)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("#include <ctime>\n#include <string>\nint main() { return std::to_string(std::time(nullptr)).empty(); }"
                          KESTIMAR_CAN_LINK_I386)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT KESTIMAR_CAN_LINK_I386)
  set(message "g++ -m32 cannot link a static program here")
  if(BUILD_TESTING)
    message(FATAL_ERROR "${message} (Debian: apt-get install g++-multilib); the tests run the 32-bit x86 "
                        "programs. Configure with -DKESTIMAR_I386=OFF to leave them out.")
  endif()
  message(STATUS "The 32-bit x86 programs left out: ${message}")
  return()
endif()

set(KESTIMAR_I386_BINARY_DIR ${CMAKE_BINARY_DIR}/i386)
set(KESTIMAR_I386_BIN ${KESTIMAR_RUNTIME_DIR}/i386)
# The sub-build packages this build's KESTIMAR.COM, the same file, rather
# than make it again.
set(com_image_argument)
set(com_image_target)
if(TARGET KESTIMAR_COM)
  set(com_image_argument -DKESTIMAR_COM_MADE_BY_ANOTHER_BUILD=${KESTIMAR_RUNTIME_DIR}/KESTIMAR.COM)
  set(com_image_target KESTIMAR_COM)
endif()
# What it prints (such as what it finds missing for 32-bit x86: the Unicorn
# engine, the trap) starts "[i386]", for it is not news about this build.
ExternalProject_Add(kestimar-i386
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KESTIMAR_I386_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.toolchain.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DKESTIMAR_RUNTIME_DIR=${KESTIMAR_I386_BIN}
    ${com_image_argument}
    -DKESTIMAR_MESSAGE_CONTEXT=i386
    -DCMAKE_MESSAGE_CONTEXT_SHOW=ON
  CMAKE_CACHE_ARGS
    -DKESTIMAR_PACKAGE_MAINTAINER:STRING=${KESTIMAR_PACKAGE_MAINTAINER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KESTIMAR_I386_BIN}/kestimar ${KESTIMAR_I386_BIN}/kestimar-sim)

# cmake --build build --target package-i386: the i386 .debs, in build/package/.
add_custom_target(package-i386
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${KESTIMAR_I386_BINARY_DIR}/CPackConfig.cmake -G DEB -B ${CMAKE_BINARY_DIR}/package
  DEPENDS kestimar-i386 ${com_image_target}
  USES_TERMINAL
  VERBATIM)
