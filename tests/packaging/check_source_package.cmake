# cmake -DBUILD_DIR=<build> -DOUT=<scratch directory> -DNAME=<kestimar-VERSION> -P check_source_package.cmake
# Makes the source package with cpack and checks that it holds the sources
# and none of the build output: no build folder (this one lies in the
# source tree), no git metadata.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackSourceConfig.cmake" -B "${OUT}"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR output MATCHES "CMake (Warning|Error)")
  message(FATAL_ERROR "cpack of the sources failed (${result}):\n${output}")
endif()
set(tarball "${OUT}/${NAME}.tar.gz")
find_program(TAR tar REQUIRED)
execute_process(COMMAND "${TAR}" -tzf "${tarball}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" entries "${listing}")

foreach(wanted IN ITEMS CMakeLists.txt LICENSE NEWS.md README.md src/sim/main.cpp man/kestimar-sim.1.in
                        packaging/kestimar.service.in)
  if(NOT "${NAME}/${wanted}" IN_LIST entries)
    message(FATAL_ERROR "${tarball} lacks ${wanted}")
  endif()
endforeach()
file(RELATIVE_PATH build_in_source "${SOURCE_DIR}" "${BUILD_DIR}")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^${NAME}/(${build_in_source}|build[^/]*|out)/" OR entry MATCHES "/\\.git(/|$)"
     OR entry MATCHES "(CMakeCache\\.txt|\\.o|\\.a|\\.deb)$")
    message(FATAL_ERROR "${tarball} holds build output or git metadata: ${entry}")
  endif()
endforeach()
list(LENGTH entries count)
message(STATUS "${tarball}: ${count} entries, no build output")
