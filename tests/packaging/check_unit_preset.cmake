# cmake -DUNIT=<installed kestimar.service> -DPRESET=<installed preset> -P check_unit_preset.cmake
# The preset installed beside the unit keeps it disabled where the preset
# policy is applied, as systemd does on a first boot: in a scratch root
# holding the unit and its preset, `systemctl --root preset` leaves
# kestimar.service disabled, while without the preset the same command
# enables it (systemd's default for a unit no preset names). systemctl
# --root works on that folder alone, never on the running system.
cmake_minimum_required(VERSION 3.25)
find_program(SYSTEMCTL systemctl REQUIRED)
find_program(MKTEMP mktemp REQUIRED)
set(ENV{SYSTEMD_COLORS} 0)

execute_process(COMMAND "${MKTEMP}" -d -t kestimar-preset.XXXXXX
                OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(COPY "${UNIT}" DESTINATION "${root}/lib/systemd/system")
file(COPY "${PRESET}" DESTINATION "${root}/lib/systemd/system-preset")
get_filename_component(preset_name "${PRESET}" NAME)

# Applies the presets in the scratch root and gives what systemctl then says
# of the unit.
function(state_after_preset result)
  execute_process(COMMAND "${SYSTEMCTL}" --root=${root} preset kestimar.service
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${root}")
    message(FATAL_ERROR "systemctl --root preset kestimar.service failed (${status}): ${errors}")
  endif()
  execute_process(COMMAND "${SYSTEMCTL}" --root=${root} is-enabled kestimar.service
                  OUTPUT_VARIABLE state OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${result} "${state}" PARENT_SCOPE)
endfunction()

state_after_preset(with_preset)
file(REMOVE "${root}/lib/systemd/system-preset/${preset_name}")
state_after_preset(without_preset)
file(REMOVE_RECURSE "${root}")

if(NOT with_preset STREQUAL "disabled")
  message(FATAL_ERROR "with ${preset_name}, the preset policy leaves kestimar.service ${with_preset}, not disabled")
endif()
if(NOT without_preset STREQUAL "enabled")
  message(FATAL_ERROR "without ${preset_name}, the preset policy leaves kestimar.service ${without_preset}: "
                      "this check would not show the preset at work")
endif()
message(STATUS "presets applied: kestimar.service disabled with ${preset_name}, enabled without it")
