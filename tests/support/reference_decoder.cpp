// SPDX-License-Identifier: MIT
#include "reference_decoder.h"

#include <cstring>

namespace dhtex::reference {

namespace {

// Decodes a texture pixel by pixel, as the result to compare other decoders with. ForEachPixel
// works out the layout from the format word and hands each pixel the data holds to a visitor, with
// top-down coordinates and its own alpha scale; it stops at the first block or pixel that does not
// fit. The decoding functions differ in their visitor and in what they leave where no pixel came:
// DecodePixels blends onto a bottom-up canvas, DecodeRgba stores top-down RGBA, and
// DecodeThumbnailRgba repeats the walk to find the gaps.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Rounds a row of 3-byte pixels up to a multiple of 4: width 5 needs 15 bytes and gets 16.
int Stride(int32_t width) { return (width * 3 + 3) / 4 * 4; }

struct Pixel {
  int x, y;  // top-down picture coordinates
  int blue, green, red;
  int alpha;      // 0..alpha_max
  int alpha_max;  // 15, 255, or 0 for "store without blending"
};

// Calls visit(pixel) for each decoded pixel in data order.
template <class Visit>
void ForEachPixel(const uint8_t* t, int32_t available, int32_t width, int32_t height, Visit visit) {
  if (width <= 0 || height <= 0) return;
  const uint32_t format_word = Le32(t + 64);
  if ((t[64] & 0x8F) == 0x80) {
    // The pixel count is held against the middle two bytes of the word: 64 x 64 is 4096, so 0x1080
    // (0x1000 after the mask) means 16-byte blocks with alpha and 0x0880 means 8-byte blocks
    // without.
    const bool alpha = static_cast<uint32_t>(width * height) <= (format_word & 0x00FFFF00u);
    const int size = alpha ? 16 : 8;
    int64_t p = 196;
    for (int by = 0; 4 * by < height; ++by) {
      for (int bx = 0; 4 * bx < width; ++bx) {
        if (p + size > available) return;
        const uint8_t* a = alpha ? t + p : nullptr;
        const uint8_t* c = t + p + (alpha ? 8 : 0);
        int pal[4][3];  // red, green, blue
        for (int e = 0; e < 2; ++e) {
          const uint32_t v = Le16(c + 2 * e);
          const int r5 = (v >> 11) & 31, g6 = (v >> 5) & 63, b5 = v & 31;
          // Repeats the top bits in the low ones, so that 31 becomes 255 and not 248.
          pal[e][0] = (r5 << 3) | (r5 >> 2);
          pal[e][1] = (g6 << 2) | (g6 >> 4);
          pal[e][2] = (b5 << 3) | (b5 >> 2);
        }
        for (int ch = 0; ch < 3; ++ch) {
          // The division rounds down: ends of 255 and 0 give 170 and 85. Both entries are mixed
          // the same way whichever end is larger.
          pal[2][ch] = (2 * pal[0][ch] + pal[1][ch]) / 3;
          pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch]) / 3;
        }
        for (int r = 0; r < 4; ++r) {
          for (int k = 0; k < 4; ++k) {
            const int x = 4 * bx + k, y = 4 * by + r;
            // Blocks at the right and bottom edges reach past the picture; at width 5 the second
            // block gives only its first column.
            if (x >= width || y >= height) continue;
            const int index = (c[4 + r] >> (2 * k)) & 3;
            int al = 15;
            if (a) {
              const uint8_t byte = a[2 * r + k / 2];
              al = (k % 2 == 0) ? (byte & 15) : (byte >> 4);
            }
            visit(Pixel{x, y, pal[index][2], pal[index][1], pal[index][0], al, 15});
          }
        }
        p += size;
      }
    }
    return;
  }
  const int32_t n = width * height;
  const int32_t f = static_cast<int32_t>(format_word);
  // For 100 pixels, a word of 400 or more means 4 bytes a pixel, 300 to 399 means 3 and anything
  // less 2.
  const int size = n * 4 <= f ? 4 : n * 3 <= f ? 3 : 2;
  int64_t p = 86;
  for (int j = 0; j < height; ++j) {
    for (int x = 0; x < width; ++x) {
      if (p + size > available) return;
      const uint8_t* s = t + p;
      const int y = height - 1 - j;
      if (size == 4) {
        visit(Pixel{x, y, s[0], s[1], s[2], s[3], 255});
      } else if (size == 3) {
        visit(Pixel{x, y, s[0], s[1], s[2], 255, 255});
      } else {
        const uint32_t v = Le16(s);
        const int b5 = v & 31, g5 = (v >> 5) & 31, r5 = (v >> 10) & 31;
        visit(Pixel{x, y, (b5 << 3) | (b5 >> 2), (g5 << 3) | (g5 >> 2), (r5 << 3) | (r5 >> 2), 0, 0});
      }
      p += size;
    }
  }
}

}  // namespace

