// SPDX-License-Identifier: MIT
// GetPicture: the texture's bytes in, a 24-bit bottom-up DIB out, in two
// movable local-memory blocks that the host owns after ResultOk.
#include <cstring>

#include "decode/texture.h"
#include "file_access.h"
#include "plugin.h"

using namespace dhtex::plugin;

namespace {

constexpr UINT kHeaderBlockFlags = LMEM_MOVEABLE | LMEM_ZEROINIT;
constexpr SIZE_T kInfoHeaderSize = 40;

// biSize, biWidth, biHeight (positive: bottom-up), biPlanes, biBitCount,
// biCompression (BI_RGB) and biSizeImage, the pixel block's exact size: hosts
// such as TeraTerm copy biSizeImage bytes of pixels and would copy none if it
// were 0. The block is zero-filled from offset 24 on.
void FillInfoHeader(uint8_t* header, int32_t width, int32_t height, SIZE_T pixel_bytes) {
  dhtex::WriteLe32(header + 0, kInfoHeaderSize);
  dhtex::WriteLe32(header + 4, static_cast<uint32_t>(width));
  dhtex::WriteLe32(header + 8, static_cast<uint32_t>(height));
  dhtex::WriteLe16(header + 12, 1);
  dhtex::WriteLe16(header + 14, 24);
  dhtex::WriteLe32(header + 16, 0);
  dhtex::WriteLe32(header + 20, static_cast<uint32_t>(pixel_bytes));
}

// Reads the whole file, or as much of it as any picture can use, into a heap
// buffer of its own. Answers ResultOk with the bytes delivered as the
// available length, or the failure.
int32_t ReadTextureFile(const char* path, uint8_t*& buffer, int32_t& available) {
  const HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return ResultReadError;
  DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE) {
    CloseHandle(file);
    return ResultNoMemory;
  }
  if (size > static_cast<DWORD>(dhtex::MaxUsefulTextureLength)) size = dhtex::MaxUsefulTextureLength;
  // At least one byte, so that an empty file is an unknown format, not a
  // failed allocation.
  buffer = static_cast<uint8_t*>(HeapAllocate(size == 0 ? 1 : size));
  if (buffer == nullptr) {
    CloseHandle(file);
    return ResultNoMemory;
  }
  DWORD delivered = 0;
  ReadFile(file, buffer, size, &delivered, nullptr);
  CloseHandle(file);
  available = static_cast<int32_t>(delivered);
  return ResultOk;
}

}  // namespace

extern "C" int32_t WINAPI GetPicture(const char* source, LONG_PTR length, uint32_t flags, HLOCAL* header_handle,
                                     HLOCAL* pixel_handle, ProgressCallback, LONG_PTR) {
  uint8_t* file_buffer = nullptr;
  const uint8_t* texture;
  int32_t available = 0;
  if ((flags & 7) == 0) {
    const int32_t read = ReadTextureFile(source, file_buffer, available);
    if (read != ResultOk) return read;
    texture = file_buffer;
  } else {
    texture = reinterpret_cast<const uint8_t*>(source);
    available = ClampLength(length);
  }

  int32_t width = 0, height = 0;
  const dhtex::TextureCheck check = dhtex::CheckTexture(texture, available, &width, &height);
  if (check != dhtex::TextureCheck::Accepted) {
    if (check == dhtex::TextureCheck::SizeOverLimit) ReportRejectedSize();
    HeapRelease(file_buffer);
    return ResultUnknownFormat;
  }

  // Every failure from here on releases what was taken and leaves the host
  // no handle.
  auto fail = [&](HLOCAL header, void* header_bytes, HLOCAL pixels) {
    if (header_bytes != nullptr) LocalUnlock(header);
    if (header != nullptr) LocalFree(header);
    if (pixels != nullptr) LocalFree(pixels);
    *header_handle = nullptr;
    *pixel_handle = nullptr;
    HeapRelease(file_buffer);
    return ResultNoMemory;
  };

  const HLOCAL header = LocalAlloc(kHeaderBlockFlags, kInfoHeaderSize);
  if (header == nullptr) return fail(nullptr, nullptr, nullptr);
  *header_handle = header;
  auto* header_bytes = static_cast<uint8_t*>(LocalLock(header));
  if (header_bytes == nullptr) return fail(header, nullptr, nullptr);
  const SIZE_T pixel_bytes = static_cast<SIZE_T>(dhtex::RowStride(width)) * static_cast<SIZE_T>(height);
  FillInfoHeader(header_bytes, width, height, pixel_bytes);

  const HLOCAL pixels = LocalAlloc(LMEM_MOVEABLE, pixel_bytes);
  *pixel_handle = pixels;
  if (pixels == nullptr) return fail(header, header_bytes, nullptr);

  // A picture with no pixels has a 0-byte block, which Windows hands out
  // discarded and which cannot be locked; there is nothing to paint.
  if (pixel_bytes != 0) {
    auto* canvas = static_cast<uint8_t*>(LocalLock(pixels));
    if (canvas == nullptr) return fail(header, header_bytes, pixels);
    dhtex::DecodePicture(texture, available, dhtex::PixelCanvas{canvas, width, height});
    LocalUnlock(header);
    LocalUnlock(pixels);
  } else {
    LocalUnlock(header);
  }
  HeapRelease(file_buffer);
  return ResultOk;
}
