#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest: the native build, then the
# Windows build under wine (in a wine prefix of its own inside the build tree).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset native
cmake --build --preset native
ctest --preset native -j2
cmake --preset windows
cmake --build --preset windows
ctest --preset windows -j2
