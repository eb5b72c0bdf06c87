#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs the end-to-end bench:
# the program on the simulated bench, one table of ratios for each link rate,
# 40 and 300 MB/s by default (docs/performance.md; with a compressed image's
# run, and at 40 MB/s a split flash against the fastboot client), then the station's page
# under load: a ten-board run at 300 MB/s with and without 50 live streams open.
#
#   ./bench.sh                      the tables (about six minutes on two cores, once built)
#   ./bench.sh --micro              the microbenchmarks first, then the tables
#   ./bench.sh --rounds 3 --rate 30 options of velastro-bench (--help lists them)
#   BUILD=DIR ./bench.sh            another release build tree (default build/release)
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build/release}

micro=0
args=()
for a in "$@"; do
  if [ "$a" = "--micro" ]; then micro=1; else args+=("$a"); fi
done

targets=(velastro-bench velastro-cli)
if [ "$micro" = 1 ]; then
  for src in bench/*_bench.cpp; do
    name=$(basename "$src" _bench.cpp)
    targets+=("bench_$name")
  done
fi

cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target "${targets[@]}"

if [ "$micro" = 1 ]; then
  for t in "${targets[@]:2}"; do
    "$BUILD/bench/$t" --benchmark_min_time=0.2
  done
fi
rc=0
"$BUILD/bench/velastro-bench" "${args[@]}" || rc=$?
python3 bench/page_load.py "$BUILD/cli/velastro-cli" || { [ "$rc" = 0 ] && rc=1; }
exit "$rc"
