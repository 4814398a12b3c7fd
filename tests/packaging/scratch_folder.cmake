# Included by the packaging checks (cmake -P scripts): a private folder for
# what a check writes, removed when the check ends through check_failed or
# check_passed (a command that fails on its own, COMMAND_ERROR_IS_FATAL,
# leaves it, to be looked at).
#   scratch_folder(<variable>): makes it (mktemp -d, mode 0700) under TMPDIR
#     or else /tmp, and names it in <variable>.
#   check_failed(<text>): removes the folder, then fails with the text.
#   check_passed(<text>): removes the folder, then reports the text.
find_program(MKTEMP mktemp REQUIRED)

macro(scratch_folder variable)
  execute_process(COMMAND "${MKTEMP}" -d -t kestimar-check.XXXXXXXX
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
