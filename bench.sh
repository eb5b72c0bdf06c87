#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs the end-to-end bench:
# the program on the simulated bench, one table of ratios (docs/performance.md).
#
#   ./bench.sh                      the table (about two minutes on two cores, once built)
#   ./bench.sh --micro              the microbenchmarks first, then the table
#   ./bench.sh --rounds 3 --rate 30 options of velastro-bench (--help lists them)
set -euo pipefail
cd "$(dirname "$0")"

micro=0
args=()
for a in "$@"; do
  if [ "$a" = "--micro" ]; then micro=1; else args+=("$a"); fi
done

targets=(velastro-bench)
if [ "$micro" = 1 ]; then
  for src in bench/*_bench.cpp; do
    name=$(basename "$src" _bench.cpp)
    targets+=("bench_$name")
  done
fi

cmake --preset release >/dev/null
cmake --build build/release -j2 --target "${targets[@]}"

if [ "$micro" = 1 ]; then
  for t in "${targets[@]:1}"; do
    "build/release/bench/$t" --benchmark_min_time=0.2
  done
fi
exec build/release/bench/velastro-bench "${args[@]}"
