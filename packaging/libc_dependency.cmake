# Read by cpack (CPACK_PROJECT_CONFIG_FILE) for a 32-bit x86 package built on
# an x86-64 machine, whose dpkg-shlibdeps would find the 32-bit C library of
# the build machine (libc6-i386, an amd64 package) where an i386 system has
# libc6. The dependency comes from the programs themselves instead: they need
# the C library and its loader alone, both libc6's, at the newest glibc
# symbol version any of a package's programs asks for. The programs of each
# package, KESTIMAR_PROGRAMS_OF_PROGRAM (kestimar), KESTIMAR_PROGRAMS_OF_TOOLS
# (kestimar-tools) and KESTIMAR_PROGRAMS_OF_DOS (kestimar-dos; none where it
# holds KESTIMAR.COM alone), are set by the file that includes this one.
find_program(READELF readelf REQUIRED)

# The Depends field for the programs given.
function(libc_dependency programs result)
  set(newest_glibc 0)
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${READELF}" --dynamic --version-info --wide "${program}"
                    OUTPUT_VARIABLE info COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" libraries "${info}")
    foreach(library IN LISTS libraries)
      if(NOT library MATCHES "\\[(libc\\.so\\.6|ld-linux\\.so\\.2)\\]")
        message(FATAL_ERROR "${program} needs ${library}, which the i386 package does not depend on")
      endif()
    endforeach()
    string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needs "${info}")
    foreach(need IN LISTS needs)
      string(REPLACE "Name: GLIBC_" "" version "${need}")
      if(version VERSION_GREATER newest_glibc)
        set(newest_glibc "${version}")
      endif()
    endforeach()
  endforeach()
  if(newest_glibc VERSION_EQUAL 0)
    message(FATAL_ERROR "no glibc symbol version found in ${programs}")
  endif()
  set(${result} "libc6 (>= ${newest_glibc})" PARENT_SCOPE)
endfunction()

foreach(component IN ITEMS PROGRAM TOOLS DOS)
  if(KESTIMAR_PROGRAMS_OF_${component})
    libc_dependency("${KESTIMAR_PROGRAMS_OF_${component}}" CPACK_DEBIAN_${component}_PACKAGE_DEPENDS)
  endif()
endforeach()
