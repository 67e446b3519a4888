# SPDX-License-Identifier: MIT
# Cross-build for x86_64 Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX thread model: dhtex.exe's batches and encoder run on std::thread,
# which GCC 12's win32 model lacks; -static keeps winpthread inside each file.
set(mingw_thread_model posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
