# Included by the unit checks (cmake -P scripts).
#   expand_call_filter(<variable> <entry>...): the system calls that the
#     SystemCallFilter= entries allow, in <variable>: a plain name stands for
#     itself, a @group for its calls and the groups it names, as systemd
#     expands them.
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)

function(expand_call_filter variable)
  set(groups ${ARGN})
  set(allowed "")
  set(expanded "")
  while(groups)
    list(POP_FRONT groups group)
    if(group IN_LIST expanded)
      continue()
    endif()
    list(APPEND expanded "${group}")
    if(NOT group MATCHES "^@")
      list(APPEND allowed "${group}")
      continue()
    endif()
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" syscall-filter --no-pager "${group}"
                    OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" lines "${listing}")
    list(POP_FRONT lines) # the group's own name
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line MATCHES "^@")
        list(APPEND groups "${line}")
      elseif(line MATCHES "^[a-z0-9_]+$")
        list(APPEND allowed "${line}")
      endif()
    endforeach()
  endwhile()
  set(${variable} "${allowed}" PARENT_SCOPE)
endfunction()
