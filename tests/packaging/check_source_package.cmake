# cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -DNAME=<kestimar-VERSION> -P check_source_package.cmake
# Makes the source package with cpack, in a private folder, and checks that
# it holds the sources and none of the build output: no build folder (this
# one lies in the source tree), no git metadata.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
scratch_folder(scratch)
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackSourceConfig.cmake" -B "${scratch}"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR output MATCHES "CMake (Warning|Error)")
  check_failed("cpack of the sources failed (${result}):\n${output}")
endif()
set(tarball "${scratch}/${NAME}.tar.gz")
find_program(TAR tar REQUIRED)
execute_process(COMMAND "${TAR}" -tzf "${tarball}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" entries "${listing}")

foreach(wanted IN ITEMS CMakeLists.txt LICENSE NEWS.md README.md src/sim/main.cpp man/kestimar-sim.1.in
                        packaging/kestimar.service.in)
  if(NOT "${NAME}/${wanted}" IN_LIST entries)
    check_failed("${tarball} lacks ${wanted}")
  endif()
endforeach()
file(RELATIVE_PATH build_in_source "${SOURCE_DIR}" "${BUILD_DIR}")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^${NAME}/(${build_in_source}|build[^/]*|out)/" OR entry MATCHES "/\\.git(/|$)"
     OR entry MATCHES "(CMakeCache\\.txt|\\.o|\\.a|\\.deb)$")
    check_failed("${tarball} holds build output or git metadata: ${entry}")
  endif()
endforeach()
list(LENGTH entries count)
check_passed("the source package: ${count} entries, no build output")
