// SPDX-License-Identifier: MIT
// probe_pixbuf pixels FILE: opens FILE through gdk-pixbuf (the installed
// loaders, by the file's content) and prints its width, height and a hash of
// its pixels as 8-bit RGBA. probe_pixbuf type FILE: prints the content type
// GIO gives FILE, as `gio info` does.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: probe_pixbuf pixels|type FILE\n");
    return 2;
  }
  GError* error = nullptr;
  if (std::strcmp(argv[1], "type") == 0) {
    GFile* file = g_file_new_for_path(argv[2]);
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
                                        &error);
    if (info == nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
      return 1;
    }
    std::printf("%s\n", g_file_info_get_content_type(info));
    return 0;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[2], &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
    return 1;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  uint64_t hash = 14695981039346656037u;  // FNV-1a over R, G, B, A
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = pixels + y * stride + x * channels;
      const guchar rgba[4] = {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : guchar{255}};
      for (guchar byte : rgba) hash = (hash ^ byte) * 1099511628211u;
    }
  }
  std::printf("%dx%d %016llx\n", width, height, static_cast<unsigned long long>(hash));
  return 0;
}
