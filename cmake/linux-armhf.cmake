# SPDX-License-Identifier: MIT
# Cross-builds eqtail for Debian's armhf, 32-bit ARM with hardware floating point.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(EQTAIL_CROSS_TRIPLE arm-linux-gnueabihf)
set(EQTAIL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
