# Installs tarvenor.desktop with Exec naming the program in the installed program folder,
# quoted as the desktop-entry rules ask. Run by `cmake --install` after an install(CODE) step
# has set TARVENOR_DESKTOP_SOURCE and TARVENOR_INSTALL_DIR.
cmake_policy(VERSION 3.25)
set(program "${CMAKE_INSTALL_PREFIX}/${TARVENOR_INSTALL_DIR}/tarvenor")
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
# The string-value escape comes on top of the argument quoting: every backslash doubles.
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(TARVENOR_EXEC "\"${quoted}\"")

file(READ "${TARVENOR_DESKTOP_SOURCE}" entry)
string(REPLACE "@TARVENOR_EXEC@" "${TARVENOR_EXEC}" entry "${entry}")

set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
message(STATUS "Installing: ${destination}/tarvenor.desktop")
file(MAKE_DIRECTORY "${destination}")
file(WRITE "${destination}/tarvenor.desktop" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/tarvenor.desktop")
