# Included by `cmake --install` (and so by cpack). What depends on where the
# build is installed (the unit's ExecStart=, the unit's path in kestimar(8))
# is known only then, so these files are configured there and written
# straight into their destination, never into the build tree, which an
# install by root or by another user must leave as it found it.

# kestimar_install_configured(SOURCE <template> DIRECTORY <dir> [GZIP <gzip>])
# Configures <template> (@VAR@ only) into <dir> (absolute, the prefix in it;
# DESTDIR goes in front here), under the template's name less a ".in".
# With GZIP, compresses it as Debian ships man pages. The file is recorded
# in the install manifest as file(INSTALL) would record it.
function(kestimar_install_configured)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "SOURCE;DIRECTORY;GZIP" "")
  get_filename_component(name "${ARG_SOURCE}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(installed "${ARG_DIRECTORY}/${name}")
  file(READ "${ARG_SOURCE}" template)
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${ARG_DIRECTORY}")
  file(CONFIGURE OUTPUT "$ENV{DESTDIR}${installed}" CONTENT "${template}" @ONLY)
  if(ARG_GZIP)
    execute_process(COMMAND "${ARG_GZIP}" -9 -n -f "$ENV{DESTDIR}${installed}" COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND installed ".gz")
  endif()
  file(CHMOD "$ENV{DESTDIR}${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: $ENV{DESTDIR}${installed}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${installed}" PARENT_SCOPE)
endfunction()

# Where the unit goes: under the system's prefix /usr (the .deb, or an
# install there by hand), where the system keeps its units; under any other
# prefix, in its lib/systemd/system (/usr/local/lib/systemd/system is one
# systemd reads too), so that an install to a prefix stays inside it.
function(kestimar_unit_directory system_unit_directory result)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${result} "${system_unit_directory}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" PARENT_SCOPE)
  endif()
endfunction()
