# SPDX-License-Identifier: MIT
# Cross-builds eqtail for Debian's ppc64el, 64-bit POWER, little-endian.
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/linux-ppc64el.cmake
set(CMAKE_SYSTEM_PROCESSOR powerpc64le)
set(EQTAIL_CROSS_TRIPLE powerpc64le-linux-gnu)
set(EQTAIL_QEMU_ARCH ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
