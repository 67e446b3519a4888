// SPDX-License-Identifier: MIT
// The raw decoder: pixel sizes, blending, placement and bounds.
#include <gtest/gtest.h>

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

int32_t PixelBytes(Layout layout) { return layout == Layout::Raw4 ? 4 : layout == Layout::Raw3 ? 3 : 2; }

// Pixel data whose every pixel is opaque pure green in `layout`.
Bytes GreenPixels(Layout layout, int32_t count) {
  Bytes data;
  for (int32_t i = 0; i < count; ++i) {
    if (layout == Layout::Raw4) data.insert(data.end(), {0, 255, 0, 255});
    if (layout == Layout::Raw3) data.insert(data.end(), {0, 255, 0});
    if (layout == Layout::Raw2) data.insert(data.end(), {0xE0, 0x03});
  }
  return data;
}

// How many pixels, in data order (bottom row first), hold green; checks that
// all others keep the checkerboard.
int32_t PixelsDecoded(const GuardedCanvas& canvas) {
  int32_t decoded = 0;
  bool ended = false;
  for (int32_t y = canvas.height() - 1; y >= 0; --y) {
    for (int32_t x = 0; x < canvas.width(); ++x) {
      if (!ended && canvas.At(x, y) == Bgr{0, 255, 0}) {
        ++decoded;
      } else {
        ended = true;
        EXPECT_EQ(canvas.At(x, y), CheckerAt(x, y)) << x << "," << y;
      }
    }
  }
  return decoded;
}

struct BoundCase {
  Layout layout;
  int32_t width, height;
  int32_t extra_bytes;  // available length beyond the header, in bytes
  int32_t decoded;
};

class RawBoundsTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(RawBoundsTest, DecodesOnlyWholePixels) {
  const BoundCase& c = GetParam();
  Bytes texture = fixtures::MakeTexture(c.layout, c.width, c.height, GreenPixels(c.layout, c.width * c.height + 4));
  const int32_t available = RawDataOffset + c.extra_bytes;
  texture.resize(static_cast<size_t>(std::max(available, 96)));
  auto canvas = GuardedCanvas::Checkerboard(c.width, c.height);
  DecodeRawPixels(texture.data(), canvas.pixels(), available, c.width, c.height);
  EXPECT_EQ(PixelsDecoded(canvas), c.decoded);
  EXPECT_TRUE(canvas.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Rows, RawBoundsTest,
                         ::testing::Values(
                             // Data that ends exactly at the available length decodes every pixel,
                             // the top-right one included, whatever the pixel size.
                             BoundCase{Layout::Raw4, 5, 3, 60, 15}, BoundCase{Layout::Raw3, 5, 3, 45, 15},
                             BoundCase{Layout::Raw2, 5, 3, 30, 15},
                             // One byte short loses exactly the last pixel.
                             BoundCase{Layout::Raw4, 5, 3, 59, 14}, BoundCase{Layout::Raw3, 5, 3, 44, 14},
                             BoundCase{Layout::Raw2, 5, 3, 29, 14},
                             // The least that is accepted, 96 bytes: 10 bytes of pixel data.
                             BoundCase{Layout::Raw4, 8, 2, 10, 2}, BoundCase{Layout::Raw3, 8, 2, 10, 3},
                             BoundCase{Layout::Raw2, 8, 2, 10, 5},
                             // Seven pixels and two more bytes: bottom row and two of the middle row.
                             BoundCase{Layout::Raw3, 5, 3, 23, 7},
                             // More data than the picture needs is never read.
                             BoundCase{Layout::Raw4, 5, 3, 68, 15}));

TEST(RawDecoderTest, OpaquePixelsAreStoredExactly) {
  // Bytes 255, 128 and 129 stay 255, 128 and 129 at alpha 255, over any canvas.
  for (Layout layout : {Layout::Raw4, Layout::Raw3}) {
    Bytes pixel = {255, 128, 129};
    if (layout == Layout::Raw4) pixel.push_back(255);
    const Bytes texture = fixtures::MakeTexture(layout, 1, 1, pixel);
    for (uint8_t before : {0x00, 0x66, 0x99, 0xFF}) {
      GuardedCanvas canvas(1, 1, before);
      DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 1, 1);
      EXPECT_EQ(canvas.At(0, 0), (Bgr{255, 128, 129})) << int(PixelBytes(layout));
    }
  }
}

