# Runs the Windows cross build's programs under wine: CTest, test discovery and custom
# commands reach them through CMAKE_CROSSCOMPILING_EMULATOR. The prefix lives in this build
# tree, so a run never touches the user's own wine set-up, and wine's diagnostics are off so
# that a program's output is only its own.
find_program(WINE_PROGRAM wine REQUIRED)
find_program(WINESERVER_PROGRAM wineserver REQUIRED)
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(_wine_environment
  WINEPREFIX=${WINE_PREFIX}
  WINEDEBUG=-all
  # No prompts to install wine's .NET and browser engines: nothing here uses them.
  WINEDLLOVERRIDES=mscoree,mshtml=)
# Through cmake/wine-run, which tries a test program's run or its listing of its tests again
# when wine could not start it at all (listings noted in WINE_LIST_RETRY_LOG, which test.sh
# counts beside the test log).
set(WINE_LIST_RETRY_LOG ${CMAKE_BINARY_DIR}/wine-list-retries.log)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${_wine_environment}
    ${PROJECT_SOURCE_DIR}/cmake/wine-run ${WINE_PROGRAM} ${WINE_LIST_RETRY_LOG})
# Runs the prefix's wine server program with the arguments that follow.
set(WINESERVER_COMMAND ${CMAKE_COMMAND} -E env ${_wine_environment} ${WINESERVER_PROGRAM})

# Before CTest lists or runs the first test: make the prefix, and start its server and
# system processes, detached from every test's output (see the script).
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake.in
               ${CMAKE_BINARY_DIR}/wine_prefix.cmake @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
  TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/wine_prefix.cmake)
