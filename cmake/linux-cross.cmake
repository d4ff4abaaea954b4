# SPDX-License-Identifier: MIT
# Shared part of the toolchain files for other Linux architectures, with
# Debian's cross compilers. They set EQTAIL_CROSS_TRIPLE, EQTAIL_QEMU_ARCH
# and CMAKE_SYSTEM_PROCESSOR. Programs built for the target run under
# qemu-user (package qemu-user), which CTest puts in front of them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${EQTAIL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EQTAIL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${EQTAIL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${EQTAIL_QEMU_ARCH})
