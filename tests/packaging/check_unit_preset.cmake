# cmake -DUNIT=<installed kestimar.service> -DPRESET=<installed preset> -P check_unit_preset.cmake
# The preset installed beside the unit keeps it disabled where the preset
# policy is applied, as systemd does on a first boot: in a scratch root
# holding the unit and its preset, `systemctl --root preset` leaves
# kestimar.service disabled, while without the preset the same command
# enables it (systemd's default for a unit no preset names). systemctl
# --root works on that folder alone, never on the running system.
cmake_minimum_required(VERSION 3.25)
find_program(SYSTEMCTL systemctl REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cmake")
set(ENV{SYSTEMD_COLORS} 0)

scratch_folder(root)
file(COPY "${UNIT}" DESTINATION "${root}/lib/systemd/system")
file(COPY "${PRESET}" DESTINATION "${root}/lib/systemd/system-preset")
get_filename_component(preset_name "${PRESET}" NAME)

# Applies the presets in the scratch root and gives what systemctl then says
# of the unit.
function(state_after_preset result)
  execute_process(COMMAND "${SYSTEMCTL}" --root=${root} preset kestimar.service
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    check_failed("systemctl --root preset kestimar.service failed (${status}): ${errors}")
  endif()
  execute_process(COMMAND "${SYSTEMCTL}" --root=${root} is-enabled kestimar.service
                  OUTPUT_VARIABLE state OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${result} "${state}" PARENT_SCOPE)
endfunction()

state_after_preset(with_preset)
file(REMOVE "${root}/lib/systemd/system-preset/${preset_name}")
state_after_preset(without_preset)

if(NOT with_preset STREQUAL "disabled")
  check_failed("with ${preset_name}, the preset policy leaves kestimar.service ${with_preset}, not disabled")
endif()
if(NOT without_preset STREQUAL "enabled")
  check_failed("without ${preset_name}, the preset policy leaves kestimar.service ${without_preset}: "
               "this check would not show the preset at work")
endif()
check_passed("presets applied: kestimar.service disabled with ${preset_name}, enabled without it")
