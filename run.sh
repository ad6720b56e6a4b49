#!/usr/bin/env bash
# Builds the test program and the stand-in product, then runs the test program with the
# given harness options. Build output goes to stderr, so stdout holds only the report.
# It always tests the stand-in: a JOX_PATH left in the build's cache by an earlier
# configure is dropped, so the path goes back to the stand-in's.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset native -U JOX_PATH >&2
cmake --build --preset native --target stream_hook_race jox >&2
exec build/native/bin/stream_hook_race "$@"
