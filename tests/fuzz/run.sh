#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for a while on a copy of its corpus, so that what
# it finds never lands in the committed corpus; a crash fails, and its
# input is kept in the work folder that the script names.
#   tests/fuzz/run.sh [SECONDS] [BUILD_DIR]   (defaults: 20, build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20} build=${2:-build-fuzz}
work=$(mktemp -d)
for target in run report command_line; do
  cp -r "tests/fuzz/corpus/$target" "$work/$target"
  # Runtime pieces built without the program's memory routines allocate
  # with the sanitizer's operator new and free through ours: not a fault.
  log="$work/$target.log"
  ASAN_OPTIONS=alloc_dealloc_mismatch=0 "$build/tests/fuzz/${target}_fuzz" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" \
    >"$log" 2>&1 || { tail -n 50 "$log"; echo "fuzz target $target failed: see $work"; exit 1; }
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' "$log"
done
rm -rf "$work"
