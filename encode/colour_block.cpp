// One block at a time: alpha nibbles, 5:5:5 words, and colour blocks.
//
// Colour blocks start from libsquish's cluster fit in its DXT3 colour mode,
// which, like this format, knows only the four-colour palette. libsquish fits
// end points in real numbers and rounds them to 5:6:5, while this format
// rounds its two middle colours down: so the end points are then moved one
// step at a time, each candidate scored with this format's own palette, for
// as long as a step lowers the block's error.
#include <squish.h>

#include <cstring>

#include "decode/texture.h"
#include "encoder.h"

namespace dhtex {

namespace {

// The pixels of a block that count, with their weights.
struct BlockPixels {
  int count = 0;
  int red[16], green[16], blue[16];
  uint32_t weight[16];
  int place[16];  // pixel number in the block, 0 to 15
};

BlockPixels GatherPixels(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha) {
  BlockPixels pixels;
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const int n = pixels.count++;
    pixels.red[n] = rgba[4 * i];
    pixels.green[n] = rgba[4 * i + 1];
    pixels.blue[n] = rgba[4 * i + 2];
    // As libsquish weighs them: alpha + 1, so no pixel counts for nothing.
    pixels.weight[n] = weight_by_alpha ? rgba[4 * i + 3] + 1u : 1u;
    pixels.place[n] = i;
  }
  return pixels;
}

struct Palette {
  int red[4], green[4], blue[4];
};

Palette PaletteOf(uint32_t c0, uint32_t c1) {
  Palette p;
  Expand565(c0, &p.blue[0], &p.green[0], &p.red[0]);
  Expand565(c1, &p.blue[1], &p.green[1], &p.red[1]);
  p.red[2] = (2 * p.red[0] + p.red[1]) / 3;
  p.green[2] = (2 * p.green[0] + p.green[1]) / 3;
  p.blue[2] = (2 * p.blue[0] + p.blue[1]) / 3;
  p.red[3] = (p.red[0] + 2 * p.red[1]) / 3;
  p.green[3] = (p.green[0] + 2 * p.green[1]) / 3;
  p.blue[3] = (p.blue[0] + 2 * p.blue[1]) / 3;
  return p;
}

inline uint32_t Distance(const Palette& p, int entry, int red, int green, int blue) {
  const int dr = p.red[entry] - red, dg = p.green[entry] - green, db = p.blue[entry] - blue;
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

inline int NearestEntry(const Palette& p, int red, int green, int blue, uint32_t* distance) {
  int best = 0;
  uint32_t least = Distance(p, 0, red, green, blue);
  for (int entry = 1; entry < 4; ++entry) {
    const uint32_t d = Distance(p, entry, red, green, blue);
    if (d < least) {
      least = d;
      best = entry;
    }
  }
  *distance = least;
  return best;
}

// The block's weighted squared error with the end points c0 and c1, each
// pixel taking its nearest palette colour. Stops early, answering a value
// above `bound`, once the sum passes it. At most 16 * 256 * 3 * 255^2, which
// fits 32 bits.
uint32_t BlockError(const BlockPixels& pixels, uint32_t c0, uint32_t c1, uint32_t bound) {
  const Palette p = PaletteOf(c0, c1);
  uint32_t sum = 0;
  for (int i = 0; i < pixels.count; ++i) {
    uint32_t d;
    NearestEntry(p, pixels.red[i], pixels.green[i], pixels.blue[i], &d);
    sum += d * pixels.weight[i];
    if (sum > bound) return sum;
  }
  return sum;
}

// A 5:6:5 colour with one field moved by `step`, or false where the field
// would leave its range.
struct FieldMove {
  int shift;
  int limit;
};
constexpr FieldMove kFields[3] = {{11, 31}, {5, 63}, {0, 31}};

bool Moved(uint32_t colour, const FieldMove& field, int step, uint32_t* moved) {
  const int value = static_cast<int>(colour >> field.shift) & field.limit;
  const int next = value + step;
  if (next < 0 || next > field.limit) return false;
  *moved = (colour & ~(static_cast<uint32_t>(field.limit) << field.shift)) |
           (static_cast<uint32_t>(next) << field.shift);
  return true;
}

// Moves the end points one field step at a time (one end, or both the same
// way, or both opposite ways) while a move lowers the error.
void RefineEndPoints(const BlockPixels& pixels, uint32_t* c0, uint32_t* c1) {
  uint32_t best = BlockError(pixels, *c0, *c1, UINT32_MAX);
  // Each pass tries every move from where the last improvement left the ends.
  for (int pass = 0; pass < 16 && best > 0; ++pass) {
    bool improved = false;
    for (const FieldMove& field : kFields) {
      for (int step = -1; step <= 1; step += 2) {
        // first end, second end, both alike, both apart
        for (int which = 0; which < 4; ++which) {
          uint32_t a = *c0, b = *c1;
          if (which != 1 && !Moved(*c0, field, step, &a)) continue;
          const int other_step = which == 3 ? -step : step;
          if (which != 0 && !Moved(*c1, field, other_step, &b)) continue;
          const uint32_t error = BlockError(pixels, a, b, best);
          if (error < best) {
            best = error;
            *c0 = a;
            *c1 = b;
            improved = true;
          }
        }
      }
    }
    if (!improved) break;
  }
}

}  // namespace

uint32_t NearestField5(uint8_t value) {
  uint32_t best = 0;
  int least = 256;
  for (uint32_t field = 0; field < 32; ++field) {
    const int d = Widen5(field) > value ? Widen5(field) - value : value - Widen5(field);
    if (d < least) {
      least = d;
      best = field;
    }
  }
  return best;
}

uint16_t Pack555(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>(NearestField5(red) << 10 | NearestField5(green) << 5 | NearestField5(blue));
}

void BlockPalette(uint16_t c0, uint16_t c1, uint8_t palette[4][3]) {
  const Palette p = PaletteOf(c0, c1);
  for (int entry = 0; entry < 4; ++entry) {
    palette[entry][0] = static_cast<uint8_t>(p.red[entry]);
    palette[entry][1] = static_cast<uint8_t>(p.green[entry]);
    palette[entry][2] = static_cast<uint8_t>(p.blue[entry]);
  }
}

void CompressColourBlock(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha, uint8_t block[8]) {
  std::memset(block, 0, 8);
  const BlockPixels pixels = GatherPixels(rgba, mask, weight_by_alpha);
  if (pixels.count == 0) return;

  // libsquish's DXT3 block: 8 bytes of alpha, then the colour block.
  uint8_t squished[16];
  squish::CompressMasked(rgba, static_cast<int>(mask & 0xFFFF), squished,
                         squish::kDxt3 | squish::kColourClusterFit |
                             (weight_by_alpha ? squish::kWeightColourByAlpha : 0));
  uint32_t c0 = ReadLe16(squished + 8), c1 = ReadLe16(squished + 10);
  RefineEndPoints(pixels, &c0, &c1);

  // The indices for the final end points, from this format's palette.
  const Palette p = PaletteOf(c0, c1);
  WriteLe16(block, c0);
  WriteLe16(block + 2, c1);
  for (int i = 0; i < pixels.count; ++i) {
    uint32_t d;
    const int entry = NearestEntry(p, pixels.red[i], pixels.green[i], pixels.blue[i], &d);
    const int place = pixels.place[i];
    block[4 + place / 4] = static_cast<uint8_t>(block[4 + place / 4] | entry << (2 * (place % 4)));
  }
}

void CompressAlphaBlock(const uint8_t rgba[64], uint32_t mask, uint8_t block[8]) {
  std::memset(block, 0, 8);
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const uint32_t nibble = QuantizeAlpha4(rgba[4 * i + 3]);
    block[i / 2] = static_cast<uint8_t>(block[i / 2] | nibble << (4 * (i % 2)));
  }
}

}  // namespace dhtex
