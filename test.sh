#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset native
cmake --build --preset native
ctest --preset native -j2
