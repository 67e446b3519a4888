// SPDX-License-Identifier: MIT
// The Windows services the entry points use: the real ones in the DLL, the
// project's POSIX compatibility layer in native builds.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

namespace dhtex::plugin {
// The file buffer comes from the C heap.
inline void* HeapAllocate(size_t bytes) { return std::malloc(bytes); }
inline void HeapRelease(void* block) { std::free(block); }
}  // namespace dhtex::plugin
#else
#include "win32_compat.h"
#endif
