#!/usr/bin/env bash
# The soak, outside the test command: back-to-back runs of the example bench
# (examples/bench.cfg, images by examples/make-images.py) on ten simulated
# boards with random faults, in one dialog that stays open, on the release
# build. After every run the process's resident memory, heap (in use, and
# free but kept by the allocator), mappings, open files, threads and sys
# handles are sampled; the first and the last hundred runs must match and
# resident memory must not slope upwards (tests/soak/soak_test.cpp). The
# result (gtest XML) and the series (CSV, one line a run) are written to
# build/soak/soak-seedN-RUNS.xml and .csv.
#
#   scripts/soak.sh [RUNS]        (default 1000; about a second a run)
#   VELASTRO_SOAK_SEED=N          another sequence of faults (default 1)
#   VELASTRO_SOAK_CLOCK=N         the test clock's speed (default 20)
#   BUILD=DIR                     the release build tree (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-1000}
BUILD=${BUILD:-build/release}
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target test_soak
python3 examples/make-images.py
mkdir -p build/soak
result="$PWD/build/soak/soak-seed${VELASTRO_SOAK_SEED:-1}-$RUNS"
echo "soak: the result and the series go to $result.xml and $result.csv"
VELASTRO_SOAK_RUNS=$RUNS VELASTRO_SOAK_CSV="$result.csv" exec "$BUILD/tests/test_soak" \
  --gtest_filter='Soak.BackToBackRunsWithRandomFaultsStayFlat' --gtest_output="xml:$result.xml"
