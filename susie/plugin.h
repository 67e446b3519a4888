// SPDX-License-Identifier: MIT
// The Susie import-filter interface ("00IN") of dhtex.spi and dhtex.sph.
//
// One source serves both widths: lengths, callback data and the head word of
// IsSupported are pointer-sized, everything else is 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"

namespace dhtex::plugin {

enum PluginResult : int32_t {
  ResultOk = 0,
  ResultNotImplemented = -1,
  ResultUnknownFormat = 2,
  ResultNoMemory = 4,
  ResultReadError = 6,
};

// Bytes of a file's head that IsSupported and GetPictureInfo read.
inline constexpr DWORD HeadProbeSize = 2048;

inline constexpr bool kWidePointers = sizeof(void*) == 8;

// The plug-in's one diagnostic, written to the debugger channel whenever a
// picture's size is refused, whichever entry point measured it.
inline void ReportRejectedSize() { OutputDebugStringA("Error!\n"); }

}  // namespace dhtex::plugin

// The host's picture-information record, packed: 26 bytes in 32-bit builds,
// 32 in 64-bit ones (two padding bytes before the 8-byte hInfo).
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t padding[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)

static_assert(offsetof(PictureInfo, left) == 0 && offsetof(PictureInfo, top) == 4);
static_assert(offsetof(PictureInfo, width) == 8 && offsetof(PictureInfo, height) == 12);
static_assert(offsetof(PictureInfo, x_density) == 16 && offsetof(PictureInfo, y_density) == 18);
static_assert(offsetof(PictureInfo, colorDepth) == 20);
static_assert(dhtex::plugin::kWidePointers ? offsetof(PictureInfo, hInfo) == 24 && sizeof(PictureInfo) == 32
                                           : offsetof(PictureInfo, hInfo) == 22 && sizeof(PictureInfo) == 26);

// The host's progress callback; the plug-in never calls it.
typedef int(WINAPI* ProgressCallback)(int done, int total, LONG_PTR data);

extern "C" {
int32_t WINAPI GetPluginInfo(int32_t index, char* buffer, int32_t length);
int32_t WINAPI IsSupported(const char* file_name, ULONG_PTR head_word);
int32_t WINAPI GetPictureInfo(const char* source, LONG_PTR length, uint32_t flags, PictureInfo* info);
int32_t WINAPI GetPicture(const char* source, LONG_PTR length, uint32_t flags, HLOCAL* header_handle,
                          HLOCAL* pixel_handle, ProgressCallback progress, LONG_PTR callback_data);
int32_t WINAPI GetPreview(const char* source, LONG_PTR length, uint32_t flags, HLOCAL* header_handle,
                          HLOCAL* pixel_handle, ProgressCallback progress, LONG_PTR callback_data);
}
