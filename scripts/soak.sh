#!/usr/bin/env bash
# The soak, outside the test command: back-to-back runs of the example bench
# (examples/bench.cfg, images by examples/make-images.py) on ten simulated
# boards with random faults, in one dialog that stays open, on the release
# build. After every run the process's resident memory, open files, threads and
# sys handles are sampled; the first and the last hundred runs must match
# (tests/soak/soak_test.cpp).
#
#   scripts/soak.sh [RUNS]        (default 1000; about a second a run)
#   VELASTRO_SOAK_SEED=N          another sequence of faults (default 1)
#   VELASTRO_SOAK_CLOCK=N         the test clock's speed (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-1000}
cmake --preset release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target test_soak
python3 examples/make-images.py
VELASTRO_SOAK_RUNS=$RUNS exec build/release/tests/test_soak --gtest_filter='Soak.BackToBackRunsWithRandomFaultsStayFlat'
