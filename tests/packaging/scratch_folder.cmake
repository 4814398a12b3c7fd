# Included by the packaging checks (cmake -P scripts): a private folder for
# what a check writes, removed however the check ends.
#   scratch_folder(<variable> [<parent>]): makes it (mktemp -d, mode 0700),
#     under <parent> or else TMPDIR or /tmp, and names it in <variable>.
#   check_failed(<text>): removes the folder, then fails with the text.
#   check_passed(<text>): removes the folder, then reports the text.
find_program(MKTEMP mktemp REQUIRED)

macro(scratch_folder variable)
  set(parent "${ARGN}")
  if(parent STREQUAL "")
    set(parent "$ENV{TMPDIR}")
  endif()
  if(parent STREQUAL "")
    set(parent /tmp)
  endif()
  execute_process(COMMAND "${MKTEMP}" -d "${parent}/kestimar-check.XXXXXXXX"
                  OUTPUT_VARIABLE ${variable} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(KESTIMAR_SCRATCH_FOLDER "${${variable}}")
endmacro()

function(check_failed text)
  if(KESTIMAR_SCRATCH_FOLDER)
    file(REMOVE_RECURSE "${KESTIMAR_SCRATCH_FOLDER}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

function(check_passed text)
  if(KESTIMAR_SCRATCH_FOLDER)
    file(REMOVE_RECURSE "${KESTIMAR_SCRATCH_FOLDER}")
  endif()
  message(STATUS "${text}")
endfunction()
