// One block at a time: alpha nibbles, 5:5:5 words, and colour blocks.
//
// Colour blocks start from libsquish's cluster fit in its DXT3 colour mode,
// which, like this format, knows only the four-colour palette. libsquish fits
// end points in real numbers and rounds them to 5:6:5, while this format
// rounds its two middle colours down: so the end points are then moved one
// step at a time, each candidate scored with this format's own palette, for
// as long as a step lowers the block's error. Blocks of one colour, most of
// the blocks of drawn pictures and text, need neither: a table gives the
// ends whose palette comes nearest to that colour.
//
// Why libsquish: NVTT 2.0 (Debian's libnvtt-dev) was measured too. Its DXT3
// blocks, decoded with this format's palette, scored lower (34.3 dB against
// 35.9 on a 512 x 512 plasma picture), and it exports its own copy of
// libsquish's symbols, so that the two cannot share one process.
#include <squish.h>

#include <cstring>

#include "decode/texture.h"
#include "encoder.h"

namespace dhtex {

namespace {

// The pixels of a block that count. The float lanes are the scoring loop's:
// each distinct colour once, with the weights of its pixels added up, in 4, 8
// or 16 lanes; lanes past `distinct` repeat the first colour with weight 0.
struct BlockPixels {
  int count = 0;
  int red[16], green[16], blue[16];
  int place[16];  // pixel number in the block, 0 to 15
  int distinct = 0, lanes = 0;
  float lane_red[16], lane_green[16], lane_blue[16], lane_weight[16];
};

BlockPixels GatherPixels(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha) {
  BlockPixels pixels;
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const int n = pixels.count++;
    pixels.red[n] = rgba[4 * i];
    pixels.green[n] = rgba[4 * i + 1];
    pixels.blue[n] = rgba[4 * i + 2];
    pixels.place[n] = i;
    // As libsquish weighs them: alpha + 1, so no pixel counts for nothing.
    const float weight = weight_by_alpha ? static_cast<float>(rgba[4 * i + 3] + 1) : 1.0f;
    const float red = static_cast<float>(rgba[4 * i]), green = static_cast<float>(rgba[4 * i + 1]),
                blue = static_cast<float>(rgba[4 * i + 2]);
    int lane = 0;
    while (lane < pixels.distinct && (pixels.lane_red[lane] != red || pixels.lane_green[lane] != green ||
                                      pixels.lane_blue[lane] != blue)) {
      ++lane;
    }
    if (lane == pixels.distinct) {
      ++pixels.distinct;
      pixels.lane_red[lane] = red;
      pixels.lane_green[lane] = green;
      pixels.lane_blue[lane] = blue;
      pixels.lane_weight[lane] = 0;
    }
    pixels.lane_weight[lane] += weight;
  }
  pixels.lanes = pixels.distinct <= 4 ? 4 : pixels.distinct <= 8 ? 8 : 16;
  for (int lane = pixels.distinct; lane < 16; ++lane) {
    pixels.lane_red[lane] = pixels.lane_red[0];
    pixels.lane_green[lane] = pixels.lane_green[0];
    pixels.lane_blue[lane] = pixels.lane_blue[0];
    pixels.lane_weight[lane] = 0;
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
// pixel taking its nearest palette colour. In floats, so that the 16 lanes
// run as vectors; each lane's error is exact, only the weighted sum rounds.
template <int kLanes>
float LaneError(const BlockPixels& pixels, uint32_t c0, uint32_t c1) {
  const Palette p = PaletteOf(c0, c1);
  float red[4], green[4], blue[4];
  for (int e = 0; e < 4; ++e) {
    red[e] = static_cast<float>(p.red[e]);
    green[e] = static_cast<float>(p.green[e]);
    blue[e] = static_cast<float>(p.blue[e]);
  }
  float lane_error[static_cast<size_t>(kLanes)];
  for (int i = 0; i < kLanes; ++i) {
    float least = 3 * 65536.0f;
    for (int e = 0; e < 4; ++e) {
      const float dr = red[e] - pixels.lane_red[i], dg = green[e] - pixels.lane_green[i],
                  db = blue[e] - pixels.lane_blue[i];
      const float d = dr * dr + dg * dg + db * db;
      least = d < least ? d : least;
    }
    lane_error[i] = least * pixels.lane_weight[i];
  }
  float sum = 0;
  for (float e : lane_error) sum += e;
  return sum;
}

float BlockError(const BlockPixels& pixels, uint32_t c0, uint32_t c1) {
  return pixels.lanes == 4   ? LaneError<4>(pixels, c0, c1)
         : pixels.lanes == 8 ? LaneError<8>(pixels, c0, c1)
                             : LaneError<16>(pixels, c0, c1);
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

// Moves one end point's field one step at a time while a move lowers the
// error. (Moving both ends at once, alike or apart, was measured too: it cost
// time and gained nothing.)
void RefineEndPoints(const BlockPixels& pixels, uint32_t* c0, uint32_t* c1) {
  float best = BlockError(pixels, *c0, *c1);
  // Each pass tries every move from where the last improvement left the ends.
  for (int pass = 0; pass < 16 && best > 0; ++pass) {
    bool improved = false;
    for (const FieldMove& field : kFields) {
      for (int step = -1; step <= 1; step += 2) {
        for (int end = 0; end < 2; ++end) {
          uint32_t a = *c0, b = *c1;
          if (!Moved(end == 0 ? *c0 : *c1, field, step, end == 0 ? &a : &b)) continue;
          const float error = BlockError(pixels, a, b);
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

// A block of one colour is matched channel by channel: every pixel takes
// palette entry 2, two thirds of the first end and one third of the second,
// and for each 8-bit value the pair of fields that rounds down nearest to it
// is looked up (entry 2 of a pair of equal ends is that end itself).
struct EndPair {
  uint8_t first, second;
};
struct OneColourTables {
  EndPair five[256], six[256];
};

void FillOneColourTable(EndPair table[256], uint32_t limit, int (*widen)(uint32_t)) {
  for (int value = 0; value < 256; ++value) {
    int least = 256;
    for (uint32_t a = 0; a <= limit; ++a) {
      for (uint32_t b = 0; b <= limit; ++b) {
        const int entry = (2 * widen(a) + widen(b)) / 3;
        const int d = entry > value ? entry - value : value - entry;
        if (d < least) {
          least = d;
          table[value] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
        }
      }
    }
  }
}

const OneColourTables& OneColour() {
  static const OneColourTables tables = [] {
    OneColourTables t;
    FillOneColourTable(t.five, 31, Widen5);
    FillOneColourTable(t.six, 63, Widen6);
    return t;
  }();
  return tables;
}

// The first pixel that counts, when every pixel that counts has its colour;
// else -1. Most blocks of drawn pictures and text are of one colour.
int OneColourPixel(const uint8_t rgba[64], uint32_t mask) {
  int first = -1;
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    if (first < 0) {
      first = i;
    } else if (std::memcmp(rgba + 4 * i, rgba + 4 * first, 3) != 0) {
      return -1;
    }
  }
  return first;
}

void OneColourBlock(const uint8_t pixel[4], uint32_t mask, uint8_t block[8]) {
  const OneColourTables& t = OneColour();
  const EndPair red = t.five[pixel[0]], green = t.six[pixel[1]], blue = t.five[pixel[2]];
  const uint32_t c0 = static_cast<uint32_t>(red.first) << 11 | static_cast<uint32_t>(green.first) << 5 | blue.first;
  const uint32_t c1 = static_cast<uint32_t>(red.second) << 11 | static_cast<uint32_t>(green.second) << 5 | blue.second;
  uint32_t d;
  const uint32_t entry = static_cast<uint32_t>(NearestEntry(PaletteOf(c0, c1), pixel[0], pixel[1], pixel[2], &d));
  WriteLe16(block, c0);
  WriteLe16(block + 2, c1);
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) != 0) block[4 + i / 4] = static_cast<uint8_t>(block[4 + i / 4] | entry << (2 * (i % 4)));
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
  const int one_colour = OneColourPixel(rgba, mask);
  if (one_colour >= 0) {
    OneColourBlock(rgba + 4 * one_colour, mask, block);
    return;
  }
  if ((mask & 0xFFFF) == 0) return;
  const BlockPixels pixels = GatherPixels(rgba, mask, weight_by_alpha);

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
