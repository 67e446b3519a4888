// SPDX-License-Identifier: MIT
// Every instruction level, with both stores (the canvas and the RGBA form),
// over the whole range of what it computes: the palette of every pair of end
// colours, the 4-bit blend of every palette value at every alpha over both
// greys, and the cases at the edges of the wider paths (alpha blocks opaque
// in part, data cut short, every small width), each against the reference
// decoder or values worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "decode/picture_internal.h"
#include "decode/texture.h"
#include "fixtures/test_textures.h"
#include "support/canvas.h"
#include "support/levels.h"

namespace dhtex {
namespace {

using fixtures::Bytes;
using testing::Bgr;
using testing::CheckerAt;
using testing::GuardedBytes;
using testing::GuardedCanvas;
using testing::kAllInstructions;
using testing::MatchesTheReferenceAtEveryLevel;

// End colours from one number 0..63: green takes it whole (every 6-bit
// value), blue its low five bits and red its high five, so that the pairs of
// two such numbers hold every pair of 5-bit and of 6-bit values.
uint16_t EndColour(uint32_t n) { return static_cast<uint16_t>(((n >> 1) << 11) | (n << 5) | (n & 31)); }

// A colour block of the ends numbered `first` and `second`, its rows
// choosing `rows[r]`.
void AppendColourBlock(Bytes& data, uint32_t first, uint32_t second, const uint8_t rows[4]) {
  const uint16_t c0 = EndColour(first), c1 = EndColour(second);
  data.insert(data.end(), {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
                           static_cast<uint8_t>(c1 >> 8), rows[0], rows[1], rows[2], rows[3]});
}

// Every entry in every row and every column: four orders of 0, 1, 2, 3.
constexpr uint8_t kEveryEntryEverywhere[4] = {0xE4, 0x1B, 0x4E, 0xB1};

TEST(LevelsTest, PaletteOfEveryPairOfEnds) {
  // Block (column j, row i) has the ends numbered i and j: 64 x 64 blocks.
  for (Layout layout : {Layout::BlockColourOnly, Layout::BlockExplicitAlpha}) {
    Bytes data;
    for (uint32_t i = 0; i < 64; ++i) {
      for (uint32_t j = 0; j < 64; ++j) {
        if (layout == Layout::BlockExplicitAlpha) data.insert(data.end(), 8, 0xFF);
        AppendColourBlock(data, i, j, kEveryEntryEverywhere);
      }
    }
    const Bytes texture = fixtures::MakeTexture(layout, 256, 256, data);
    EXPECT_TRUE(MatchesTheReferenceAtEveryLevel(texture, static_cast<int32_t>(texture.size()), 256, 256))
        << (layout == Layout::BlockColourOnly ? "colour only" : "explicit alpha");
  }
}

// Every index byte in every row of a block and at every place in a run of
// eight blocks (the widest step of a run; a run of four is its first or
// second half), over each of the masks that place them: opaque blocks, and
// blocks blended pixel by pixel.
TEST(LevelsTest, EveryIndexByteAtEveryPlace) {
  const Bytes alpha_kinds[] = {{}, Bytes(8, 0xFF), {0x0F, 0xF0, 0x5A, 0xA5, 0x37, 0x73, 0xE1, 0x1E}};
  for (const Bytes& alpha : alpha_kinds) {
    const Layout layout = alpha.empty() ? Layout::BlockColourOnly : Layout::BlockExplicitAlpha;
    // Block n = 8m + k (k its place in its run) has index byte
    // m + 64r + 37k in row r: each of the 256 for every row and place.
    Bytes data;
    for (uint32_t n = 0; n < 4096; ++n) {
      uint8_t rows[4];
      for (uint32_t r = 0; r < 4; ++r) rows[r] = static_cast<uint8_t>(n / 8 + 64 * r + 37 * (n % 8));
      data.insert(data.end(), alpha.begin(), alpha.end());
      AppendColourBlock(data, 5, 58, rows);
    }
    const Bytes texture = fixtures::MakeTexture(layout, 256, 256, data);
    EXPECT_TRUE(MatchesTheReferenceAtEveryLevel(texture, static_cast<int32_t>(texture.size()), 256, 256))
        << "alpha block of " << alpha.size() << " bytes";
  }
}

// A picture of explicit-alpha blocks, `block(n)` appending the 16 bytes of
// block n for n below `count`, in which every block stands over both greys:
// in every eight block columns the last four repeat the first four one
// checkerboard square to the right. 400 block columns, as many rows as that
// takes; the last row starts again from block 0.
struct BlockPicture {
  Bytes texture;
  int32_t width, height;
};

BlockPicture OverBothGreys(int32_t count, const std::function<void(Bytes&, int32_t)>& block) {
  constexpr int32_t kBlocksAcross = 400, kPerRow = kBlocksAcross / 2;
  const int32_t block_rows = (count + kPerRow - 1) / kPerRow;
  Bytes data;
  for (int32_t by = 0; by < block_rows; ++by) {
    for (int32_t bx = 0; bx < kBlocksAcross; ++bx) block(data, (by * kPerRow + bx / 8 * 4 + bx % 4) % count);
  }
  const int32_t width = 4 * kBlocksAcross, height = 4 * block_rows;
  return {fixtures::MakeTexture(Layout::BlockExplicitAlpha, width, height, data), width, height};
}

// Alpha `a` of any value over either grey reaches the blend through one of
// two paths at each wider level: a block of sixteen equal alphas blends its
// palette once, the others blend pixel by pixel. Blue and red take 136
// values from palettes and green 245; the blend meets no others.
TEST(LevelsTest, FourBitBlendOfEveryPaletteValueAtEveryAlphaOverBothGreys) {
  // Sixteen equal alphas: block n is the pair n / 16 at alpha n % 16.
  const BlockPicture equal = OverBothGreys(4096 * 16, [](Bytes& data, int32_t n) {
    data.insert(data.end(), 8, static_cast<uint8_t>((n % 16) * 0x11));
    AppendColourBlock(data, static_cast<uint32_t>(n / 16) / 64, static_cast<uint32_t>(n / 16) % 64,
                      kEveryEntryEverywhere);
  });
  EXPECT_TRUE(MatchesTheReferenceAtEveryLevel(equal.texture, static_cast<int32_t>(equal.texture.size()), equal.width,
                                              equal.height))
      << "sixteen equal alphas";

  // Pixel by pixel: each row shows entries 0, 1, 2, 3, and entry k of row r
  // in block n has alpha 4 * (n % 4) + (r + k) % 4, so that the four blocks
  // of a pair give each entry every alpha.
  const uint8_t in_order[4] = {0xE4, 0xE4, 0xE4, 0xE4};
  const BlockPicture mixed = OverBothGreys(4096 * 4, [&](Bytes& data, int32_t n) {
    const uint32_t high = 4 * static_cast<uint32_t>(n % 4);
    for (uint32_t r = 0; r < 4; ++r) {
      for (uint32_t k = 0; k < 4; k += 2) {
        data.push_back(static_cast<uint8_t>((high + (r + k) % 4) | ((high + (r + k + 1) % 4) << 4)));
      }
    }
    AppendColourBlock(data, static_cast<uint32_t>(n / 4) / 64, static_cast<uint32_t>(n / 4) % 64, in_order);
  });
  EXPECT_TRUE(MatchesTheReferenceAtEveryLevel(mixed.texture, static_cast<int32_t>(mixed.texture.size()), mixed.width,
                                              mixed.height))
      << "alphas pixel by pixel";
}

// The exact 4-bit blend, worked out by hand.
uint8_t Blend15(uint32_t alpha, uint32_t value, uint32_t background) {
  return static_cast<uint8_t>((alpha * value + (15 - alpha) * background + 7) / 15);
}

// The alpha of pixel k of row r in an alpha block.
uint32_t AlphaOf(const Bytes& alpha_block, int32_t r, int32_t k) {
  const uint8_t byte = alpha_block[static_cast<size_t>(2 * r + k / 2)];
  return k % 2 == 0 ? byte & 15u : byte >> 4u;
}

// A block may be taken as opaque only when all sixteen of its alphas are 15.
TEST(LevelsTest, AlphaBlocksOpaqueOnlyInPart) {
  const Bytes alpha_blocks[] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},  // rows 0-1 opaque, rows 2-3 clear
      {0xFF, 0xFF, 0xFF, 0xFF, 0x77, 0x77, 0x77, 0x77},  // rows 0-1 opaque, rows 2-3 alpha 7
      {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // rows 0-1 clear, rows 2-3 opaque
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // only the last pixel not opaque
      {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // only the first pixel not opaque
  };
  // Pure red, 255 in red and 0 in the others, in every pixel.
  const Bytes red_block = {0x00, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes opaque(8, 0xFF);
  for (const Bytes& odd : alpha_blocks) {
    // Alone (no run of four), and at each place in a run of eight opaque
    // ones (the widest step of a run).
    for (int32_t place = -1; place < 8; ++place) {
      const int32_t width = place < 0 ? 4 : 32;
      Bytes data;
      for (int32_t b = 0; b < width / 4; ++b) {
        const Bytes& alpha = (place < 0 || b == place) ? odd : opaque;
        data.insert(data.end(), alpha.begin(), alpha.end());
        data.insert(data.end(), red_block.begin(), red_block.end());
      }
      const Bytes texture = fixtures::MakeTexture(Layout::BlockExplicitAlpha, width, 4, data);
      const int32_t available = static_cast<int32_t>(texture.size());
      const int32_t odd_x0 = place < 0 ? 0 : 4 * place;
      auto alpha_at = [&](int32_t x, int32_t y) {
        return x >= odd_x0 && x < odd_x0 + 4 ? AlphaOf(odd, y, x - odd_x0) : 15u;
      };
      SCOPED_TRACE(::testing::Message() << "alpha block ending " << std::hex << int(odd[7]) << std::dec << ", place "
                                        << place);
      for (simd::Instructions most : kAllInstructions) {
        GuardedCanvas canvas(width, 4, 0x3C);
        DecodePictureUsing(texture.data(), available, canvas.canvas(), most);
        for (int32_t y = 0; y < 4; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const uint8_t grey = CheckerAt(x, y)[0];
            const uint32_t a = alpha_at(x, y);
            ASSERT_EQ(canvas.At(x, y), (Bgr{Blend15(a, 0, grey), Blend15(a, 0, grey), Blend15(a, 255, grey)}))
                << simd::InstructionsName(most) << " at " << x << "," << y;
          }
        }
      }
      for (simd::Instructions most : kAllInstructions) {
        GuardedBytes rgba(static_cast<size_t>(width) * 16, 0x3C);
        DecodePictureRgbaUsing(texture.data(), available, rgba.data(), width, 4, most);
        ASSERT_TRUE(rgba.GuardsIntact()) << simd::InstructionsName(most);
        for (int32_t y = 0; y < 4; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = rgba.data() + static_cast<size_t>(y * width + x) * 4;
            ASSERT_EQ(Bytes(pixel, pixel + 4), (Bytes{255, 0, 0, static_cast<uint8_t>(alpha_at(x, y) * 17)}))
                << simd::InstructionsName(most) << " RGBA at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Data cut short: what the data holds is decoded, and every other pixel of
// the picture is the checkerboard, over a canvas that held something else.
struct CutCase {
  Layout layout;
  int32_t units;  // whole blocks or pixels in the data
};

// One opaque pure-green unit of `layout`.
Bytes GreenUnit(Layout layout) {
  switch (layout) {
    case Layout::BlockColourOnly:
      return {0xE0, 0x07, 0, 0, 0, 0, 0, 0};
    case Layout::BlockExplicitAlpha:
      return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0, 0, 0, 0, 0, 0};
    case Layout::Raw4:
      return {0, 255, 0, 255};
    case Layout::Raw3:
      return {0, 255, 0};
    case Layout::Raw2:
      return {0xE0, 0x03};
  }
  return {};
}

class CutShortTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShortTest, TheRestIsTheCheckerboardAtEveryLevel) {
  const CutCase& c = GetParam();
  // 38 x 11: nine whole blocks a block row and one past the edge, three
  // block rows, two spare bytes a row; raw rows of 38 pixels, bottom first.
  const int32_t width = 38, height = 11;
  const bool block = IsBlockLayout(c.layout);
  const int32_t all_units = block ? 10 * 3 : width * height;
  Bytes data;
  for (int32_t i = 0; i < all_units; ++i) {
    const Bytes unit = GreenUnit(c.layout);
    data.insert(data.end(), unit.begin(), unit.end());
  }
  const Bytes texture = fixtures::MakeTexture(c.layout, width, height, data);
  const int32_t header = static_cast<int32_t>(texture.size() - data.size());
  // Whole units, and the next one but its last byte.
  const int32_t available = std::max(
      MinTextureLength, header + c.units * UnitSize(c.layout) + (c.units < all_units ? UnitSize(c.layout) - 1 : 0));
  auto decoded = [&](int32_t x, int32_t y) {
    return block ? (y / 4) * 10 + x / 4 < c.units : (height - 1 - y) * width + x < c.units;
  };
  for (simd::Instructions most : kAllInstructions) {
    GuardedCanvas canvas(width, height, 0x3C);
    DecodePictureUsing(texture.data(), available, canvas.canvas(), most);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(canvas.At(x, y), decoded(x, y) ? (Bgr{0, 255, 0}) : CheckerAt(x, y))
            << simd::InstructionsName(most) << " at " << x << "," << y;
      }
    }
    EXPECT_TRUE(canvas.SpareBytesAre(0x3C)) << simd::InstructionsName(most);
    EXPECT_TRUE(canvas.GuardsIntact()) << simd::InstructionsName(most);
  }
  for (simd::Instructions most : kAllInstructions) {
    GuardedBytes rgba(static_cast<size_t>(width * height) * 4, 0x3C);
    DecodePictureRgbaUsing(texture.data(), available, rgba.data(), width, height, most);
    ASSERT_TRUE(rgba.GuardsIntact()) << simd::InstructionsName(most);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = rgba.data() + static_cast<size_t>(y * width + x) * 4;
        ASSERT_EQ(Bytes(pixel, pixel + 4), decoded(x, y) ? (Bytes{0, 255, 0, 255}) : (Bytes{0, 0, 0, 0}))
            << simd::InstructionsName(most) << " RGBA at " << x << "," << y;
      }
    }
  }
}

// Cut short in a picture of several squares of each kind of square row, so
// that the rest is painted once a kind and copied: in a block row and in a
// raw row, at every level and in both stores.
TEST(LevelsTest, CutShortInATallPicture) {
  const int32_t width = 45, height = 83;
  for (Layout layout : {Layout::BlockColourOnly, Layout::Raw3}) {
    const bool block = IsBlockLayout(layout);
    const int32_t units = block ? 12 * 21 : width * height;
    Bytes data(static_cast<size_t>(units * UnitSize(layout)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + i / 5);
    const Bytes texture = fixtures::MakeTexture(layout, width, height, data);
    const int32_t header = static_cast<int32_t>(texture.size() - data.size());
    for (int32_t cut : {0, 7, 12 * 5 + 3, units - 1}) {
      const int32_t available = std::max(MinTextureLength, header + cut * UnitSize(layout));
      EXPECT_TRUE(MatchesTheReferenceAtEveryLevel(texture, available, width, height))
          << "layout " << int(layout) << ", " << cut << " units";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MidRow, CutShortTest,
                         ::testing::Values(
                             // Block rows: none, within the first, exactly one, within the second
                             // before and after a run of four, all but the last block, all.
                             CutCase{Layout::BlockColourOnly, 0}, CutCase{Layout::BlockColourOnly, 3},
                             CutCase{Layout::BlockColourOnly, 10}, CutCase{Layout::BlockColourOnly, 13},
                             CutCase{Layout::BlockColourOnly, 15}, CutCase{Layout::BlockColourOnly, 29},
                             CutCase{Layout::BlockColourOnly, 30}, CutCase{Layout::BlockExplicitAlpha, 3},
                             CutCase{Layout::BlockExplicitAlpha, 13}, CutCase{Layout::BlockExplicitAlpha, 15},
                             CutCase{Layout::BlockExplicitAlpha, 29},
                             // Raw rows: within the first, exactly one, within the third before
                             // and past eight and sixteen pixels, all but the last pixel, all.
                             CutCase{Layout::Raw4, 20}, CutCase{Layout::Raw4, 38}, CutCase{Layout::Raw4, 76 + 7},
                             CutCase{Layout::Raw4, 76 + 21}, CutCase{Layout::Raw4, 417}, CutCase{Layout::Raw4, 418},
                             CutCase{Layout::Raw3, 20}, CutCase{Layout::Raw3, 76 + 21}, CutCase{Layout::Raw3, 417},
                             CutCase{Layout::Raw2, 20}, CutCase{Layout::Raw2, 38}, CutCase{Layout::Raw2, 76 + 9},
                             CutCase{Layout::Raw2, 76 + 17}, CutCase{Layout::Raw2, 76 + 33},
                             CutCase{Layout::Raw2, 417}));

// Every width from 1 to 70 in each layout, with opaque runs that take the
// wider paths' shortcuts and stop anywhere in a row: the loop bounds of
// every level against the reference, spare bytes and guards included.
TEST(LevelsTest, EveryWidthUpTo70) {
  for (Layout layout :
       {Layout::BlockColourOnly, Layout::BlockExplicitAlpha, Layout::Raw4, Layout::Raw3, Layout::Raw2}) {
    for (int32_t width = 1; width <= 70; ++width) {
      const int32_t height = 9;
      const int32_t units = IsBlockLayout(layout) ? ((width + 3) / 4) * 3 : width * height;
      const int32_t unit_size = UnitSize(layout);
      Bytes data(static_cast<size_t>(units * unit_size));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + i / 7);
      const int32_t units_a_row = IsBlockLayout(layout) ? (width + 3) / 4 : width;
      for (int32_t u = 0; u < units; ++u) {
        uint8_t* unit = &data[static_cast<size_t>(u * unit_size)];
        // Units opaque (alpha 255, or sixteen alphas of 15), but in every
        // third row every fifth unit as it came.
        if (u / units_a_row % 3 == 1 && u % 5 == 4) continue;
        if (layout == Layout::Raw4) unit[3] = 0xFF;
        if (layout == Layout::BlockExplicitAlpha) std::fill(unit, unit + 8, 0xFF);
      }
      const Bytes texture = fixtures::MakeTexture(layout, width, height, data);
      ASSERT_TRUE(MatchesTheReferenceAtEveryLevel(texture, static_cast<int32_t>(texture.size()), width, height))
          << "layout " << int(layout) << ", width " << width;
    }
  }
}

// The canvas as top-down RGBA at every level and every width up to 70: the
// wider paths' loops and the rest of a row, no spare row byte taken for a
// pixel (they hold a value no pixel has), nothing written outside the output.
TEST(LevelsTest, RgbaFromCanvasAtEveryWidth) {
  for (int32_t width = 1; width <= 70; ++width) {
    const int32_t height = 5;
    GuardedCanvas canvas(width, height, 0xEE);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const int32_t v = (x * 7 + y * 3) % 85;
        canvas.Set(x, y, {static_cast<uint8_t>(v), static_cast<uint8_t>(v + 85), static_cast<uint8_t>(v + 170)});
      }
    }
    for (simd::Instructions most : kAllInstructions) {
      GuardedBytes rgba(static_cast<size_t>(width) * height * 4, 0x5A);
      RgbaFromCanvasUsing(canvas.canvas(), rgba.data(), most);
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t* pixel = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
          const Bgr bgr = canvas.At(x, y);
          ASSERT_EQ((std::vector<uint8_t>{pixel, pixel + 4}), (std::vector<uint8_t>{bgr[2], bgr[1], bgr[0], 255}))
              << "width " << width << ", pixel " << x << ", " << y << ", level " << simd::InstructionsName(most);
        }
      }
      EXPECT_TRUE(rgba.GuardsIntact()) << "width " << width << ", level " << simd::InstructionsName(most);
    }
  }
}

// Blocks whose alphas vary in every block (random bytes), at every width
// from 1 to 70 and in last block rows of one, two and three picture rows:
// the runs of blended blocks, eight or four at a time, stop anywhere in a row
// and cross the checkerboard's squares wherever the picture puts them.
TEST(LevelsTest, AlphasVaryingInEveryBlockAtEveryWidth) {
  std::mt19937 random(28);
  for (int32_t height : {9, 10, 11}) {
    for (int32_t width = 1; width <= 70; ++width) {
      Bytes data(static_cast<size_t>((width + 3) / 4 * ((height + 3) / 4) * 16));
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() >> 24);
      const Bytes texture = fixtures::MakeTexture(Layout::BlockExplicitAlpha, width, height, data);
      ASSERT_TRUE(MatchesTheReferenceAtEveryLevel(texture, static_cast<int32_t>(texture.size()), width, height))
          << "width " << width << ", height " << height;
    }
  }
}

}  // namespace
}  // namespace dhtex
