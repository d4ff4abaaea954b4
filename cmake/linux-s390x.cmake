# SPDX-License-Identifier: MIT
# Cross-builds eqtail for Debian's s390x, 64-bit IBM Z, big-endian.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(EQTAIL_CROSS_TRIPLE s390x-linux-gnu)
set(EQTAIL_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
