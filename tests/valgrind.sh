#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the unit tests, and the end-to-end tests' program, under valgrind's
# memcheck; any error or leak fails.
#   tests/valgrind.sh [BUILD_DIR]   (default build-valgrind: the preset)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-valgrind}
# The program's own memory routines stand in for malloc's C++ entry points:
# valgrind must not replace them (nouserintercepts). tests/valgrind.supp
# names what the program leaves to the process end.
# (The comma belongs to the option: somalloc=nouserintercepts.)
# shellcheck disable=SC2054
valgrind=(valgrind --soname-synonyms=somalloc=nouserintercepts --error-exitcode=99
  --leak-check=full --errors-for-leak-kinds=definite,possible
  --suppressions="$PWD/tests/valgrind.supp" -q)
"${valgrind[@]}" "$build/tests/eqtail_unit_tests" --gtest_brief=1
EQTAIL_LAUNCHER="${valgrind[*]}" "$build/tests/eqtail_e2e_tests" --gtest_brief=1
