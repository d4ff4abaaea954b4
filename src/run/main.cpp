// SPDX-License-Identifier: MIT
#include "run/driver.h"

int main(int argc, char** argv) {
  eqtail::RunProcess(argc, argv);
}
