# Runs at install time. The settings files are the user's once installed: an
# installation over an existing one leaves them alone.
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}")
foreach(name Sounds.ini Buttons.ini)
    if(EXISTS "${dest}/${name}")
        message(STATUS "Keeping: ${dest}/${name}")
    else()
        file(INSTALL "${VEXAPHONE_DATA_DIR}/${name}" DESTINATION "${dest}")
    endif()
endforeach()

# The launcher names the program by its installed path.
file(READ "${VEXAPHONE_DESKTOP_TEMPLATE}" desktop)
string(REPLACE "@PROGRAM@" "${CMAKE_INSTALL_PREFIX}/${VEXAPHONE_INSTALL_PROGRAM_DIR}/vexaphone"
       desktop "${desktop}")
set(launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/vexaphone.desktop")
file(WRITE "${launcher}" "${desktop}")
message(STATUS "Installing: ${launcher}")
