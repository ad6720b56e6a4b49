# Third-party packages, all from the distribution. Nothing is vendored or downloaded.

# nlohmann-json and CLI11 are header-only and architecture-independent. A cross build
# cannot use a package's own target (it points the compiler at the host's /usr/include), so
# the headers are reached through a directory that holds only them.
function(add_header_library target header folder)
  string(MAKE_C_IDENTIFIER "${target}_INCLUDE_DIR" _variable)
  find_path(${_variable} ${header}
    PATHS /usr/include /usr/local/include
    CMAKE_FIND_ROOT_PATH_BOTH
    REQUIRED)
  add_library(${target} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(_only "${CMAKE_BINARY_DIR}/external_include/${target}")
    file(MAKE_DIRECTORY "${_only}")
    file(CREATE_LINK "${${_variable}}/${folder}" "${_only}/${folder}" SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE "${_only}")
  else()
    target_include_directories(${target} SYSTEM INTERFACE "${${_variable}}")
  endif()
endfunction()
add_header_library(json_reader nlohmann/json.hpp nlohmann)
add_header_library(command_line_parser CLI/CLI.hpp CLI)

if(BUILD_TESTING)
  find_package(Threads REQUIRED)
  if(CMAKE_CROSSCOMPILING)
    # The distribution ships GoogleTest built for the host only; a cross build compiles it
    # from the sources the googletest package installs, inside this build tree.
    set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # It defines GTest::gtest and GTest::gtest_main, the names find_package gives natively.
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
