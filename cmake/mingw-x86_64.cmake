# SPDX-License-Identifier: MIT
# Cross-builds eqtail.exe for 64-bit Windows, with MinGW-w64: the same
# program, for running the tests under 64-bit Wine where 32-bit code cannot run.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EQTAIL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
