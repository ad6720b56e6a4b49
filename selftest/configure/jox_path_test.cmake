# Configures the project with JOX_PATHs that cannot name a product, and with one that can,
# and checks that each bad one stops the configure with a message that names it. Run as
#   cmake -DSOURCE=<project> -DWORK=<empty folder> -DGENERATOR=<generator> -P jox_path_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/products")
file(WRITE "${WORK}/products/jox" "#!/bin/sh\n")
file(CHMOD "${WORK}/products/jox" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/products/plain" "#!/bin/sh\n")
file(CHMOD "${WORK}/products/plain" PERMISSIONS OWNER_READ OWNER_WRITE)

set(_failures 0)
# configure(name path expected): expected is a part of the configure's error output, or
# "" when the configure must succeed.
function(configure name path expected)
  execute_process(
    # PWD as a shell started in WORK sets it.
    COMMAND ${CMAKE_COMMAND} -E env "PWD=${WORK}" ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/build-${name}" -G "${GENERATOR}"
            -DBUILD_TESTING=OFF "-DJOX_PATH=${path}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE _status
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  # Configure messages are wrapped at 80 columns: compare with the line breaks as blanks.
  string(REGEX REPLACE "[ \n]+" " " _said "${_err}")
  if(expected STREQUAL "")
    if(NOT _status EQUAL 0)
      message(SEND_ERROR "${name}: the configure with JOX_PATH=${path} failed:\n${_err}")
    endif()
  elseif(_status EQUAL 0)
    message(SEND_ERROR "${name}: the configure with JOX_PATH=${path} succeeded")
  else()
    string(FIND "${_said}" "${expected}" _at)
    if(_at EQUAL -1)
      message(SEND_ERROR "${name}: expected \"${expected}\" in:\n${_err}")
    endif()
  endif()
  file(REMOVE_RECURSE "${WORK}/build-${name}")
endfunction()

configure(relative products/jox
  "JOX_PATH is a relative path (products/jox), which the programs would look for in whatever folder they run in: give the absolute path of the jox executable to test, such as ${WORK}/products/jox")
configure(missing "${WORK}/products/none" "JOX_PATH names no file (${WORK}/products/none)")
configure(folder "${WORK}/products" "JOX_PATH names a folder (${WORK}/products)")
configure(not_executable "${WORK}/products/plain"
  "JOX_PATH names a file that is not executable (${WORK}/products/plain): make it executable")
configure(empty "" "JOX_PATH is empty")
configure(executable "${WORK}/products/jox" "")
file(REMOVE_RECURSE "${WORK}")