TEST(RawDecoderTest, AlphaZeroLeavesTheCanvasAndHalfAlphaRoundsToNearest) {
  const Bytes texture = fixtures::MakeTexture(Layout::Raw4, 2, 1, {200, 10, 0, 0, 255, 0, 100, 128});
  auto canvas = GuardedCanvas::Checkerboard(2, 1);
  DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 2, 1);
  EXPECT_EQ(canvas.At(0, 0), Grey(0x99));
  // (128*S + 127*153 + 127) / 255 for S = 255, 0, 100.
  EXPECT_EQ(canvas.At(1, 0), (Bgr{204, 76, 126}));
}

TEST(RawDecoderTest, TwoBytePixelsReplaceTheCanvas) {
  const Bytes texture = fixtures::MakeTexture(Layout::Raw2, 4, 1, {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x21, 0x04});
  GuardedCanvas canvas(4, 1, 0x77);
  DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 4, 1);
  EXPECT_EQ(canvas.At(0, 0), (Bgr{0xA5, 0x8C, 0x21}));
  EXPECT_EQ(canvas.At(1, 0), Grey(255));
  EXPECT_EQ(canvas.At(2, 0), Grey(0));
  EXPECT_EQ(canvas.At(3, 0), Grey(8));
}

TEST(RawDecoderTest, DataRunsBottomUp) {
  // 2 x 2: the first two pixels are the bottom row, left first.
  const Bytes texture = fixtures::MakeTexture(Layout::Raw3, 2, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
  GuardedCanvas canvas(2, 2);
  DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 2, 2);
  EXPECT_EQ(canvas.At(0, 1), Grey(1));
  EXPECT_EQ(canvas.At(1, 1), Grey(2));
  EXPECT_EQ(canvas.At(0, 0), Grey(3));
  EXPECT_EQ(canvas.At(1, 0), Grey(4));
  EXPECT_EQ(canvas.pixels()[0], 1);  // the first memory row is the bottom row
}

TEST(RawDecoderTest, SpareBytesAreSteppedOver) {
  for (Layout layout : {Layout::Raw4, Layout::Raw3, Layout::Raw2}) {
    const Bytes texture = fixtures::MakeTexture(layout, 5, 3, GreenPixels(layout, 15));
    GuardedCanvas canvas(5, 3, 0x11);
    DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 5, 3);
    EXPECT_TRUE(canvas.SpareBytesAre(0x11));
    EXPECT_EQ(canvas.At(4, 0), (Bgr{0, 255, 0}));
    EXPECT_TRUE(canvas.GuardsIntact());
  }
}

TEST(RawDecoderTest, FixedSizeTexturesDecodeLikeAnyOther) {
  // FormatByte 0x74 measures 250 x 250; 0x3D074 is below 250 * 250 * 4, so 3-byte pixels.
  Bytes texture = fixtures::MakeHeader(0x3D074, 1, 1);
  const Bytes pixels = GreenPixels(Layout::Raw3, 250 * 250);
  texture.insert(texture.end(), pixels.begin(), pixels.end());
  int32_t width = 0, height = 0;
  ASSERT_EQ(CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height),
            TextureCheck::Accepted);
  ASSERT_EQ(width, 250);
  auto canvas = GuardedCanvas::Checkerboard(250, 250);
  DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), 250, 250);
  EXPECT_EQ(PixelsDecoded(canvas), 250 * 250);
}

TEST(RawDecoderTest, EmptyPictureTouchesNothing) {
  for (auto [width, height] : {std::pair{0, 3}, std::pair{3, 0}}) {
    const Bytes texture = fixtures::MakeTexture(Layout::Raw3, width, height, Bytes(64, 0xFF));
    GuardedCanvas canvas(width, height);
    DecodeRawPixels(texture.data(), canvas.pixels(), static_cast<int32_t>(texture.size()), width, height);
    EXPECT_TRUE(canvas.GuardsIntact());
  }
}

}  // namespace
}  // namespace dhtex
