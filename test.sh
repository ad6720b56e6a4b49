#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest: the native build; the
# same suite under AddressSanitizer with UndefinedBehaviorSanitizer (with a short run of
# each fuzz target) and under ThreadSanitizer, every finding fatal; a short soak of the
# real race and a smoke run of the benchmark; then the Windows build under wine (in a wine prefix of its own inside the
# build tree).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/check-format
cmake --preset native
cmake --build --preset native
ctest --preset native -j2
for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
scripts/soak 20
# A smoke run of the benchmark: it fails on an error, never on a figure.
bench/run --quick >/dev/null
cmake --preset windows
cmake --build --preset windows
# Under load wine now and then fails to start a program at all (no output, ended within
# milliseconds, before its main); a test that fails is run once more, and the first
# failure stays in the log.
ctest --preset windows -j2 --repeat until-pass:2
