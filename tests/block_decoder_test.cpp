// SPDX-License-Identifier: MIT
// The block decoder: layouts, palette, blending, placement and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "decode/texture.h"
#include "fixtures/test_textures.h"
#include "support/canvas.h"

namespace dhtex {
namespace {

using fixtures::Bytes;
using testing::Bgr;
using testing::CheckerAt;
using testing::Grey;
using testing::GuardedCanvas;

// An 8-byte colour block.
Bytes ColourBlock(uint16_t c0, uint16_t c1, uint8_t indices_row0, uint8_t indices_row1, uint8_t indices_row2,
                  uint8_t indices_row3) {
  // Both endpoints are stored low byte first, so 0x07E0 becomes E0 07; then comes one index byte
  // for each row of four pixels.
  return {static_cast<uint8_t>(c0),
          static_cast<uint8_t>(c0 >> 8),
          static_cast<uint8_t>(c1),
          static_cast<uint8_t>(c1 >> 8),
          indices_row0,
          indices_row1,
          indices_row2,
          indices_row3};
}
// All indices are 0, so all 16 pixels take entry 0, the first endpoint, whatever the second one
// is.
Bytes SolidBlock(uint16_t colour) { return ColourBlock(colour, 0, 0, 0, 0, 0); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  // The result is built apart from the parts, so a caller may pass `data` as a part and assign the
  // result back to it.
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `available` is passed apart from the texture's own size so that a test can choose the length the
// decoder is told.
void Decode(const Bytes& texture, GuardedCanvas& canvas, int32_t available) {
  DecodeBlockPixels(texture.data(), canvas.pixels(), available, canvas.width(), canvas.height());
}

// Which of the four 4x4 quadrants of an 8x8 picture hold the opaque colour
// `expected` (top-left, top-right, bottom-left, bottom-right).
std::vector<bool> QuadrantsDecoded(const GuardedCanvas& canvas, Bgr expected) {
  std::vector<bool> decoded;
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      // `all` survives only if each pixel has the expected colour, `none` only if each still shows
      // the checkerboard. A quadrant that is partly written, or written in another colour, clears
      // both and fails the check below.
      bool all = true, none = true;
      for (int y = 4 * qy; y < 4 * qy + 4; ++y) {
        for (int x = 4 * qx; x < 4 * qx + 4; ++x) {
          const bool here = canvas.At(x, y) == expected;
          all = all && here;
          none = none && !here && canvas.At(x, y) == CheckerAt(x, y);
        }
      }
      EXPECT_TRUE(all || none) << "quadrant " << qx << "," << qy << " is partly decoded";
      decoded.push_back(all);
    }
  }
  return decoded;
}

// One row of the bounds table: the layout, the length the decoder is told, and which quadrants it
// must then fill, in the order of QuadrantsDecoded.
struct BoundCase {
  Layout layout;
  int32_t available;
  std::vector<bool> decoded;
};

class BlockBoundsTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BlockBoundsTest, DecodesOnlyWholeBlocks) {
  const BoundCase& c = GetParam();
  // 0x07E0 has all six green bits set and no red or blue, which widens to the (0, 255, 0) expected
  // below.
  const Bytes green_block = SolidBlock(0x07E0);
  const Bytes opaque_alpha(8, 0xFF);
  Bytes data;
  for (int i = 0; i < 4; ++i) {
    // With explicit alpha, a block is 16 bytes: 8 of alpha, here fully opaque, and then the 8
    // colour bytes.
    if (c.layout == Layout::BlockExplicitAlpha) data = Concat({data, opaque_alpha});
    data = Concat({data, green_block});
  }
  Bytes texture = fixtures::MakeTexture(c.layout, 8, 8, data);
  // The buffer ends where `available` does, so a read past the stated length would also leave the
  // vector. For a length beyond the pixel data, zeros fill the rest.
  texture.resize(static_cast<size_t>(std::max<int32_t>(c.available, 96)), 0x00);
  auto canvas = GuardedCanvas::Checkerboard(8, 8);
  Decode(texture, canvas, c.available);
  EXPECT_EQ(QuadrantsDecoded(canvas, Bgr{0, 255, 0}), c.decoded);
  // Bytes around the picture must be unchanged too, above all in the row whose length far exceeds
  // four blocks.
  EXPECT_TRUE(canvas.GuardsIntact());
}

