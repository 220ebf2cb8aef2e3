# Runs at install time. The settings files are the user's once installed: an
# installation over an existing one leaves them alone.
set(SRC "${VEXAPHONE_DATA_DIR}")
set(DEST "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}")
include("${VEXAPHONE_STAGE_SCRIPT}")
