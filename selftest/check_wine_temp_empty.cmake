# Runs after the whole Windows suite: nothing that the suite's programs made in the wine
# prefix's temporary folders (isolated homes, the tests' own folders) may outlive it.
#
# Input variables:
#   WINE_PREFIX  the prefix the suite ran in
file(GLOB left LIST_DIRECTORIES true "${WINE_PREFIX}/drive_c/users/*/Temp/*"
     "${WINE_PREFIX}/drive_c/users/*/AppData/Local/Temp/*")
if(left)
  list(JOIN left "\n  " listing)
  message(FATAL_ERROR "left behind in the wine prefix's temporary folders:\n  ${listing}")
endif()
message(STATUS "the wine prefix's temporary folders are empty")
