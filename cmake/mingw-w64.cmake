# SPDX-License-Identifier: MIT
# What both Windows cross-builds share: Debian's mingw-w64 for
# CMAKE_SYSTEM_PROCESSOR, which the including toolchain file sets, in its
# mingw_thread_model (win32 unless it says posix).
set(CMAKE_SYSTEM_NAME Windows)
set(mingw_triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
if(NOT mingw_thread_model)
  set(mingw_thread_model win32)
endif()
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-${mingw_thread_model})
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-${mingw_thread_model})
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
