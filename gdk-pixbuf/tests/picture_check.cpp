// SPDX-License-Identifier: MIT
// Checks what real programs made of a texture against the decoder's RGBA:
//
//   picture_check thumbnail TEXTURE PNG SIZE
//     PNG is the texture's thumbnail at SIZE: the aspect kept, the longer side
//     SIZE, and exactly the decoder's picture scaled by gdk-pixbuf.
//   picture_check screenshot TEXTURE SHOT
//     SHOT (a screenshot) shows the texture at 1:1 somewhere: every opaque
//     pixel in its own colour, every transparent one in the viewer's grey
//     checkerboard, not in the colour the texture stores under it.
//
// Exit status 0 when the check holds, 1 when it does not, 2 on bad use.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decode/texture.h"

namespace {

// Rows are packed without padding, four bytes a pixel with alpha last, so in a picture 10 wide,
// pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. At does no bounds check: callers must keep x
// and y inside the picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
  }
};

bool ReadTexture(const char* path, Picture& picture) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(contents);
  // The cap is applied before narrowing to int32_t, so a longer file is passed on as
  // MaxUsefulTextureLength bytes.
  const auto available = static_cast<int32_t>(MIN(length, static_cast<gsize>(dhtex::MaxUsefulTextureLength)));
  int32_t width = 0;
  int32_t height = 0;
  const bool ok = dhtex::CheckTexture(bytes, available, &width, &height) == dhtex::TextureCheck::Accepted;
  if (ok) {
    picture.width = width;
    picture.height = height;
    // The decoder writes straight into this buffer, so it must have its full size before the call.
    picture.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    dhtex::DecodePictureRgba(bytes, available, picture.rgba.data(), width, height);
  }
  g_free(contents);
  return ok;
}

// Any pixbuf as RGBA (opaque where it has no alpha).
Picture FromPixbuf(GdkPixbuf* pixbuf) {
  Picture picture;
  // This returns a new pixbuf even when the source already has alpha, so the unref below drops
  // only the copy and the caller keeps its own. With FALSE, no colour is turned transparent and
  // the three zeros go unused.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  picture.width = gdk_pixbuf_get_width(rgba);
  picture.height = gdk_pixbuf_get_height(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  for (int y = 0; y < picture.height; ++y) {
    // A pixbuf's stride may exceed width * 4, so rows are copied one at a time to keep the packing
    // that Picture::At relies on.
    const guint8* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    picture.rgba.insert(picture.rgba.end(), row, row + static_cast<size_t>(picture.width) * 4);
  }
  g_object_unref(rgba);
  return picture;
}

bool ReadImage(const char* path, Picture& picture) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, error->message);
    g_error_free(error);
    return false;
  }
  picture = FromPixbuf(pixbuf);
  g_object_unref(pixbuf);
  return true;
}

int CheckThumbnail(const Picture& texture, const Picture& thumbnail, int size) {
  // The longer side becomes SIZE; the other is scaled and rounded.
  int width = size;
  int height = size;
  if (texture.width >= texture.height) {
    // Adding 0.5 before truncating rounds to nearest: 300 x 200 at size 128 gives 85.33 + 0.5, so
    // 85. A square texture also comes here and gets size on both sides.
    height = static_cast<int>(0.5 + static_cast<double>(texture.height) * size / texture.width);
  } else {
    width = static_cast<int>(0.5 + static_cast<double>(texture.width) * size / texture.height);
  }
  // Equal dimensions also mean equal buffer lengths, which lets the loop below index both pictures
  // with one i.
  if (thumbnail.width != width || thumbnail.height != height) {
    std::fprintf(stderr, "thumbnail is %d x %d, expected %d x %d\n", thumbnail.width, thumbnail.height, width, height);
    return 1;
  }
  // The pixbuf borrows the texture's bytes and has no destroy function, so the texture must
  // outlive it and the unref leaves them alone.
  GdkPixbuf* original = gdk_pixbuf_new_from_data(texture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, texture.width,
                                                 texture.height, texture.width * 4, nullptr, nullptr);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(original, width, height, GDK_INTERP_BILINEAR);
  const Picture expected = FromPixbuf(scaled);
  g_object_unref(scaled);
  g_object_unref(original);
  for (size_t i = 0; i < expected.rgba.size(); ++i) {
    if (thumbnail.rgba[i] != expected.rgba[i]) {
      // With width 128, i = 1030 is pixel number 257, channel 2, which is reported as pixel (1,
      // 2).
      std::fprintf(stderr, "thumbnail pixel (%zu, %zu) channel %zu is %d, expected %d\n",
                   i / 4 % static_cast<size_t>(width), i / 4 / static_cast<size_t>(width), i % 4, thumbnail.rgba[i],
                   expected.rgba[i]);
      return 1;
    }
  }
  std::printf("thumbnail %d x %d equals the decoded texture scaled\n", width, height);
  return 0;
}

