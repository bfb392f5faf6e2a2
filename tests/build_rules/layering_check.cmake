# The layering rule: what each room (folder) of the tree may include. It denies by default: a
# folder that holds sources and has no row here fails the check, so a new folder may include
# nothing until it is given a row. Run as: cmake -DSOURCE_DIR=<tree> -P layering_check.cmake
# (CTest: Layering.EveryRoomIncludesOnlyWhatItsRowAllows).
#
# One row a room:  <room>  <what it may include...>
#   <room>           a folder of the tree; "<folder>/**" is the folder with every folder below it.
#   what it may      other rooms (a file of the room may always include the room's own headers),
#   include          or single headers ("kernel/hex_digits.h") where one include is allowed
#                    while the rest of its room is not; "*" any room of ours; "-" none.
#   qt               the room may include Qt; no other room may.
#   os               the room may include operating-system headers (<unistd.h>, <sys/...>,
#                    <fcntl.h>, <dlfcn.h>, <filesystem>, <signal.h>, ...): only platform/ talks
#                    to Linux; tests, fuzz targets, benchmarks and plug-ins (which are programs
#                    of their own, built against include/ alone) are the exceptions.
# Arrows point down: the programs, then the window and the libraries above the kernel, then the
# kernel's scan core, then its rooms, then platform/, codec/ and storage/ at the bottom. codec/
# (pure functions over bytes) is open to every room of the product; storage/ to the stores.
# Qt in tests: the window's tests, the hostile window scans, and the shared helpers they use.
set(rooms [=[
platform                  codec                                                os
codec                     -
storage                   -
kernel/decoders           codec
kernel/executables        codec
kernel/match              kernel/executables codec platform
kernel/containers         kernel/decoders kernel/match codec platform
kernel                    kernel/match kernel/containers kernel/executables codec platform
sigsource                 kernel/match codec platform
settings                  codec platform
quarantine                storage codec platform
history                   storage codec platform
plugins                   include kernel kernel/match codec platform
shell                     codec platform
daemon                    -
ui                        history kernel kernel/match quarantine settings shell codec platform qt
ui/forms                  ui settings                                                  qt
app                       ui/forms ui plugins history kernel settings platform         qt
include/**                -
tools/tarvenor_scan       plugins history quarantine settings kernel kernel/match codec platform
tools/trav_sigtool        sigsource settings kernel/match codec platform
tools/tarvenor_quarantine quarantine settings kernel codec platform
tools/tarvenord           daemon settings kernel kernel/containers codec platform
data/**                   include                                                      os
fuzz/**                   *                                                            qt os
bench/**                  *                                                            qt os
tests/**                  *                                                            os
tests/ui                  *                                                            qt os
tests/hostile             *                                                            qt os
tests/support             *                                                            qt os
]=])
cmake_minimum_required(VERSION 3.25)

set(os_header_pattern
  "^(unistd\\.h|fcntl\\.h|dlfcn\\.h|filesystem|signal\\.h|csignal|poll\\.h|dirent\\.h|termios\\.h|pthread\\.h|spawn\\.h|pwd\\.h|grp\\.h|mntent\\.h|utime\\.h|syslog\\.h|netdb\\.h|ifaddrs\\.h|malloc\\.h|link\\.h|libgen\\.h|fnmatch\\.h|glob\\.h|ftw\\.h|wordexp\\.h|(sys|netinet|arpa|linux|asm|systemd)/.*)$")
set(qt_header_pattern "^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|q[a-z]+\\.h)$")

# Reads the table into the list rows and, for each row, room_<id>_allows, room_<id>_qt and
# room_<id>_os (<id>: the row made a C identifier).
set(rows "")
string(REPLACE "\n" ";" lines "${rooms}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(POP_FRONT fields room)
  list(APPEND rows "${room}")
  string(MAKE_C_IDENTIFIER "${room}" id)
  set(room_${id}_allows "")
  set(room_${id}_qt FALSE)
  set(room_${id}_os FALSE)
  foreach(field IN LISTS fields)
    if(field STREQUAL "qt")
      set(room_${id}_qt TRUE)
    elseif(field STREQUAL "os")
      set(room_${id}_os TRUE)
    elseif(NOT field STREQUAL "-")
      list(APPEND room_${id}_allows "${field}")
    endif()
  endforeach()
endforeach()

# The row that governs folder (a path relative to the tree): its own row, or the nearest
# "<folder>/**" row above it; empty when there is none.
function(row_of folder out)
  if(folder IN_LIST rows)
    set(${out} "${folder}" PARENT_SCOPE)
    return()
  endif()
  set(at "${folder}")
  while(NOT at STREQUAL "")
    if("${at}/**" IN_LIST rows)
      set(${out} "${at}/**" PARENT_SCOPE)
      return()
    endif()
    string(FIND "${at}" "/" slash REVERSE)
    if(slash LESS 0)
      break()
    endif()
    string(SUBSTRING "${at}" 0 ${slash} at)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The tree's sources, the build folders and hidden folders left out.
set(sources "")
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS top_entries)
  if(entry MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*.h"
       "${SOURCE_DIR}/${entry}/*.hpp" "${SOURCE_DIR}/${entry}/*.c" "${SOURCE_DIR}/${entry}/*.cc"
       "${SOURCE_DIR}/${entry}/*.cpp")
  list(APPEND sources ${found})
endforeach()
file(GLOB top_sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.c"
     "${SOURCE_DIR}/*.cpp")
list(APPEND sources ${top_sources})

set(violations "")
set(unlisted "")
foreach(source IN LISTS sources)
  get_filename_component(folder "${source}" DIRECTORY)
  row_of("${folder}" row)
  if(row STREQUAL "")
    list(APPEND unlisted "${folder}/")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${row}" id)
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*" "\\1;\\2" parsed
           "${line}")
    list(GET parsed 0 bracket)
    list(GET parsed 1 target)
    # Which file of ours the include names: beside the includer, from the tree's root, or from
    # include/ (the plug-in author's headers). Anything else is a system or library header, or a
    # file the build generates.
    set(included "")
    if(bracket STREQUAL "\"" AND EXISTS "${SOURCE_DIR}/${folder}/${target}"
       AND NOT folder STREQUAL "")
      file(RELATIVE_PATH included "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/${target}")
    elseif(target MATCHES "/" AND EXISTS "${SOURCE_DIR}/${target}")
      set(included "${target}")
    elseif(EXISTS "${SOURCE_DIR}/include/${target}")
      set(included "include/${target}")
    endif()
    if(NOT included STREQUAL "")
      get_filename_component(included_folder "${included}" DIRECTORY)
      row_of("${included_folder}" included_row)
      string(REGEX REPLACE "/\\*\\*$" "" included_room "${included_row}")
      if(included_row STREQUAL row OR "*" IN_LIST room_${id}_allows
         OR included_room IN_LIST room_${id}_allows OR included IN_LIST room_${id}_allows)
        continue()
      endif()
      if(included_row STREQUAL "")
        list(APPEND violations "${source} includes ${target}, in a folder with no row")
      else()
        list(APPEND violations "${source} includes ${target} (${included_room}/)")
      endif()
    elseif(target MATCHES "${qt_header_pattern}")
      if(NOT room_${id}_qt)
        list(APPEND violations "${source} includes Qt: ${target}")
      endif()
    elseif(target MATCHES "${os_header_pattern}")
      if(NOT room_${id}_os)
        list(APPEND violations "${source} includes an operating-system header: ${target}")
      endif()
    endif()
  endforeach()
endforeach()

if(unlisted)
  list(REMOVE_DUPLICATES unlisted)
  list(JOIN unlisted "\n  " shown)
  message(SEND_ERROR "Folders with sources but no row in the layering table "
                     "(tests/build_rules/layering_check.cmake):\n  ${shown}")
endif()
if(violations)
  list(JOIN violations "\n  " shown)
  message(SEND_ERROR "Includes the layering table does not allow:\n  ${shown}")
endif()
if(unlisted OR violations)
  message(FATAL_ERROR "The layering check failed")
endif()
message(STATUS "Every include is one its room's row allows")
