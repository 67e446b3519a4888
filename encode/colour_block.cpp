// SPDX-License-Identifier: MIT
// One block at a time: alpha nibbles, 5:5:5 words, and colour blocks.
//
// Colour blocks start from libsquish's cluster fit in its DXT3 colour mode,
// which, like this format, knows only the four-colour palette (computed here
// in vector lanes, to libsquish's bits: see below). libsquish fits
// end points in real numbers and rounds them to 5:6:5, while this format
// rounds its two middle colours down: so the end points are then moved one
// step at a time, each candidate scored with this format's own palette, for
// as long as a step lowers the block's error. Blocks of one colour, most of
// the blocks of drawn pictures and text, need neither: a table gives the
// ends whose palette comes nearest to that colour.
//
// Why libsquish: NVTT 2.0 (Debian's libnvtt-dev) was measured too. Its DXT3
// blocks, decoded with this format's palette, scored lower (docs/performance.md),
// and it exports its own copy of libsquish's symbols, so that the two cannot
// share one process.
#include "simd/instructions.h"
#if DHTEX_X86 && !defined(__SSE2__)
#error "the colour block fit is written for SSE2 lanes, which every x86-64 has (the i686 builds ask for them)"
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "decode/texture.h"
#include "encoder.h"
#include "split_search.h"