// Alpha is ignored, and each colour channel may differ by 2: 100 against 102 passes, 100 against
// 103 does not.
bool Near(const uint8_t* a, const uint8_t* b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{a[c]} - int{b[c]}) > 2) return false;
  }
  return true;
}

bool IsGrey(const uint8_t* p) { return std::abs(int{p[0]} - int{p[1]}) <= 2 && std::abs(int{p[1]} - int{p[2]}) <= 2; }

int CheckScreenshot(const Picture& texture, const Picture& shot) {
  std::vector<std::pair<int, int>> opaque;
  std::vector<std::pair<int, int>> clear;
  for (int y = 0; y < texture.height; ++y) {
    for (int x = 0; x < texture.width; ++x) {
      // Pixels with alpha from 1 to 254 go in neither list and are not checked.
      if (texture.At(x, y)[3] == 255) opaque.emplace_back(x, y);
      if (texture.At(x, y)[3] == 0) clear.emplace_back(x, y);
    }
  }
  // A 64 x 64 texture needs at least 1024 opaque pixels. Fewer gives status 2, since the search
  // cannot be run, rather than a failed check.
  if (opaque.size() < static_cast<size_t>(texture.width * texture.height) / 4) {
    std::fprintf(stderr, "the texture has too few opaque pixels to be found\n");
    return 2;
  }
  // The <= includes the position flush with the far edge. A texture larger than the shot on either
  // side gets no position and ends at the final message.
  for (int oy = 0; oy + texture.height <= shot.height; ++oy) {
    for (int ox = 0; ox + texture.width <= shot.width; ++ox) {
      bool all = true;
      for (const auto& [x, y] : opaque) {
        if (!Near(shot.At(ox + x, oy + y), texture.At(x, y))) {
          all = false;
          break;
        }
      }
      // The first position where every opaque pixel matches decides the result; later ones are not
      // tried, even if the transparent pixels fail here.
      if (!all) continue;
      std::set<int> greys;
      for (const auto& [x, y] : clear) {
        const uint8_t* seen = shot.At(ox + x, oy + y);
        if (!IsGrey(seen)) {
          std::fprintf(stderr, "found at (%d, %d), but transparent pixel (%d, %d) shows %d,%d,%d\n", ox, oy, x, y,
                       seen[0], seen[1], seen[2]);
          return 1;
        }
        // The channels are nearly equal here, so red alone stands for the shade.
        greys.insert(seen[0]);
      }
      // A texture without transparent pixels passes on its opaque ones alone.
      if (!clear.empty() && greys.size() < 2) {
        std::fprintf(stderr, "found at (%d, %d), but its transparent pixels show one grey, no checkerboard\n", ox, oy);
        return 1;
      }
      std::printf(
          "found at (%d, %d): %zu opaque pixels in their colours, %zu transparent ones over a checkerboard "
          "of %zu greys\n",
          ox, oy, opaque.size(), clear.size(), greys.size());
      return 0;
    }
  }
  std::fprintf(stderr, "the texture's %zu opaque pixels are nowhere in the screenshot\n", opaque.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Picture texture;
  Picture image;
  if (!((mode == "thumbnail" && argc == 5) || (mode == "screenshot" && argc == 4))) {
    std::fprintf(stderr, "usage: picture_check thumbnail TEXTURE PNG SIZE | screenshot TEXTURE SHOT\n");
    return 2;
  }
  if (!ReadTexture(argv[2], texture)) {
    std::fprintf(stderr, "%s: not a texture that decodes\n", argv[2]);
    return 2;
  }
  // An unreadable image is a failed check, status 1, while an unreadable texture above counts as
  // bad use, status 2.
  if (!ReadImage(argv[3], image)) return 1;
  if (mode == "thumbnail") return CheckThumbnail(texture, image, std::atoi(argv[4]));
  return CheckScreenshot(texture, image);
}
