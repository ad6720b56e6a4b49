# Runs a Windows program under wine on a terminal: `script` gives wine a pseudo-terminal,
# on which wine makes a real console. Included by the console checks.
#
#   run_on_console(<command> <screen variable>)
# runs <command> (a shell command line: `script` hands it to the shell) and puts what the
# console showed into <screen variable>, without the cursor and erase sequences that wine's
# console draws between the characters (a blank is erase-then-step-right).
function(run_on_console command screen_variable)
  execute_process(COMMAND "${SCRIPT}" --quiet --return --command "${command}" /dev/null
                  INPUT_FILE /dev/null
                  OUTPUT_VARIABLE screen
                  RESULT_VARIABLE status
                  TIMEOUT 180)
  string(ASCII 27 escape)
  string(REPLACE "${escape}[?25l" "" screen "${screen}")
  string(REPLACE "${escape}[?25h" "" screen "${screen}")
  string(REPLACE "${escape}[K${escape}[1C" " " screen "${screen}")
  set(${screen_variable} "(status ${status})\n${screen}" PARENT_SCOPE)
endfunction()

# Fails the check unless `screen` shows each of the texts that follow.
function(expect_on_screen screen)
  foreach(expected IN LISTS ARGN)
    string(FIND "${screen}" "${expected}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the console does not show \"${expected}\" ${screen}")
    endif()
  endforeach()
endfunction()
