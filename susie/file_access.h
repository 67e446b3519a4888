// SPDX-License-Identifier: MIT
// Opening a file by name and reading its head, as every entry point that
// takes a file name does.
#pragma once

#include <cstdint>

#include "plugin.h"

namespace dhtex::plugin {

// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING; INVALID_HANDLE_VALUE on failure.
inline HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Fills `probe` with the file's first HeadProbeSize bytes, zeros after what
// one read delivers, and closes the file.
inline void FillHeadProbe(HANDLE file, uint8_t (&probe)[HeadProbeSize]) {
  for (uint8_t& byte : probe) byte = 0;
  DWORD delivered = 0;
  ReadFile(file, probe, HeadProbeSize, &delivered, nullptr);
  CloseHandle(file);
}

// The decoder counts available bytes in a signed 32-bit length; a longer
// image is clamped, never truncated to a small or negative number.
inline int32_t ClampLength(LONG_PTR length) {
  if (length > INT32_MAX) return INT32_MAX;
  if (length < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(length);
}

}  // namespace dhtex::plugin
