# Puts the shipped settings files into DEST only where none exist yet, so
# neither a rebuild nor an installation over an earlier one overwrites what
# the user changed. Run as a script (cmake -DSRC=... -DDEST=... -P) while
# building, and included with SRC and DEST set while installing.
foreach(name Sounds.ini Buttons.ini)
    if(EXISTS "${DEST}/${name}")
        message(STATUS "Keeping: ${DEST}/${name}")
    else()
        file(INSTALL "${SRC}/${name}" DESTINATION "${DEST}")
    endif()
endforeach()
