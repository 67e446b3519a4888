# SPDX-License-Identifier: MIT
# Cross-build for i686 Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# The i686 DLL may use SSE2 at most.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
