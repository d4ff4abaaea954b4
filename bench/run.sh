#!/usr/bin/env bash
# Builds eqtail (Release) and runs the benchmark against its peers.
# Writes bench/results/latest.md and bench/results/ratios.png.
set -euo pipefail
cd "$(dirname "$0")/.."
for package in mawk gawk gnuplot-nox perl time; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="${missing:-} $package"
done
if [ -n "${missing:-}" ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEQTAIL_TESTS=OFF >/dev/null
cmake --build build-bench -j2 >/dev/null
python3 bench/run.py build-bench/eqtail "$@"
