#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest: the native build; the
# same suite under AddressSanitizer with UndefinedBehaviorSanitizer (with a short run of
# each fuzz target) and under ThreadSanitizer, every finding fatal; the Windows build under
# wine (in a wine prefix of its own inside the build tree); the commands the README and docs/ show;
# a short soak of the real race and a smoke run of the benchmark; and a short flake hunt,
# two more native runs with both cores loaded, so that an assertion on timing cannot come
# back unnoticed. No test is run
# again after it failed. The only failures tried again are wine's failures to start a
# program at all, recognised by their error (os error 1359) or, for a test program, by wine
# ending with an error before the program printed anything (cmake/wine-run); all are
# counted below.
#
# At the end it prints what it measured (each suite's tests and time, the soak, the hunt)
# and writes the same to build/test-figures.md, which `scripts/readme-figures test-sh
# build/test-figures.md` puts into docs/measurements.md.
#
# Every suite tests the stand-in: each configure drops a JOX_PATH left in the build's cache.
set -euo pipefail
cd "$(dirname "$0")"
started=$(date +%s)
scripts/setup.sh
scripts/check-format
rows=()
# suite <preset> <label>: runs the preset's suite and notes its test count and time.
suite() {
  local began log=build/$1/test-sh-ctest.log
  began=$(date +%s)
  ctest --preset "$1" 2>&1 | tee "$log"
  rows+=("| $2 | $(grep -o 'tests failed out of [0-9]*' "$log" | grep -o '[0-9]*$') | $(($(date +%s) - began)) s |")
}
cmake --preset native -U JOX_PATH
cmake --build --preset native
suite native native
scripts/check-product-choice
for preset in asan tsan; do
  cmake --preset "$preset" -U JOX_PATH
  cmake --build --preset "$preset"
  suite "$preset" "$([[ $preset == asan ]] && echo 'AddressSanitizer and UndefinedBehaviorSanitizer, with the 10 s fuzz runs' || echo ThreadSanitizer)"
done
cmake --preset windows -U JOX_PATH
cmake --build --preset windows
rm -f build/windows/wine-list-retries.log
suite windows "Windows, under wine"
retries=$(cat build/windows/Testing/Temporary/LastTest.log build/windows/wine-list-retries.log \
  2>/dev/null | grep -c '^selftest: wine could not start ' || true)
echo "test.sh: wine failed to start a program $retries times in the Windows suite; each was started again"
# Every command the README and docs/ show runs (the long sweeps with fewer runs) and exits as it says.
scripts/check-readme-commands
scripts/soak 20 2>&1 | tee build/test-sh-soak.log
# A smoke run of the benchmark: it fails on an error, never on a figure.
bench/run --quick >/dev/null
scripts/flake-hunt --runs 2 --load 2 --preset native

took=$(($(date +%s) - started))
{
  echo "Measured by \`./test.sh\` on $(date -u +%Y-%m-%d), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(uname -srm), $(nproc) cores: every suite passed, and the whole run took $took s (about $(((took + 30) / 60)) minutes)."
  echo
  echo "| suite | tests | time |"
  echo "|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Wine failed to start a program $retries times in the Windows suite (each was started again);" \
    "the soak: $(grep -o '[0-9]* of [0-9]* runs passed' build/test-sh-soak.log), slowest run" \
    "$(grep -o 'slowest run: [0-9]* ms' build/test-sh-soak.log | grep -o '[0-9]* ms');" \
    "the flake hunt: $(cut -d'|' -f5 build/native/flake-hunt/figures.md | tr -d ' ') of 2 native runs passed at load 2, median $(cut -d'|' -f7 build/native/flake-hunt/figures.md | sed 's/^ *//; s/ *$//') per run."
} >build/test-figures.md
echo "test.sh: every suite passed in $took s"
cat build/test-figures.md
