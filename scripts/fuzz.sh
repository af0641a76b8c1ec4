#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
./scripts/setup.sh
CC=clang CXX=clang++ ./scripts/build.sh build-fuzz -DHARLUNE_FUZZ=ON -DHARLUNE_TESTS=OFF -DHARLUNE_BENCH=OFF
for f in build-fuzz/*_fuzz; do
  mkdir -p "build-fuzz/corpus/$(basename "$f")"
  "$f" -max_total_time="$secs" -print_final_stats=1 "build-fuzz/corpus/$(basename "$f")"
done
