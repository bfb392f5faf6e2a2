# Fails when an #include points up or across the layers:
#   platform/  includes no other layer of ours;
#   kernel/    includes only platform/ (never settings/, quarantine/, plugins/, shell/, ui/,
#              app/, tools/);
#   sigsource/ includes only kernel/ and platform/;
#   settings/  includes only platform/;
#   quarantine/ includes only platform/;
#   history/   includes only quarantine/ and platform/;
#   plugins/   includes kernel/ and platform/ (never settings/, quarantine/, shell/, ui/, app/,
#              tools/);
#   shell/     includes only platform/;
#   ui/        never includes plugins/ (it sees plug-ins through its own source interface),
#              app/ or tools/;
#   tools/     never includes ui/, shell/ or app/;
# and no file below ui/ (platform, kernel, settings, quarantine, history, plugins, shell) nor in tools/
# includes Qt.
# Run as: cmake -DSOURCE_DIR=<tree> -P layering_check.cmake
cmake_minimum_required(VERSION 3.25)
set(forbidden_platform "kernel/;sigsource/;settings/;quarantine/;history/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_kernel "sigsource/;settings/;quarantine/;history/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_sigsource "settings/;quarantine/;history/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_settings "kernel/;quarantine/;history/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_quarantine "kernel/;settings/;history/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_history "kernel/;settings/;plugins/;shell/;ui/;app/;tools/")
set(forbidden_plugins "settings/;quarantine/;history/;shell/;ui/;app/;tools/")
set(forbidden_shell "kernel/;settings/;quarantine/;history/;plugins/;ui/;app/;tools/")
set(forbidden_ui "plugins/;app/;tools/")
set(forbidden_tools "ui/;shell/;app/")
set(qt_free platform kernel sigsource settings quarantine history plugins shell tools)

set(violations "")
foreach(layer platform kernel sigsource settings quarantine history plugins shell ui tools)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" target "${line}")
      foreach(prefix IN LISTS forbidden_${layer})
        string(FIND "${target}" "${prefix}" at)
        if(at EQUAL 0)
          list(APPEND violations "${shown} includes ${target}")
        endif()
      endforeach()
      if(layer IN_LIST qt_free AND target MATCHES "^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|q[a-z]+\\.h)$")
        list(APPEND violations "${shown} includes Qt: ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " shown)
  message(FATAL_ERROR "Includes against the layering:\n  ${shown}")
endif()
message(STATUS "Every include points down the layers")
