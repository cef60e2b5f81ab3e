#!/usr/bin/env bash
# ThreadSanitizer build and run of the tests that use threads or Qt: those
# registered with THREADS (label "threads"; the target "threaded_tests" builds
# them). Run from anywhere; builds in build-tsan. Further arguments go to ctest, e.g.
#   OXIV_JOBS=6 scripts/tsan.sh --repeat until-fail:20
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${OXIV_JOBS:-$(nproc)}
# The preset carries TSAN_OPTIONS, also for the build: test discovery runs the
# test programs. Qt's own races are suppressed in tsan.supp.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target threaded_tests
ctest --preset tsan -j "$jobs" -L '^threads$' "$@"
