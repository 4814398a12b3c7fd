# Debian's hardening flags, as dpkg-buildflags hands them to a package build:
# fortified string and memory functions, stack protection, position
# independent executables, and relocations read-only and bound at start-up
# (relro, bind-now). Debian's -g -O2 are left out, for the build type picks
# optimisation and debug information. Sanitized builds go without: fortified
# functions and the sanitizers' own checks get in each other's way.
# kestimar_debian_hardening(TARGET) gives them to an interface target, for the
# Linux targets to link.
option(KESTIMAR_DEBIAN_HARDENING "Build with the hardening flags dpkg-buildflags gives" ON)

function(kestimar_debian_hardening target)
  if(NOT KESTIMAR_DEBIAN_HARDENING OR KESTIMAR_SANITIZE)
    return()
  endif()
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(STATUS "Debian's hardening flags left out: dpkg-buildflags is not installed")
    return()
  endif()
  set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
  foreach(kind IN ITEMS CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    set(ENV{DEB_${kind}_MAINT_STRIP} "-g -O2")
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(${kind} UNIX_COMMAND "${flags}")
  endforeach()
  message(STATUS "Debian hardening flags: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}")
  # _FORTIFY_SOURCE works only on optimised code, and says so in every file
  # of a Debug build.
  target_compile_options(${target} INTERFACE "$<$<NOT:$<CONFIG:Debug>>:${CPPFLAGS}>"
                                             "$<$<COMPILE_LANGUAGE:C>:${CFLAGS}>"
                                             "$<$<COMPILE_LANGUAGE:CXX>:${CXXFLAGS}>")
  target_link_options(${target} INTERFACE ${LDFLAGS})
endfunction()
