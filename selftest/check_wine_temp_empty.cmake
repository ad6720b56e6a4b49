# Runs after the whole Windows suite: ends the prefix's wine server, which was told to
# outlast the pauses between tests; then checks that nothing the suite's programs made in
# the prefix's temporary folders (isolated homes, the tests' own folders) outlived it.
#
# Input variables:
#   WINE_PREFIX  the prefix the suite ran in
#   WINESERVER   the command that runs the prefix's wine server program (a list)
execute_process(COMMAND ${WINESERVER} --kill INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
file(GLOB left LIST_DIRECTORIES true "${WINE_PREFIX}/drive_c/users/*/Temp/*"
     "${WINE_PREFIX}/drive_c/users/*/AppData/Local/Temp/*")
if(left)
  list(JOIN left "\n  " listing)
  message(FATAL_ERROR "left behind in the wine prefix's temporary folders:\n  ${listing}")
endif()
message(STATUS "the wine prefix's temporary folders are empty")
