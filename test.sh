#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest: the native build; the
# same suite under AddressSanitizer with UndefinedBehaviorSanitizer (with a short run of
# each fuzz target) and under ThreadSanitizer, every finding fatal; the Windows build under
# wine (in a wine prefix of its own inside the build tree); a short soak of the real race
# and a smoke run of the benchmark; and a short flake hunt, two more native runs with both
# cores loaded, so that an assertion on timing cannot come back unnoticed. No test is run
# again after it failed. The only failures tried again are wine's failures to start a
# program at all, recognised by their error (os error 1359) or, for a test program, by wine
# ending with an error before the program printed anything (cmake/wine-run); all are
# counted below.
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
cmake --preset windows
cmake --build --preset windows
rm -f build/windows/wine-list-retries.log
ctest --preset windows -j2
retries=$(cat build/windows/Testing/Temporary/LastTest.log build/windows/wine-list-retries.log \
  2>/dev/null | grep -c '^selftest: wine could not start ' || true)
echo "test.sh: wine failed to start a program $retries times in the Windows suite; each was started again"
scripts/soak 20
# A smoke run of the benchmark: it fails on an error, never on a figure.
bench/run --quick >/dev/null
scripts/flake-hunt --runs 2 --load 2 --preset native
