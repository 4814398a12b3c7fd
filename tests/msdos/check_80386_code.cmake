# Disassembles the code of .COM images (their ELF files) as 16-bit code and
# fails on any instruction of a processor after the 80386: these opcodes,
# x87 and MMX/SSE instructions, and the long NOPs. kestimar-com refuses them
# as they run; this finds them on paths no test runs. It also fails on any
# use of FS or GS: DOS promises nothing about them across a call.
# Usage: cmake -DOBJDUMP=... -DIMAGES=a.elf;b.elf [-DMINIMUM=N] -P check_80386_code.cmake
if(NOT DEFINED MINIMUM)
  set(MINIMUM 100) # fewer, and the listing is not what this check reads
endif()
set(later "bswap|cmpxchg[a-z0-9]*|xadd[a-z]*|cpuid|rdtscp?|rdpmc|rdmsr|wrmsr|cmov[a-z]+|ud2|invd|wbinvd|invlpg|nop[wl]|popcnt[a-z]*|lzcnt[a-z]*|tzcnt[a-z]*|sysenter|sysexit|syscall|sysret|f[a-z0-9]+|[a-z]*xmm|[a-z]*mm[0-7]")
foreach(image IN LISTS IMAGES)
  execute_process(COMMAND ${OBJDUMP} -d -m i8086 --no-show-raw-insn ${image}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${image}")
  endif()
  string(REGEX MATCHALL "\n +[0-9a-f]+:\t[^\n]*" instructions "${listing}")
  list(LENGTH instructions count)
  if(count LESS MINIMUM)
    message(FATAL_ERROR "${image}: only ${count} instructions found; the listing is not what this check reads")
  endif()
  foreach(line IN LISTS instructions)
    if(line MATCHES "\t(${later})( |$)" OR line MATCHES "%(xmm|mm)[0-9]")
      string(STRIP "${line}" line)
      message(FATAL_ERROR "${image} holds an instruction the 80386 does not have: ${line}")
    endif()
    if(line MATCHES "%[fg]s")
      string(STRIP "${line}" line)
      message(FATAL_ERROR "${image} uses FS or GS, which DOS may change: ${line}")
    endif()
  endforeach()
  message(STATUS "${image}: ${count} instructions, all the 80386's")
endforeach()