// The lengths follow from pixel data that starts at byte 196. Four 8-byte blocks end at 196 + 32 =
// 228 and the first at 204; with 16-byte blocks the ends are 260 and 212. One byte less must drop
// the whole last block, not part of it. A length of 96 ends before any block, and 100000 must not
// yield more than the picture's four.
INSTANTIATE_TEST_SUITE_P(Rows, BlockBoundsTest,
                         ::testing::Values(BoundCase{Layout::BlockColourOnly, 228, {true, true, true, true}},
                                           BoundCase{Layout::BlockColourOnly, 227, {true, true, true, false}},
                                           BoundCase{Layout::BlockColourOnly, 204, {true, false, false, false}},
                                           BoundCase{Layout::BlockColourOnly, 203, {false, false, false, false}},
                                           BoundCase{Layout::BlockColourOnly, 96, {false, false, false, false}},
                                           BoundCase{Layout::BlockColourOnly, 100000, {true, true, true, true}},
                                           BoundCase{Layout::BlockExplicitAlpha, 260, {true, true, true, true}},
                                           BoundCase{Layout::BlockExplicitAlpha, 259, {true, true, true, false}},
                                           BoundCase{Layout::BlockExplicitAlpha, 212, {true, false, false, false}},
                                           BoundCase{Layout::BlockExplicitAlpha, 211, {false, false, false, false}}));

TEST(BlockDecoderTest, OpaqueWhiteStaysWhite) {
  // Exact blending: a fully opaque pixel stores its palette colour, not 15/16 of it.
  const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 4, 4, SolidBlock(0xFFFF));
  // Several backgrounds, because a blend that kept a share of the old pixel would still give white
  // over 0xFF.
  for (uint8_t before : {0x00, 0x66, 0x99, 0xFF}) {
    GuardedCanvas canvas(4, 4, before);
    Decode(texture, canvas, static_cast<int32_t>(texture.size()));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), Grey(255)) << x << "," << y;
  }
}

TEST(BlockDecoderTest, TransparentPixelsLeaveTheCheckerboardExactly) {
  const Bytes texture = fixtures::MakeTexture(Layout::BlockExplicitAlpha, 32, 32, [] {
    Bytes data;
    // A 32 x 32 picture has 8 x 8 = 64 blocks. Each has alpha 0 over pure red, so any colour that
    // leaks through is visible.
    for (int i = 0; i < 64; ++i) data = Concat({data, Bytes(8, 0x00), SolidBlock(0xF800)});
    return data;
  }());
  auto canvas = GuardedCanvas::Checkerboard(32, 32);
  // A copy taken before decoding, compared as a whole so that even a rounding error of one step in
  // a blend shows.
  const auto before = canvas.contents();
  Decode(texture, canvas, static_cast<int32_t>(texture.size()));
  EXPECT_EQ(canvas.contents(), before);
}

