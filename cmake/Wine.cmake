# Runs the Windows cross build's programs under wine: CTest, test discovery and custom
# commands reach them through CMAKE_CROSSCOMPILING_EMULATOR. The prefix lives in this build
# tree, so a run never touches the user's own wine set-up, and wine's diagnostics are off so
# that a program's output is only its own.
find_program(WINE_PROGRAM wine REQUIRED)
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env
  WINEPREFIX=${WINE_PREFIX}
  WINEDEBUG=-all
  # No prompts to install wine's .NET and browser engines: nothing here uses them.
  WINEDLLOVERRIDES=mscoree,mshtml=
  ${WINE_PROGRAM})

# Making a prefix takes a while; it is done once, before CTest discovers the first test.
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake.in
               ${CMAKE_BINARY_DIR}/wine_prefix.cmake @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
  TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/wine_prefix.cmake)
