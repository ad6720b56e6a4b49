# check_jox_path(path default): stops the configure, naming the path and what to give
# instead, when `path` cannot name the product the programs are to drive. The path is
# compiled into the programs, which start it from whatever folder they run in: it must be
# absolute and, on a Linux build, an executable file. A Windows build's product lives on
# another machine, so only its form is checked there. `default` (the stand-in, built with
# the programs) is taken as it is.
function(check_jox_path path default)
  set(_what "the absolute path of the jox executable to test, or leave JOX_PATH out to test "
            "the bundled stand-in")
  string(JOIN "" _what ${_what})
  if(path STREQUAL "")
    message(FATAL_ERROR "JOX_PATH is empty: give ${_what}")
  endif()
  if(path STREQUAL default)
    return()
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # A drive's root (C:\ or C:/) or a share (\\server\...).
    if(NOT path MATCHES [[^([A-Za-z]:[\/]|[\/][\/][^\/])]])
      message(FATAL_ERROR "JOX_PATH is not an absolute Windows path (${path}): give the path of "
                          "jox.exe as the Windows machine sees it, such as "
                          "C:\\Program Files\\jox\\jox.exe")
    endif()
    return()
  endif()
  if(NOT IS_ABSOLUTE "${path}")
    # The folder cmake was started from, which a relative path on its command line means.
    set(_from "$ENV{PWD}")
    if(_from STREQUAL "")
      set(_from "${CMAKE_SOURCE_DIR}")
    endif()
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${_from}" NORMALIZE OUTPUT_VARIABLE _absolute)
    message(FATAL_ERROR "JOX_PATH is a relative path (${path}), which the programs would look "
                        "for in whatever folder they run in: give the absolute path of the "
                        "jox executable to test, such as ${_absolute}")
  endif()
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "JOX_PATH names a folder (${path}): give ${_what}")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "JOX_PATH names no file (${path}): give ${_what}")
  endif()
  # find_program finds only a file its user may execute.
  find_program(_executable NAMES "${path}" NO_DEFAULT_PATH NO_CACHE)
  if(NOT _executable)
    message(FATAL_ERROR "JOX_PATH names a file that is not executable (${path}): make it "
                        "executable (chmod +x), or give ${_what}")
  endif()
endfunction()
