# Runs at install time. The launcher names the program by its installed path,
# so only an installation writes one: the portable archive, which can be
# unpacked anywhere, has none (the README says how to add one).
file(READ "${VEXAPHONE_DESKTOP_TEMPLATE}" desktop)
string(REPLACE "@PROGRAM@" "${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}/vexaphone"
       desktop "${desktop}")
string(REPLACE "@VERSION@" "${VEXAPHONE_VERSION}" desktop "${desktop}")
set(launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/vexaphone.desktop")
file(WRITE "${launcher}" "${desktop}")
message(STATUS "Installing: ${launcher}")
