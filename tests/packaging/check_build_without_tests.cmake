# cmake -DSOURCE_DIR=<source> -DOUT=<scratch build> -DGENERATOR=<generator>
#       -DCXX=<C++ compiler> -DC=<C compiler> -P check_build_without_tests.cmake
# What the README gives for building the programs alone: a build with
# -DBUILD_TESTING=OFF configures and builds everything it builds by default
# as if GoogleTest and Google Benchmark were not installed (any
# find_package of them fails), and kestimar-sim runs.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${OUT}" -G "${GENERATOR}"
                        "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_C_COMPILER=${C}"
                        -DBUILD_TESTING=OFF
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with -DBUILD_TESTING=OFF failed:\n${output}")
endif()
# Two jobs: this runs beside the rest of the test suite.
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${OUT}" -j 2
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building with -DBUILD_TESTING=OFF failed:\n${output}")
endif()
execute_process(COMMAND "${OUT}/bin/kestimar-sim" --date 07-04-87 --time 09:05:03
                OUTPUT_VARIABLE report RESULT_VARIABLE result)
# (execute_process hands the report over with its CR LF made LF.)
if(NOT result EQUAL 0 OR NOT report MATCHES "\nCurrent date is 7-4-1987\nCurrent time is 9:05:03\n$")
  message(FATAL_ERROR "the kestimar-sim built without tests does not run: ${result} ${report}")
endif()
message(STATUS "built without GoogleTest and Google Benchmark, kestimar-sim runs")
