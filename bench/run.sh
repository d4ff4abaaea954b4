#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds eqtail (Release) and the floor program, and runs the benchmark
# against its peers and the floor. Writes latest.md, latest.json and
# ratios.png into bench/data/results (ignored by git); a release passes
# --results bench/results to update the committed ones.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for package in mawk gawk gnuplot-nox perl time valgrind gcc strace; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get -o DPkg::Lock::Timeout=600 update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEQTAIL_TESTS=OFF >/dev/null
cmake --build build-bench -j2 >/dev/null
# The floor is linked statically, as eqtail is, so both start alike.
gcc -O2 -static -o build-bench/floor bench/floor.c
python3 bench/run.py build-bench/eqtail build-bench/floor "$@"
