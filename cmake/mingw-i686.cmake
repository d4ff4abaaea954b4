# SPDX-License-Identifier: MIT
# Cross-builds eqtail.exe: a 32-bit Windows console program, with MinGW-w64.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EQTAIL_MINGW_TRIPLE i686-w64-mingw32)
# Every Windows version still in use requires SSE2: the scans use it.
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
