# Third-party packages, all from the distribution. Nothing is vendored or downloaded.

# nlohmann-json is header-only and architecture-independent. A cross build cannot use the
# package's own target (it points the compiler at the host's /usr/include), so the headers
# are reached through a directory that holds only them.
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  CMAKE_FIND_ROOT_PATH_BOTH
  REQUIRED)
add_library(json_reader INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_json_only "${CMAKE_BINARY_DIR}/external_include")
  file(MAKE_DIRECTORY "${_json_only}")
  file(CREATE_LINK "${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann" "${_json_only}/nlohmann" SYMBOLIC)
  target_include_directories(json_reader SYSTEM INTERFACE "${_json_only}")
else()
  target_include_directories(json_reader SYSTEM INTERFACE "${NLOHMANN_JSON_INCLUDE_DIR}")
endif()

if(BUILD_SELFTESTS)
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
