# For the Windows build: every DLL and plugin the program and the tests load,
# copied beside them, so they run (under Wine here, or on Windows from the
# zip) with nothing else on their path.
get_filename_component(qt_prefix ${Qt6_DIR}/../../.. ABSOLUTE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
file(COPY ${qt_prefix}/bin/Qt6Core.dll ${qt_prefix}/bin/Qt6Gui.dll ${qt_prefix}/bin/Qt6Widgets.dll
          ${libstdcxx} ${libgcc} ${winpthread}
     DESTINATION ${VEXAPHONE_PROGRAM_DIR})
file(COPY ${qt_prefix}/plugins/platforms/qwindows.dll DESTINATION ${VEXAPHONE_PROGRAM_DIR}/platforms)
# The native look, whatever this Qt names it: qwindowsvistastyle.dll in Qt 6.4,
# qmodernwindowsstyle.dll (Vista's and Windows 11's) in Qt 6.8.
file(GLOB styles ${qt_prefix}/plugins/styles/*.dll)
if(NOT styles)
    message(FATAL_ERROR "Qt for Windows at ${qt_prefix} has no style plugin")
endif()
file(COPY ${styles} DESTINATION ${VEXAPHONE_PROGRAM_DIR}/styles)
if(VEXAPHONE_TESTS)
    file(COPY ${qt_prefix}/bin/Qt6Test.dll DESTINATION ${VEXAPHONE_PROGRAM_DIR})
    file(COPY ${qt_prefix}/plugins/platforms/qoffscreen.dll DESTINATION ${VEXAPHONE_PROGRAM_DIR}/platforms)
endif()
