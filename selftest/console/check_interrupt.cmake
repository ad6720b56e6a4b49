# Presses Ctrl-C during a run of the Windows test program under wine on a terminal
# (`script` gives wine a pseudo-terminal, on which it makes a real console). The program
# must end as Ctrl-C ends a program (STATUS_CONTROL_C_EXIT), with its home removed and its
# listener ended.
#
# Input variables:
#   SCRIPT    the util-linux `script` program
#   EMULATOR  the command that runs a Windows program (a list)
#   DRIVER    the interrupt driver
#   PROGRAM   the Windows test program
#   WORK      a folder for the run's temporary files and the stand-in's records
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
execute_process(COMMAND "${SCRIPT}" --quiet --return --command "${command}" /dev/null
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE screen
                RESULT_VARIABLE status
                TIMEOUT 180)
# Wine's console draws text with cursor and erase sequences between the characters.
string(ASCII 27 escape)
string(REPLACE "${escape}[?25l" "" screen "${screen}")
string(REPLACE "${escape}[?25h" "" screen "${screen}")
string(REPLACE "${escape}[K${escape}[1C" " " screen "${screen}")
file(REMOVE_RECURSE "${WORK}")
foreach(expected "exit code c000013a" "home left: no" "listener running: no")
  string(FIND "${screen}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the driver does not show \"${expected}\" (status ${status}):\n${screen}")
  endif()
endforeach()
message(STATUS "Ctrl-C ended the listener, removed the home and ended the program as Ctrl-C does")
