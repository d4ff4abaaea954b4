# SPDX-License-Identifier: MIT
# Cross-builds eqtail for Debian's i386, 32-bit x86 (without SSE2: the portable scans).
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EQTAIL_CROSS_TRIPLE i686-linux-gnu)
set(EQTAIL_QEMU_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
