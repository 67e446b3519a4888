// SPDX-License-Identifier: MIT
// GetPicture and GetPictureInfo of the native plug-in on arbitrary bytes, in
// memory mode and through a temporary file in file mode. The blocks handed
// over are checked and freed as a host would, and nothing may be left.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/texture.h"
#include "plugin.h"
#include "win32_compat.h"

namespace plugin = dhtex::plugin;

namespace {

void Require(bool condition) {
  // Unlike assert, this still stops the run when NDEBUG is defined, and libFuzzer records the
  // abort as a crash with its input.
  if (!condition) std::abort();
}

// Empty until the first TemporaryFile call; after that the same name serves every later input of
// the process.
std::string temporary_path;

void RemoveTemporaryFile() { std::remove(temporary_path.c_str()); }

std::string TemporaryFile(const uint8_t* data, size_t size) {
  if (temporary_path.empty()) {
    char name[] = "/tmp/dhtex-fuzz-XXXXXX";
    // mkstemp replaces the X's in name and creates the file; only the name is needed, so the
    // descriptor is closed at once.
    close(mkstemp(name));
    temporary_path = name;
    std::atexit(RemoveTemporaryFile);
  }
  const std::string& path = temporary_path;
  // Mode "wb" truncates, so no tail of a longer earlier input stays in the file.
  FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr);
  std::fwrite(data, 1, size, file);
  // Closing flushes the bytes, which must be on file before the plug-in opens it by name.
  std::fclose(file);
  return path;
}

// Checks a ResultOk picture against the texture's own size and frees it.
void CheckAndFree(int32_t result, HLOCAL header, HLOCAL pixels, const uint8_t* texture, int32_t available) {
  int32_t width = 0, height = 0;
  const bool accepted = dhtex::CheckTexture(texture, available, &width, &height) == dhtex::TextureCheck::Accepted;
  // Holds both ways: refusing an accepted texture aborts just as returning a picture for a refused
  // one does.
  Require((result == plugin::ResultOk) == accepted);
  if (result != plugin::ResultOk) return;
  Require((LocalFlags(header) & LMEM_LOCKCOUNT) == 0 && (LocalFlags(pixels) & LMEM_LOCKCOUNT) == 0);
  Require(LocalSize(header) == 40);
  const auto* h = static_cast<const uint8_t*>(LocalLock(header));
  Require(dhtex::ReadLe32(h) == 40 && dhtex::ReadLe32(h + 4) == static_cast<uint32_t>(width) &&
          dhtex::ReadLe32(h + 8) == static_cast<uint32_t>(height) && dhtex::ReadLe16(h + 12) == 1 &&
          dhtex::ReadLe16(h + 14) == 24);
  // biSizeImage is the pixel block's size; the other fields are 0.
  const SIZE_T pixel_bytes = static_cast<SIZE_T>(dhtex::RowStride(width)) * static_cast<SIZE_T>(height);
  Require(dhtex::ReadLe32(h + 20) == pixel_bytes);
  // Bytes 20 to 23 are exempt because biSizeImage was compared above.
  for (int i = 16; i < 40; ++i) Require(h[i] == 0 || (i >= 20 && i < 24));
  LocalUnlock(header);
  Require(LocalSize(pixels) == pixel_bytes);
  Require(LocalFree(header) == nullptr && LocalFree(pixels) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 4 MiB cap also keeps the cast of size to int32_t below lossless.
  if (size > 4 * 1024 * 1024) return 0;
  // A heap copy of exactly the input's length lets AddressSanitizer catch a read past its end; an
  // empty input gets one byte because malloc(0) may return null.
  uint8_t* image = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  std::memcpy(image, data, size);
  const int32_t available = static_cast<int32_t>(size);
  const int blocks_before = dhtex::compat::LiveBlockCount();

  int32_t width = 0, height = 0;
  const bool accepted = dhtex::CheckTexture(image, available, &width, &height) == dhtex::TextureCheck::Accepted;
  // Refused inputs count as small, so GetPicture's error paths run too. An accepted 1024 x 512
  // picture exceeds 262144 pixels and goes through GetPictureInfo alone.
  const bool small = !accepted || static_cast<int64_t>(width) * height <= 512 * 512;

  if (small) {
    HLOCAL header = nullptr, pixels = nullptr;
    int32_t result = GetPicture(reinterpret_cast<const char*>(image), available, 1, &header, &pixels, nullptr, 0);
    CheckAndFree(result, header, pixels, image, available);

    const std::string path = TemporaryFile(data, size);
    // The first pair was freed in CheckAndFree, so the stale handles are cleared before file mode
    // fills them.
    header = pixels = nullptr;
    result = GetPicture(path.c_str(), 0, 0, &header, &pixels, nullptr, 0);
    CheckAndFree(result, header, pixels, image, available);
  }

  PictureInfo info;
  const int32_t info_result = GetPictureInfo(reinterpret_cast<const char*>(image), available, 1, &info);
  Require(info_result == plugin::ResultOk || info_result == plugin::ResultUnknownFormat);
  // MeasurePicture takes no length, so it is called only when at least 86 bytes are there.
  if (size >= 86) {
    int32_t w, h;
    Require((info_result == plugin::ResultOk) == (dhtex::MeasurePicture(image, &w, &h) == 0));
  }
  const std::string path = TemporaryFile(data, size);
  // The call comes first so that file mode runs for short inputs too, though its result must match
  // memory mode only from 86 bytes on.
  Require(GetPictureInfo(path.c_str(), 0, 0, &info) == info_result || size < 86);

  Require(dhtex::compat::LiveBlockCount() == blocks_before);
  Require(dhtex::compat::OpenFileCount() == 0);
  Require(dhtex::compat::HeapBufferCount() == 0);
  std::free(image);
  return 0;
}
