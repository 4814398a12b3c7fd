# cmake -DSOURCE_DIR=<source> -P check_readme_commands.cmake
# The README's two commands are what CI and the test suite run: .ci/run
# runs the test command line for line as the README gives it, and the main
# job is the build without tests of kestimar-sim alone, then kestimar-sim,
# which packaging.main_job_without_test_packages runs as a user without the
# test packages would.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCE_DIR}/README.md" test_commands REGEX "^cmake -S \\. -B build -DBUILD_TESTING=ON ")
file(STRINGS "${SOURCE_DIR}/README.md" main_jobs REGEX "^cmake -S \\. -B build -DBUILD_TESTING=OFF ")
list(LENGTH test_commands test_count)
list(LENGTH main_jobs main_count)
if(NOT test_count EQUAL 1 OR NOT main_count EQUAL 1)
  message(FATAL_ERROR "the README gives ${test_count} test commands and ${main_count} main jobs, not one of each")
endif()
file(STRINGS "${SOURCE_DIR}/.ci/run" ci_lines)
if(NOT test_commands IN_LIST ci_lines)
  message(FATAL_ERROR ".ci/run does not run the README's test command:\n${test_commands}")
endif()
set(main_job "cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build -j \"$(nproc)\" --target kestimar-sim && build/bin/kestimar-sim")
if(NOT main_jobs STREQUAL main_job)
  message(FATAL_ERROR "the README's main job is\n${main_jobs}\nnot the one the test suite runs:\n${main_job}")
endif()
message(STATUS "the README's test command is .ci/run's, its main job the one tested")