// Common BC1 decoders switch to three colours and transparency when c0 is not above c1; this one
// must keep four colours in either order.
TEST(BlockDecoderTest, FourColourPaletteWhateverTheEndpointOrder) {
  struct Row {
    uint16_t c0, c1;
    uint8_t expected[4];
  };
  // Entries 0 and 1 are the endpoints, entry 2 is (2*c0 + c1) / 3 and entry 3 is (c0 + 2*c1) / 3.
  // For black and white that gives 0, 255, 85, 170, and swapping the endpoints swaps each pair.
  const Row rows[] = {{0x0000, 0xFFFF, {0, 255, 85, 170}},
                      {0xFFFF, 0x0000, {255, 0, 170, 85}},
                      {0x1234, 0x1234, {0x10, 0x10, 0x10, 0x10}}};
  for (const auto& row : rows) {
    // 0xE4 is 11 10 01 00 in binary. Indices are read from the lowest bits, so pixels 0 to 3 of
    // each row use entries 0 to 3 and `expected[x]` is simply entry x.
    const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 4, 4,
                                                ColourBlock(row.c0, row.c1, 0xE4, 0xE4, 0xE4, 0xE4));
    GuardedCanvas canvas(4, 4);
    Decode(texture, canvas, static_cast<int32_t>(texture.size()));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // With equal endpoints, the middle entries are (2*v + v) / 3 = v, so all four pixels must
        // show the one widened colour.
        if (row.c0 == row.c1) {
          int b, g, r;
          Expand565(row.c0, &b, &g, &r);
          EXPECT_EQ(canvas.At(x, y), (Bgr{uint8_t(b), uint8_t(g), uint8_t(r)}));
        } else {
          EXPECT_EQ(canvas.At(x, y), Grey(row.expected[x])) << std::hex << row.c0 << " x=" << x;
        }
      }
    }
  }
}

// The index bytes give each row a single entry: 0xAA is all 2s, 0xFF all 3s, 0x00 all 0s and 0x55
// all 1s. Green tells rounding down from rounding to nearest: 8/3 must become 2, not 3.
TEST(BlockDecoderTest, MiddleEntriesRoundDownPerChannel) {
  // c0 = (1, 1, 1) widens to (8, 4, 8); c1 = 0. Entry 2 = 2*8/3 = 5 (blue, red), 2*4/3 = 2 (green).
  const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 4, 4,
                                              ColourBlock(0x0821, 0x0000, 0xAA, 0xFF, 0x00, 0x55));
  GuardedCanvas canvas(4, 4);
  Decode(texture, canvas, static_cast<int32_t>(texture.size()));
  EXPECT_EQ(canvas.At(0, 0), (Bgr{5, 2, 5}));  // index 2
  EXPECT_EQ(canvas.At(3, 1), (Bgr{2, 1, 2}));  // index 3: 8/3, 4/3
  EXPECT_EQ(canvas.At(1, 2), (Bgr{8, 4, 8}));  // index 0
  EXPECT_EQ(canvas.At(2, 3), (Bgr{0, 0, 0}));  // index 1
}

