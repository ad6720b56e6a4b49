# Runs the Windows test program under wine on a terminal: `script` gives it a pseudo-
# terminal, on which wine makes a real console with its default code page. The stand-in's
# send-fail-badutf8 fault puts two U+FFFD into the failure message; the report must show
# them as such, not as the bytes of their UTF-8 read in the console's code page. Once the
# program has ended, the console must be back on the code page it had: the tests' child,
# run after it on the same console, tells.
#
# Input variables:
#   SCRIPT    the util-linux `script` program
#   EMULATOR  the command that runs a Windows program (a list)
#   PROGRAM   the Windows test program
#   CHILD     the tests' child program
include(${CMAKE_CURRENT_LIST_DIR}/run_on_console.cmake)
string(REPLACE "/" "\\" windows_program "Z:${PROGRAM}")
string(REPLACE "/" "\\" windows_child "Z:${CHILD}")
string(REPLACE ";" " " command "${EMULATOR} cmd /c \"${windows_program} & ${windows_child} code-page\"")
run_on_console("${command}" screen)
expect_on_screen("${screen}"
  "send must exit 0; stderr: bad �� end"
  ". 0 passed; 1 failed; 0 ignored;"
  "output code page 437")
message(STATUS "the report shows UTF-8 on the console, which gets its code page back")
