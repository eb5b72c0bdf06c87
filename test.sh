#!/usr/bin/env bash
# Sets up a Debian machine and runs every test. Usage: ./test.sh
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/run-tests.sh "$@"