TEST(BlockDecoderTest, AlphaNibblesAreReadLowFirst) {
  // Alpha bytes 0xF0, 0x0F: pixels 0 and 3 of the top row transparent, 1 and 2 opaque.
  Bytes alpha = {0xF0, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes texture = fixtures::MakeTexture(Layout::BlockExplicitAlpha, 4, 4, Concat({alpha, SolidBlock(0x001F)}));
  auto canvas = GuardedCanvas::Checkerboard(4, 4);
  Decode(texture, canvas, static_cast<int32_t>(texture.size()));
  const Bgr blue = {255, 0, 0};
  // In 0xF0 the low nibble, 0, belongs to pixel 0 and the high one, 15, to pixel 1. Reading the
  // high nibble first would swap them, and this pixel would be blue.
  EXPECT_EQ(canvas.At(0, 0), Grey(0x99));
  EXPECT_EQ(canvas.At(1, 0), blue);
  EXPECT_EQ(canvas.At(2, 0), blue);
  EXPECT_EQ(canvas.At(3, 0), Grey(0x99));
  EXPECT_EQ(canvas.At(0, 1), blue);
}

TEST(BlockDecoderTest, PartialAlphaBlendsExactly) {
  // Alpha 5 of white (255) over 0x99 (153): (5*255 + 10*153 + 7) / 15 = 187.
  // Alpha 10 of white over 0x66 (102): (10*255 + 5*102 + 7) / 15 = 204.
  Bytes alpha(8, 0x55);
  const Bytes five = fixtures::MakeTexture(Layout::BlockExplicitAlpha, 4, 4, Concat({alpha, SolidBlock(0xFFFF)}));
  GuardedCanvas light(4, 4, 0x99);
  Decode(five, light, static_cast<int32_t>(five.size()));
  EXPECT_EQ(light.At(2, 2), Grey(187));
  Bytes ten = five;
  // Only the 8 alpha bytes change, each nibble from 5 to 10; the white colour block after them
  // stays.
  std::fill(ten.begin() + BlockDataOffset, ten.begin() + BlockDataOffset + 8, 0xAA);
  GuardedCanvas dark(4, 4, 0x66);
  Decode(ten, dark, static_cast<int32_t>(ten.size()));
  EXPECT_EQ(dark.At(1, 3), Grey(204));
}

TEST(BlockDecoderTest, BlocksRunTopDownLeftToRight) {
  // Four different colours, so that any exchange of blocks shows up in a corner.
  const Bytes data = Concat({SolidBlock(0xF800), SolidBlock(0x07E0), SolidBlock(0x001F), SolidBlock(0xFFFF)});
  const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 8, 8, data);
  GuardedCanvas canvas(8, 8);
  Decode(texture, canvas, static_cast<int32_t>(texture.size()));
  EXPECT_EQ(canvas.At(0, 0), (Bgr{0, 0, 255}));  // first block: top left, pure red
  EXPECT_EQ(canvas.At(7, 3), (Bgr{0, 255, 0}));  // second: top right
  EXPECT_EQ(canvas.At(0, 7), (Bgr{255, 0, 0}));  // third: bottom left
  EXPECT_EQ(canvas.At(7, 7), Grey(255));         // fourth: bottom right
  // The first block lands in the leftmost 12 bytes of the last four memory rows.
  const uint8_t* last_row = canvas.pixels() + 7 * RowStride(8);
  // Memory runs bottom-up, so the last row in memory is the picture's top row. Its first pixel is
  // red, stored as blue 0, green 0, red 255.
  EXPECT_EQ(last_row[0], 0);
  EXPECT_EQ(last_row[1], 0);
  EXPECT_EQ(last_row[2], 255);
}

TEST(BlockDecoderTest, EdgeBlocksWriteOnlyThePicturesOwnPixels) {
  // 5 x 6: two block columns and two block rows, the right and bottom ones
  // reaching past the picture. One spare byte a row.
  Bytes data;
  // Two by two blocks cover 8 x 8 pixels, of which only 5 x 6 belong to the picture.
  for (int i = 0; i < 4; ++i) data = Concat({data, SolidBlock(0xFFFF)});
  const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 5, 6, data);
  GuardedCanvas canvas(5, 6, 0x11);
  Decode(texture, canvas, static_cast<int32_t>(texture.size()));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(canvas.At(x, y), Grey(255)) << x << "," << y;
  // A row is 5 * 3 = 15 bytes padded to 16. Writing a sixth pixel would overwrite the spare byte
  // and run into the next row or the guards.
  EXPECT_TRUE(canvas.SpareBytesAre(0x11));
  EXPECT_TRUE(canvas.GuardsIntact());
}

TEST(BlockDecoderTest, EmptyPictureTouchesNothing) {
  for (auto [width, height] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{0, 0}}) {
    // 64 bytes of block data are present, so it is the empty size, not a lack of input, that must
    // stop the decoder.
    Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, width, height, Bytes(64, 0xFF));
    GuardedCanvas canvas(width, height);
    DecodeBlockPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), width, height);
    EXPECT_TRUE(canvas.GuardsIntact());
    // A fresh canvas of the same size shows what untouched contents look like.
    EXPECT_EQ(canvas.contents(), GuardedCanvas(width, height).contents());
  }
}

}  // namespace
}  // namespace dhtex
