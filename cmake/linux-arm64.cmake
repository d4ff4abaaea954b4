# SPDX-License-Identifier: MIT
# Cross-builds eqtail for Debian's arm64, 64-bit ARM.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EQTAIL_CROSS_TRIPLE aarch64-linux-gnu)
set(EQTAIL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
