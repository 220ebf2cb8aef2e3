# Runs at install time. The settings files are the user's once installed: an
# installation over an existing one leaves them alone.
set(SRC "${VEXAPHONE_DATA_DIR}")
set(DEST "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}")
include("${VEXAPHONE_STAGE_SCRIPT}")

# The launcher names the program by its installed path.
file(READ "${VEXAPHONE_DESKTOP_TEMPLATE}" desktop)
string(REPLACE "@PROGRAM@" "${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}/vexaphone"
       desktop "${desktop}")
string(REPLACE "@VERSION@" "${VEXAPHONE_VERSION}" desktop "${desktop}")
set(launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/vexaphone.desktop")
file(WRITE "${launcher}" "${desktop}")
message(STATUS "Installing: ${launcher}")
