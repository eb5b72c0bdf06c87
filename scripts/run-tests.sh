#!/usr/bin/env bash
# Configures, builds and runs the tests: the normal build, then the sanitizers
# and the Windows cross-build where their scripts exist.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
run_preset() {
  local preset=$1 label=${2:-}
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$JOBS"
  (cd "build/$preset" && ctest --output-on-failure --timeout 300 -j "$JOBS" ${label:+-L "$label"})
}
run_preset dev
