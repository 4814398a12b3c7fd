# cmake -DUNIT=<installed kestimar.service> -DPROGRAM=<the kestimar it starts> -P check_unit_meaning.cmake
# What the unit's directives mean for the run, beyond what systemd-analyze
# verify and security see (each fault below passes both):
# - it runs before the time services and the targets that want the time
#   set, never after them, it pulls in time-set.target (which only a unit
#   that sets the clock does), and enabling it makes it start before the
#   target that wants it;
# - the process keeps the two capabilities a run needs: CAP_SYS_RAWIO for the
#   ports and CAP_SYS_TIME for the clock (in the bounding set, and nothing
#   that takes them away: a user namespace, devices or clock protection, a
#   user other than root), and on a system without either (a container)
#   the unit is skipped rather than failed;
# - one run a boot: a oneshot service that stays active after it;
# - the call filter is an allow-list that lets none of the calls a clock
#   setter never makes (mounting, loading modules, rebooting...);
# - its system call architectures include the program's own: a 32-bit x86
#   kestimar runs on a 64-bit kernel only with x86 allowed.
cmake_minimum_required(VERSION 3.25)
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)

# The unit's settings, "Section.Key" -> its values, a list; an empty
# assignment resets it, as systemd reads it.
file(STRINGS "${UNIT}" lines)
set(section "")
set(keys "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[([A-Za-z]+)\\]$")
    set(section "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([A-Za-z]+)=(.*)$")
    set(key "${section}.${CMAKE_MATCH_1}")
    separate_arguments(values UNIX_COMMAND "${CMAKE_MATCH_2}")
    if(values STREQUAL "")
      set("${key}" "")
    else()
      list(APPEND "${key}" ${values})
    endif()
    list(APPEND keys "${key}")
  endif()
endforeach()
set(faults "")

# Ordering.
set(time_units time-set.target time-sync.target systemd-timesyncd.service chrony.service ntp.service)
foreach(unit IN LISTS time_units)
  if(NOT unit IN_LIST Unit.Before)
    string(APPEND faults "it is not ordered before ${unit}\n")
  endif()
  if(unit IN_LIST Unit.After)
    string(APPEND faults "it is ordered after ${unit}, and would set the clock over it\n")
  endif()
endforeach()
if(NOT "time-set.target" IN_LIST Unit.Wants)
  string(APPEND faults "it does not want time-set.target: a passive target, which only the units "
                       "that set the clock pull in, so the units after it do not wait for the card\n")
endif()
if(NOT Install.WantedBy)
  string(APPEND faults "enabling it makes no target want it\n")
endif()
foreach(target IN LISTS Install.WantedBy)
  if(NOT target IN_LIST Unit.Before)
    string(APPEND faults "enabled, it is wanted by ${target}, which it is not ordered before: it runs late\n")
  endif()
endforeach()

# Capabilities.
foreach(capability IN ITEMS CAP_SYS_RAWIO CAP_SYS_TIME)
  if(NOT capability IN_LIST Service.CapabilityBoundingSet)
    string(APPEND faults "${capability} is not in the bounding set: the run cannot have it\n")
  endif()
endforeach()
foreach(capability IN ITEMS CAP_SYS_RAWIO CAP_SYS_TIME)
  if(NOT capability IN_LIST Unit.ConditionCapability)
    string(APPEND faults "no ConditionCapability=${capability}: where the system lacks it (a container) "
                         "the unit fails at boot instead of being skipped\n")
  endif()
endforeach()
foreach(value IN LISTS Service.CapabilityBoundingSet)
  if(value MATCHES "^~")
    string(APPEND faults "the bounding set is a deny-list (${value})\n")
  endif()
endforeach()
foreach(taker IN ITEMS PrivateUsers PrivateDevices ProtectClock DynamicUser)
  if(DEFINED Service.${taker} AND "${Service.${taker}}" MATCHES "^(yes|true|on|1)$")
    string(APPEND faults "${taker}=yes takes away a capability or the clock calls the run needs\n")
  endif()
endforeach()
if(DEFINED Service.User AND NOT "${Service.User}" MATCHES "^(|root|0)$")
  string(APPEND faults "User=${Service.User}: the run needs root's capabilities\n")
endif()

# One run a boot.
if(NOT Service.Type STREQUAL "oneshot" OR NOT "${Service.RemainAfterExit}" MATCHES "^(yes|true|on|1)$")
  string(APPEND faults "not a oneshot that stays active (Type=${Service.Type}, RemainAfterExit=${Service.RemainAfterExit}): "
                       "a later transaction would run it again\n")
endif()

# The call filter: allow-lists only, and the calls they allow, expanded as
# systemd expands the groups.
set(groups "")
foreach(value IN LISTS Service.SystemCallFilter)
  if(value MATCHES "^~")
    string(APPEND faults "the call filter denies (${value}) and so allows all it does not name\n")
  else()
    list(APPEND groups "${value}")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/call_filter.cmake)
expand_call_filter(allowed ${groups})
if(NOT allowed)
  string(APPEND faults "the call filter allows nothing, or there is none\n")
endif()
foreach(call IN ITEMS mount umount2 pivot_root chroot swapon reboot kexec_load init_module finit_module
                      delete_module acct quotactl sethostname setdomainname)
  if(call IN_LIST allowed)
    string(APPEND faults "the call filter allows ${call}, which setting the clock from the card never needs\n")
  endif()
endforeach()

# The system call architectures the program's own calls need.
file(READ "${PROGRAM}" header LIMIT 20 HEX)
string(SUBSTRING "${header}" 8 2 elf_class)
string(SUBSTRING "${header}" 36 4 elf_machine)
set(wanted "")
if(elf_class STREQUAL "01" AND elf_machine STREQUAL "0300")
  set(wanted x86) # i386: on a 64-bit x86 kernel, native is x86-64
elseif(elf_class STREQUAL "02" AND elf_machine STREQUAL "3e00")
  set(wanted native x86-64)
else()
  string(APPEND faults "${PROGRAM} is neither a 32-bit nor a 64-bit x86 program (${elf_class} ${elf_machine})\n")
endif()
if(DEFINED Service.SystemCallArchitectures AND wanted)
  set(found OFF)
  foreach(architecture IN LISTS wanted)
    if(architecture IN_LIST Service.SystemCallArchitectures)
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    string(APPEND faults "SystemCallArchitectures=${Service.SystemCallArchitectures} kills ${PROGRAM}: "
                         "it makes ${wanted} calls\n")
  endif()
endif()

if(faults)
  message(FATAL_ERROR "${UNIT}:\n${faults}")
endif()
list(LENGTH allowed count)
message(STATUS "${UNIT}: before the time services and wanting time-set.target, both capabilities "
               "(and skipped without them), one run a boot, "
               "${count} calls allowed and none of the forbidden, ${wanted} calls allowed")
