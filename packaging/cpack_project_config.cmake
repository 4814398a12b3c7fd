# Read by cpack (CPACK_PROJECT_CONFIG_FILE), through the file the build
# writes beside it, which sets:
#   KESTIMAR_SOURCE_DATE_FILE  the changelog's date, in seconds since 1970
#   KESTIMAR_CROSS_I386        ON for i386 packages built on another architecture
#   KESTIMAR_PROGRAMS_OF_<PROGRAM|TOOLS|DOS>  the programs of each package

# The date every file and archive of the packages carries, so that two
# package builds of the same tree give the same bytes: SOURCE_DATE_EPOCH
# where it is set (as Debian's reproducible builds set it), and otherwise
# the changelog's date. (cpack also owns every file by root, keeps the
# files' order and writes gzip headers without a name or a time.)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(READ "${KESTIMAR_SOURCE_DATE_FILE}" source_date)
  string(STRIP "${source_date}" source_date)
  set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
endif()

if(KESTIMAR_CROSS_I386)
  include("${CMAKE_CURRENT_LIST_DIR}/libc_dependency.cmake")
else()
  # The dependencies come from dpkg-shlibdeps, which cpack runs on what
  # file(1) calls an executable: both come with the packages below, which a
  # build without tests may lack.
  find_program(KESTIMAR_FILE_PROGRAM file)
  find_program(KESTIMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KESTIMAR_FILE_PROGRAM OR NOT KESTIMAR_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The packages' dependencies need file and dpkg-shlibdeps: apt-get install file dpkg-dev")
  endif()
endif()