namespace dhtex {

namespace {

// The pixels of a block that count. The float lanes are the scoring loop's:
// each distinct colour once, with the weights of its pixels added up, in 4, 8
// or 16 lanes; lanes past `distinct` repeat the first colour with weight 0.
struct BlockPixels {
  int count = 0;
  int place[16];    // pixel number in the block, 0 to 15
  int lane_of[16];  // the lane of the pixel's colour
  int distinct = 0, lanes = 0;
  bool weighted = false;
  uint32_t lane_colour[16];  // red, green and blue in one word, to find repeats
  float lane_red[16], lane_green[16], lane_blue[16], lane_weight[16];
};

BlockPixels GatherPixels(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha) {
  BlockPixels pixels;
  pixels.weighted = weight_by_alpha;
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const uint8_t* pixel = rgba + 4 * i;
    const uint32_t colour = pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 | static_cast<uint32_t>(pixel[2]) << 16;
    int lane = 0;
    while (lane < pixels.distinct && pixels.lane_colour[lane] != colour) ++lane;
    if (lane == pixels.distinct) {
      ++pixels.distinct;
      pixels.lane_colour[lane] = colour;
      pixels.lane_red[lane] = static_cast<float>(pixel[0]);
      pixels.lane_green[lane] = static_cast<float>(pixel[1]);
      pixels.lane_blue[lane] = static_cast<float>(pixel[2]);
      pixels.lane_weight[lane] = 0;
    }
    // As libsquish weighs them: alpha + 1, so no pixel counts for nothing.
    pixels.lane_weight[lane] += weight_by_alpha ? static_cast<float>(pixel[3] + 1) : 1.0f;
    pixels.place[pixels.count] = i;
    pixels.lane_of[pixels.count] = lane;
    ++pixels.count;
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

// End points as their fields, [end][channel]: red 5 bits, green 6, blue 5.
constexpr int kFieldLimit[3] = {31, 63, 31};
constexpr int kFieldShift[3] = {11, 5, 0};

inline int WidenField(int channel, int field) {
  return channel == 1 ? Widen6(static_cast<uint32_t>(field)) : Widen5(static_cast<uint32_t>(field));
}

// Four float lanes for the move scorer below: SSE2's on x86, where every
// build has them, else four plain floats (WebAssembly) taking the same steps
// in the same order, so that every score, and so every block, is the same.
#if defined(__SSE2__)
using Quad = __m128;
inline Quad QuadOf(float value) { return _mm_set1_ps(value); }
inline Quad LoadQuad(const float* from) { return _mm_loadu_ps(from); }
inline Quad AddQuads(Quad a, Quad b) { return _mm_add_ps(a, b); }
inline Quad SubtractQuads(Quad a, Quad b) { return _mm_sub_ps(a, b); }
inline Quad MultiplyQuads(Quad a, Quad b) { return _mm_mul_ps(a, b); }
inline Quad LesserOfQuads(Quad a, Quad b) { return _mm_min_ps(a, b); }
// (lane 0 + lane 2) + (lane 1 + lane 3).
inline float SumOfQuad(Quad sum) {
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
  return _mm_cvtss_f32(sum);
}
#else
struct Quad {
  float lane[4];
};
template <typename Operation>
inline Quad EachLane(Quad a, Quad b, Operation operation) {
  for (int i = 0; i < 4; ++i) a.lane[i] = operation(a.lane[i], b.lane[i]);
  return a;
}
inline Quad QuadOf(float value) { return {{value, value, value, value}}; }
inline Quad LoadQuad(const float* from) { return {{from[0], from[1], from[2], from[3]}}; }
inline Quad AddQuads(Quad a, Quad b) {
  return EachLane(a, b, [](float x, float y) { return x + y; });
}
inline Quad SubtractQuads(Quad a, Quad b) {
  return EachLane(a, b, [](float x, float y) { return x - y; });
}
inline Quad MultiplyQuads(Quad a, Quad b) {
  return EachLane(a, b, [](float x, float y) { return x * y; });
}
// As SSE's minps: where either is not a number, `b`.
inline Quad LesserOfQuads(Quad a, Quad b) {
  return EachLane(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline float SumOfQuad(Quad sum) { return (sum.lane[0] + sum.lane[2]) + (sum.lane[1] + sum.lane[3]); }
#endif

// The block's weighted squared error with given end points, each pixel taking
// its nearest palette colour, for the refinement's moves. A move changes one
// field of one end, so one channel of the palette: the squared distances in
// the other two channels are kept from the current end points, and only the
// moved channel's are computed again. Distances are whole numbers below 2^24,
// exact in floats, so a pixel's distance is the same however it is added up;
// the weighted sum is added in one fixed order, so that a score never depends
// on how it was reached (without weights it is exact, and so any order's).
class MoveScorer {
 public:
  explicit MoveScorer(const BlockPixels& pixels) : vectors_(pixels.lanes / 4) {
    for (int v = 0; v < vectors_; ++v) {
      value_[0][v] = LoadQuad(&pixels.lane_red[4 * v]);
      value_[1][v] = LoadQuad(&pixels.lane_green[4 * v]);
      value_[2][v] = LoadQuad(&pixels.lane_blue[4 * v]);
      weight_[v] = LoadQuad(&pixels.lane_weight[4 * v]);
    }
  }

  // Makes `fields` the ends that moves start from.
  void SetEnds(const int fields[2][3]) {
    Quad squared[3][4][4];
    for (int channel = 0; channel < 3; ++channel) {
      ChannelEntries(channel, fields[0][channel], fields[1][channel], palette_[channel]);
      for (int entry = 0; entry < 4; ++entry)
        for (int v = 0; v < vectors_; ++v) {
          const Quad d = SubtractQuads(QuadOf(static_cast<float>(palette_[channel][entry])), value_[channel][v]);
          squared[channel][entry][v] = MultiplyQuads(d, d);
        }
    }
    for (int channel = 0; channel < 3; ++channel)
      for (int entry = 0; entry < 4; ++entry)
        for (int v = 0; v < vectors_; ++v)
          rest_[channel][entry][v] = AddQuads(squared[(channel + 1) % 3][entry][v],
                                              squared[(channel + 2) % 3][entry][v]);
  }

  // The error of the current ends.
  float Error() const { return ErrorWith(0, palette_[0]); }

  // The error with the fields `first` and `second` of `channel` in place of
  // the current ends' (the other two channels as they are).
  float ErrorWithChannel(int channel, int first, int second) const {
    int entries[4];
    ChannelEntries(channel, first, second, entries);
    return ErrorWith(channel, entries);
  }

 private:
  // One channel of the palette: the two ends widened, then the two colours
  // a third and two thirds of the way, rounded down.
  static void ChannelEntries(int channel, int first, int second, int entries[4]) {
    entries[0] = WidenField(channel, first);
    entries[1] = WidenField(channel, second);
    entries[2] = (2 * entries[0] + entries[1]) / 3;
    entries[3] = (entries[0] + 2 * entries[1]) / 3;
  }

  float ErrorWith(int channel, const int entries[4]) const {
    Quad sum = QuadOf(0.0f);
    for (int v = 0; v < vectors_; ++v) {
      Quad least = QuadOf(3 * 65536.0f);
      for (int entry = 0; entry < 4; ++entry) {
        const Quad d = SubtractQuads(QuadOf(static_cast<float>(entries[entry])), value_[channel][v]);
        least = LesserOfQuads(least, AddQuads(MultiplyQuads(d, d), rest_[channel][entry][v]));
      }
      sum = AddQuads(sum, MultiplyQuads(least, weight_[v]));  // lanes past the colours weigh 0
    }
    return SumOfQuad(sum);
  }

  int vectors_;
  Quad value_[3][4], weight_[4];
  int palette_[3][4];
  Quad rest_[3][4][4];  // [channel][entry][vector]: the other two channels' squared distances
};

// Moves one end point's field one step at a time while a move lowers the
// error. (Moving both ends at once, alike or apart, was measured too: it cost
// time and gained nothing; docs/performance.md.)
void RefineEndPoints(const BlockPixels& pixels, uint32_t* c0, uint32_t* c1) {
  int fields[2][3];
  for (int channel = 0; channel < 3; ++channel) {
    fields[0][channel] = static_cast<int>(*c0 >> kFieldShift[channel]) & kFieldLimit[channel];
    fields[1][channel] = static_cast<int>(*c1 >> kFieldShift[channel]) & kFieldLimit[channel];
  }
  MoveScorer scorer(pixels);
  scorer.SetEnds(fields);
  float best = scorer.Error();
  // Each pass tries every move from where the last improvement left the ends,
  // until a pass finds none: the error falls with every move taken, so no
  // pair of ends comes twice and the passes end. (A cap of 16 passes cut a few
  // blocks short of that.)
  for (bool improved = true; improved && best > 0;) {
    improved = false;
    for (int channel = 0; channel < 3; ++channel) {
      for (int step = -1; step <= 1; step += 2) {
        for (int end = 0; end < 2; ++end) {
          const int moved = fields[end][channel] + step;
          if (moved < 0 || moved > kFieldLimit[channel]) continue;
          const float error = end == 0 ? scorer.ErrorWithChannel(channel, moved, fields[1][channel])
                                       : scorer.ErrorWithChannel(channel, fields[0][channel], moved);
          if (error < best) {
            best = error;
            fields[end][channel] = moved;
            scorer.SetEnds(fields);
            improved = true;
          }
        }
      }
    }
  }
  for (int end = 0; end < 2; ++end) {
    uint32_t colour = 0;
    for (int channel = 0; channel < 3; ++channel)
      colour |= static_cast<uint32_t>(fields[end][channel]) << kFieldShift[channel];
    *(end == 0 ? c0 : c1) = colour;
  }
}

// ---- End points from libsquish's cluster fit, in vector lanes -----------------
//
// libsquish's cluster fit in its four-colour mode, done here again because
// Debian builds libsquish with scalar floats only, and the fit was two thirds
// of the encoder's time. Every float operation is the one libsquish does, in
// its order, each lane of a vector doing the work of one candidate, so the end
// points come out bit for bit the same as libsquish's (a test holds the two
// together on thousands of blocks). The fit:
//  - takes the distinct colours as points in [0, 1], each weighted by the
//    square root of its pixels' weight;
//  - orders them along the principal axis of their weighted covariance (eight
//    power iterations);
//  - splits that order into four runs in every way, for palette entries 0, 2,
//    3 and 1, solves each split for its least-squares end points, snaps them
//    to 5:6:5 and scores them; the first split with the least score wins
//    (split_search.h, one candidate at a time or in SSE2's lanes or AVX's,
//    as the instruction level says: the same bits every way).
// The build keeps a * b + c as two roundings (-ffp-contract=off), else a
// compiler allowed to fuse them would change the results.

RunSums OrderedRuns(const BlockPixels& pixels) {
  const int count = pixels.distinct;
  float x[16], y[16], z[16], w[16];
  for (int i = 0; i < count; ++i) {
    x[i] = pixels.lane_red[i] / 255.0f;
    y[i] = pixels.lane_green[i] / 255.0f;
    z[i] = pixels.lane_blue[i] / 255.0f;
    // libsquish weighs a pixel (alpha + 1) / 256, or 1; the lane weight is
    // 256 times that, exactly, and the square root is libsquish's.
    w[i] = std::sqrt(pixels.lane_weight[i] / (pixels.weighted ? 256.0f : 1.0f));
  }

  // Weighted covariance about the weighted centroid.
  float total = 0, cx = 0, cy = 0, cz = 0;
  for (int i = 0; i < count; ++i) {
    total += w[i];
    cx += x[i] * w[i];
    cy += y[i] * w[i];
    cz += z[i] * w[i];
  }
  if (total > FLT_EPSILON) {
    const float scale = 1.0f / total;
    cx *= scale, cy *= scale, cz *= scale;
  }
  float m[6] = {};
  for (int i = 0; i < count; ++i) {
    const float ax = x[i] - cx, ay = y[i] - cy, az = z[i] - cz;
    const float bx = ax * w[i], by = ay * w[i], bz = az * w[i];
    m[0] += ax * bx, m[1] += ax * by, m[2] += ax * bz;
    m[3] += ay * by, m[4] += ay * bz, m[5] += az * bz;
  }

  // Its principal axis by power iteration, scaled so its largest part is 1.
  float vx = 1, vy = 1, vz = 1;
  for (int iteration = 0; iteration < 8; ++iteration) {
    float wx = m[0] * vx, wy = m[1] * vx, wz = m[2] * vx;
    wx = m[1] * vy + wx, wy = m[3] * vy + wy, wz = m[4] * vy + wz;
    wx = m[2] * vz + wx, wy = m[4] * vz + wy, wz = m[5] * vz + wz;
    const float scale = 1.0f / std::max(wx, std::max(wy, wz));
    vx = wx * scale, vy = wy * scale, vz = wz * scale;
  }

  // The points in order of where they fall on the axis (a stable sort).
  float along[16];
  int order[16];
  for (int i = 0; i < count; ++i) {
    along[i] = x[i] * vx + y[i] * vy + z[i] * vz;
    order[i] = i;
    for (int j = i; j > 0 && along[j] < along[j - 1]; --j) {
      std::swap(along[j], along[j - 1]);
      std::swap(order[j], order[j - 1]);
    }
  }

  RunSums sums;
  sums.count = count;
  float weighted[4][16];
  for (int i = 0; i < count; ++i) {
    const int p = order[i];
    weighted[0][i] = x[p] * w[p];
    weighted[1][i] = y[p] * w[p];
    weighted[2][i] = z[p] * w[p];
    weighted[3][i] = w[p];
  }
  for (int c = 0; c < 4; ++c) {
    for (int start = 0; start <= count; ++start) {
      float* run = sums.runs[c][start];
      float sum = 0;
      for (int end = start; end <= count; ++end) {
        run[end] = sum;
        if (end < count) sum += weighted[c][end];
      }
    }
  }
  return sums;
}

// libsquish's rounding of a snapped end point to 5:6:5.
uint32_t FieldOf(float value, float scale, int limit) {
  const int field = static_cast<int>(scale * value + 0.5f);
  return static_cast<uint32_t>(std::clamp(field, 0, limit));
}

#if DHTEX_X86
// SSE2's four lanes, for SearchSplits.
struct Sse2Lanes {
  using V = __m128;
  static constexpr int kWidth = 4;
  static V Set(float value) { return _mm_set1_ps(value); }
  static V Load(const float* from) { return _mm_loadu_ps(from); }
  static void Store(float* to, V v) { _mm_storeu_ps(to, v); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm_div_ps(a, b); }
  // Where either lane is not a number, `b`.
  static V Min(V a, V b) { return _mm_min_ps(a, b); }
  static V Max(V a, V b) { return _mm_max_ps(a, b); }
  static V Truncate(V v) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(v)); }
  static int LessMask(V a, V b) { return _mm_movemask_ps(_mm_cmplt_ps(a, b)); }
};
#endif

// One candidate at a time in plain floats, for SearchSplits: the fit's plain
// path, and the level that the others are held to.
struct PlainLanes {
  using V = float;
  static constexpr int kWidth = 1;
  static V Set(float value) { return value; }
  static V Load(const float* from) { return *from; }
  static void Store(float* to, V v) { *to = v; }
  static V Add(V a, V b) { return a + b; }
  static V Sub(V a, V b) { return a - b; }
  static V Mul(V a, V b) { return a * b; }
  static V Div(V a, V b) { return a / b; }
  // As SSE's minps and maxps: where either is not a number, `b`.
  static V Min(V a, V b) { return a < b ? a : b; }
  static V Max(V a, V b) { return a > b ? a : b; }
  // Only ever given values on the grid's range, which an int32_t holds.
  static V Truncate(V v) { return static_cast<float>(static_cast<int32_t>(v)); }
  static int LessMask(V a, V b) { return a < b ? 1 : 0; }
};

// The cluster fit's end points, the larger 5:6:5 value first as libsquish
// writes them; `pixels` has at least two distinct colours.
void ClusterFit(const BlockPixels& pixels, simd::Instructions most, uint32_t* c0, uint32_t* c1) {
  const RunSums sums = OrderedRuns(pixels);
  SplitEnds best{};
  switch (simd::Within(most)) {
#if DHTEX_X86
    case simd::Instructions::Avx2:
      best = SearchSplitsAvx(sums);
      break;
    case simd::Instructions::Ssse3:
      best = SearchSplits<Sse2Lanes>(sums);
      break;
#else
    case simd::Instructions::Avx2:
    // Never, but in WebAssembly SIMD's ssse3: there the four lanes measured
    // slower than one (emscripten truncates floats to integers a lane at a
    // time, docs/performance.md).
    case simd::Instructions::Ssse3:
#endif
    case simd::Instructions::Plain:
      best = SearchSplits<PlainLanes>(sums);
      break;
  }
  uint32_t ends[2];
  for (int e = 0; e < 2; ++e) {
    const float* v = e == 0 ? best.start : best.end;
    ends[e] = FieldOf(v[0], 31.0f, 31) << 11 | FieldOf(v[1], 63.0f, 63) << 5 | FieldOf(v[2], 31.0f, 31);
  }
  *c0 = std::max(ends[0], ends[1]);
  *c1 = std::min(ends[0], ends[1]);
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

  uint32_t c0, c1;
  ClusterFit(pixels, simd::ChosenInstructions(), &c0, &c1);
  RefineEndPoints(pixels, &c0, &c1);

  // The indices for the final end points, from this format's palette: the
  // nearest entry for each distinct colour, then for each of its pixels.
  const Palette p = PaletteOf(c0, c1);
  WriteLe16(block, c0);
  WriteLe16(block + 2, c1);
  uint32_t entry_of[16];
  for (int lane = 0; lane < pixels.distinct; ++lane) {
    uint32_t d;
    entry_of[lane] = static_cast<uint32_t>(NearestEntry(p, static_cast<int>(pixels.lane_red[lane]),
                                                        static_cast<int>(pixels.lane_green[lane]),
                                                        static_cast<int>(pixels.lane_blue[lane]), &d));
  }
  uint32_t indices = 0;  // two bits a pixel, pixel 0 lowest
  for (int i = 0; i < pixels.count; ++i) indices |= entry_of[pixels.lane_of[i]] << (2 * pixels.place[i]);
  WriteLe32(block + 4, indices);
}

void ClusterFitEnds(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha, uint16_t ends[2],
                    simd::Instructions most) {
  const BlockPixels pixels = GatherPixels(rgba, mask, weight_by_alpha);
  uint32_t c0 = 0, c1 = 0;
  if (pixels.distinct >= 2) ClusterFit(pixels, most, &c0, &c1);
  ends[0] = static_cast<uint16_t>(c0);
  ends[1] = static_cast<uint16_t>(c1);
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
