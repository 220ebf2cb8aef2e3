# Copies the shipped settings files beside the program only where none exist yet,
# so a rebuild never overwrites what the user changed while trying the program.
foreach(name Sounds.ini Buttons.ini)
    if(NOT EXISTS "${DEST}/${name}")
        file(COPY "${SRC}/${name}" DESTINATION "${DEST}")
    endif()
endforeach()
