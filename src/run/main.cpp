// SPDX-License-Identifier: MIT
#include "run/driver.h"

// The version of the tree the program was built from, as text that
// `strings` finds, so that a report can name it. The program has no option
// that prints it: its only usage line stays as it is.
[[gnu::used]] static constexpr char kVersion[] = "eqtail version " EQTAIL_VERSION;

int main(int argc, char** argv) {
  eqtail::RunProcess(argc, argv);
}
