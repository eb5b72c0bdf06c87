#!/usr/bin/env bash
# The main job: sets up the machine, builds, and runs the example bench script on
# ten simulated boards with live progress. Usage: ./run.sh [extra velastro-cli options]
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target velastro-cli
python3 examples/make-images.py
exec build/release/cli/velastro-cli run examples/bench.cfg --sim 10 "$@"
