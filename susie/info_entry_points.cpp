// SPDX-License-Identifier: MIT
// The module entry and the four information entry points.
#include <cstring>

#include "decode/texture.h"
#include "file_access.h"
#include "plugin.h"

using namespace dhtex::plugin;

namespace {

const char* const kInformation[] = {
    "00IN",
    "Dune Harbor Texture File Loader Ver.0.5",
    "*.TEX",
    "Talvor Texture File",
};

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

extern "C" int32_t WINAPI GetPluginInfo(int32_t index, char* buffer, int32_t length) {
  // A buffer of no bytes has no room even for the terminating zero.
  if (index < 0 || index > 3 || length <= 0) return 0;
  const char* text = kInformation[index];
  int32_t count = static_cast<int32_t>(std::strlen(text)) + 1;
  if (count > length) count = length;
  std::memcpy(buffer, text, static_cast<size_t>(count));
  buffer[count - 1] = '\0';
  return count;
}

extern "C" int32_t WINAPI IsSupported(const char* file_name, ULONG_PTR head_word) {
  // A head word with any bit above the lowest 16 set points to the file's head;
  // otherwise it is the host's file handle, which is never touched.
  if ((head_word & ~static_cast<ULONG_PTR>(0xFFFF)) != 0) {
    return dhtex::HasTextureSignature(reinterpret_cast<const uint8_t*>(head_word)) ? 1 : 0;
  }
  const HANDLE file = OpenForReading(file_name);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint8_t probe[HeadProbeSize];
  FillHeadProbe(file, probe);
  return dhtex::HasTextureSignature(probe) ? 1 : 0;
}

extern "C" int32_t WINAPI GetPictureInfo(const char* source, LONG_PTR length, uint32_t flags, PictureInfo* info) {
  uint8_t probe[HeadProbeSize];
  const uint8_t* header;
  if ((flags & 7) != 0) {
    // The size fields reach up to byte 85; a shorter image has none.
    if (length < dhtex::MeasuredHeaderLength) return ResultUnknownFormat;
    header = reinterpret_cast<const uint8_t*>(source);
  } else {
    const HANDLE file = OpenForReading(source);
    if (file == INVALID_HANDLE_VALUE) return ResultReadError;
    FillHeadProbe(file, probe);
    header = probe;
  }
  std::memset(info, 0, sizeof *info);
  int32_t width = 0, height = 0;
  const int32_t measured = dhtex::MeasurePicture(header, &width, &height);
  info->width = width;
  info->height = height;
  if (measured != 0) {
    ReportRejectedSize();
    return ResultUnknownFormat;
  }
  info->colorDepth = 24;
  return ResultOk;
}

extern "C" int32_t WINAPI GetPreview(const char*, LONG_PTR, uint32_t, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR) {
  return ResultNotImplemented;
}