void FillCheckerboard(uint8_t* canvas, int32_t width, int32_t height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = ((x ^ y) & 16) ? 0x66 : 0x99;
      uint8_t* px = canvas + (height - 1 - y) * Stride(width) + 3 * x;
      px[0] = px[1] = px[2] = v;
    }
  }
}

void DecodePixels(const uint8_t* texture, int32_t available, uint8_t* canvas, int32_t width, int32_t height) {
  ForEachPixel(texture, available, width, height, [&](const Pixel& p) {
    uint8_t* px = canvas + (height - 1 - p.y) * Stride(width) + 3 * p.x;
    const int source[3] = {p.blue, p.green, p.red};
    for (int ch = 0; ch < 3; ++ch) {
      const int b = px[ch];
      if (p.alpha_max == 0) {
        px[ch] = static_cast<uint8_t>(source[ch]);
      } else {
        const int m = p.alpha_max;
        // Adding m / 2 rounds to nearest: alpha 8 of 15 with source 255 over 0x99 is (2040 + 1071
        // + 7) / 15 = 207.
        px[ch] = static_cast<uint8_t>((p.alpha * source[ch] + (m - p.alpha) * b + m / 2) / m);
      }
    }
  });
}

void DecodePicture(const uint8_t* texture, int32_t available, uint8_t* canvas, int32_t width, int32_t height) {
  FillCheckerboard(canvas, width, height);
  DecodePixels(texture, available, canvas, width, height);
}

std::vector<uint8_t> DecodeRgba(const uint8_t* texture, int32_t available, int32_t width, int32_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  ForEachPixel(texture, available, width, height, [&](const Pixel& p) {
    uint8_t* px = &rgba[(static_cast<size_t>(p.y) * width + p.x) * 4];
    px[0] = static_cast<uint8_t>(p.red);
    px[1] = static_cast<uint8_t>(p.green);
    px[2] = static_cast<uint8_t>(p.blue);
    px[3] = static_cast<uint8_t>(p.alpha_max == 15 ? p.alpha * 17 : p.alpha_max == 0 ? 255 : p.alpha);
  });
  return rgba;
}

std::vector<uint8_t> DecodeThumbnailRgba(const uint8_t* texture, int32_t available, int32_t width, int32_t height) {
  std::vector<uint8_t> rgba = DecodeRgba(texture, available, width, height);
  // Kept apart from the colours, because a decoded pixel can itself be 0, 0, 0, 0, just like a
  // gap.
  std::vector<bool> held(static_cast<size_t>(width) * height, false);
  ForEachPixel(texture, available, width, height,
               [&](const Pixel& p) { held[static_cast<size_t>(p.y) * width + p.x] = true; });
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (held[static_cast<size_t>(y) * width + x]) continue;
      // 16-pixel squares, the top-left one light.
      const uint8_t grey = ((x / 16) + (y / 16)) % 2 == 0 ? 0x99 : 0x66;
      uint8_t* px = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = px[1] = px[2] = grey;
      px[3] = 255;
    }
  }
  return rgba;
}

}  // namespace dhtex::reference
