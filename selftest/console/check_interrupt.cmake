# Presses Ctrl-C during a run of the Windows test program under wine on a terminal. The
# program must end as Ctrl-C ends a program (STATUS_CONTROL_C_EXIT), with its home removed
# and its listener ended.
#
# Input variables:
#   SCRIPT    the util-linux `script` program
#   EMULATOR  the command that runs a Windows program (a list)
#   DRIVER    the interrupt driver
#   PROGRAM   the Windows test program
#   WORK      a folder for the run's temporary files and the stand-in's records
include(${CMAKE_CURRENT_LIST_DIR}/run_on_console.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/records")
string(REPLACE "/" "\\" windows_driver "Z:${DRIVER}")
string(REPLACE "/" "\\" windows_program "Z:${PROGRAM}")
string(REPLACE "/" "\\" windows_tmp "Z:${WORK}/tmp")
string(REPLACE "/" "\\" windows_records "Z:${WORK}/records")
# `script` hands the command to the shell: the Windows paths go in single quotes, so their
# backslashes stay as they are.
string(REPLACE ";" " " command
       "${EMULATOR} '${windows_driver}' '${windows_program}' '${windows_tmp}' '${windows_records}'")
run_on_console("${command}" screen)
file(REMOVE_RECURSE "${WORK}")
expect_on_screen("${screen}" "exit code c000013a" "home left: no" "listener running: no")
message(STATUS "Ctrl-C ended the listener, removed the home and ended the program as Ctrl-C does")
