// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader module driven through GdkPixbufLoader, as a
// thumbnailer drives it on files from anywhere. The first four input bytes
// choose how: chunk sizes from 1 byte up, the format named or found from the
// bytes, and whether the caller asks for another size or for none; or the
// file is read whole by gdk_pixbuf_new_from_file (the module's FILE* path).
// The rest is the file. A picture that loads at its own size must be exactly what the
// decoder makes of the same bytes; a load either gives a pixbuf or an error in
// gdk-pixbuf's domain, never both, never neither.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decode/texture.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Choices {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

enum class SizeWish { Own, Smaller, None };

struct SizeLog {
  SizeWish wish;
  int told = 0;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* log = static_cast<SizeLog*>(data);
  ++log->told;
  Require(width > 0 && height > 0 && width <= dhtex::MaxPictureSide && height <= dhtex::MaxPictureSide);
  if (log->wish == SizeWish::Smaller) gdk_pixbuf_loader_set_size(loader, (width + 1) / 2, (height + 2) / 3);
  if (log->wish == SizeWish::None) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Found from the bytes, another of gdk-pixbuf's loaders may take the file.
bool IsOurs(GdkPixbufFormat* format) {
  if (format == nullptr) return false;
  gchar* name = gdk_pixbuf_format_get_name(format);
  const bool ours = std::strcmp(name, "tex") == 0;
  g_free(name);
  return ours;
}

bool SameAsDecoder(GdkPixbuf* pixbuf, const uint8_t* data, size_t size) {
  int32_t width = 0;
  int32_t height = 0;
  const auto available = static_cast<int32_t>(size < static_cast<size_t>(dhtex::MaxUsefulTextureLength)
                                                  ? size
                                                  : static_cast<size_t>(dhtex::MaxUsefulTextureLength));
  if (dhtex::CheckTexture(data, available, &width, &height) != dhtex::TextureCheck::Accepted) return false;
  if (gdk_pixbuf_get_width(pixbuf) != width || gdk_pixbuf_get_height(pixbuf) != height ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    return false;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  dhtex::DecodePictureRgba(data, available, rgba.data(), width, height);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const auto row = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y) {
    if (std::memcmp(pixels + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                    rgba.data() + static_cast<size_t>(y) * row, row) != 0) {
      return false;
    }
  }
  return true;
}

// The bytes as a file in memory, loaded by name.
void FromFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("texture", 0);
  Require(fd >= 0);
  Require(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  close(fd);
  Require((pixbuf == nullptr) != (error == nullptr));
  if (error != nullptr) {
    g_error_free(error);
    return;
  }
  // With the signature the MIME database names the texture type.
  const bool texture = size >= 19 && std::memcmp(data, dhtex::TextureSignature, 19) == 0;
  if (texture) Require(SameAsDecoder(pixbuf, data, size));
  g_object_unref(pixbuf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the module of this build tree; the private MIME database lets
  // gdk-pixbuf find it from the bytes too.
  setenv("GDK_PIXBUF_MODULE_FILE", DHTEX_LOADERS_CACHE, 1);
  setenv("XDG_DATA_HOME", DHTEX_XDG_DATA, 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  if (input_size < 4) return 0;
  Choices choices{dhtex::ReadLe32(input) | 1};
  const uint8_t* data = input + 4;
  const size_t size = input_size - 4;

  const uint32_t how = choices.Next();
  if ((how >> 12) % 4 == 0) {
    FromFile(data, size);
    return 0;
  }
  const bool named = (how & 3) != 0;
  SizeLog log{(how >> 2) % 5 == 0 ? SizeWish::Smaller : (how >> 2) % 5 == 1 ? SizeWish::None : SizeWish::Own};
  const uint32_t largest_chunk = (how >> 8) % 3 == 0 ? 8 : (how >> 8) % 3 == 1 ? 300 : 70000;

  GError* error = nullptr;
  GdkPixbufLoader* loader = named ? gdk_pixbuf_loader_new_with_type("tex", &error) : gdk_pixbuf_loader_new();
  Require(loader != nullptr && error == nullptr);
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &log);

  bool written = true;
  for (size_t at = 0; at < size && written;) {
    size_t chunk = 1 + choices.Next() % largest_chunk;
    if (chunk > size - at) chunk = size - at;
    written = gdk_pixbuf_loader_write(loader, data + at, chunk, &error) != FALSE;
    at += chunk;
  }
  if (written) {
    gdk_pixbuf_loader_close(loader, &error);
  }
  Require(log.told <= 1);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (error != nullptr) {
    Require(error->domain == GDK_PIXBUF_ERROR);
    if (named) Require(pixbuf == nullptr);
    g_error_free(error);
  } else if (IsOurs(gdk_pixbuf_loader_get_format(loader))) {
    Require(pixbuf != nullptr);
    if (log.wish == SizeWish::Own) Require(SameAsDecoder(pixbuf, data, size));
  }
  g_object_unref(loader);
  return 0;
}
