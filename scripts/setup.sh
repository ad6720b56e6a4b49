#!/usr/bin/env bash
# Installs the Debian packages this project needs, only those that are missing.
# Sourced or run by run.sh and test.sh; the package list lives here and nowhere else.
set -euo pipefail

packages=(
  cmake                       # build system
  ninja-build                 # build tool the presets use
  g++                         # native compiler
  pkg-config                  # finding libraries
  libgtest-dev                # GoogleTest for the project's own tests
  googletest                  # GoogleTest sources, for builds that compile it themselves
  nlohmann-json3-dev          # JSON reader
  libcli11-dev                # race_sweep's command line
  libncurses-dev              # terminal descriptions for the coloured report
  libseccomp-dev              # race_explore's system-call filter
  g++-mingw-w64-x86-64-posix  # cross compiler for the Windows build
  wine                        # runs the Windows build's tests
  wine64                      # wine's loader for 64-bit programs
  libxml2-utils               # xmllint: checks the JUnit documents against their schema
  python3-jsonschema          # checks race_sweep's JSON documents against their schemas
  python3                     # the suite's Python products (selftest/products), with sqlite3
  clang-16                    # sanitizer builds and fuzz targets (C++20 needs 15 or later)
  libclang-rt-16-dev          # the sanitizer and libFuzzer runtimes
  clang-format-16             # the code layout check (scripts/check-format)
  hyperfine                   # whole-process timings for bench/run
  time                        # GNU time: peak memory for bench/run
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "setup: missing packages (${missing[*]}) and not root; install them and run again" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
