// SPDX-License-Identifier: MIT
// The checkerboard, the pipeline, the RGBA form, and the whole decoder against
// the plain reference decoder and against libsquish.
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/picture_internal.h"
#include "decode/texture.h"
#include "fixtures/samples.h"
#include "fixtures/test_textures.h"
#include "support/canvas.h"
#include "support/expected_png.h"
#include "support/levels.h"
#include "support/random_texture.h"
#include "support/reference_decoder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace dhtex {
namespace {

using fixtures::Bytes;
using testing::Bgr;
using testing::Grey;
using testing::GuardedCanvas;
using testing::MakeRandomTexture;
using testing::RandomTexture;

TEST(FillCheckerboardTest, AnchoredAtTheTopRow) {
  struct Row {
    int32_t width, height, x, y;
    uint8_t value;
  };
  const Row rows[] = {
      {1, 1, 0, 0, 0x99},     {17, 1, 15, 0, 0x99},   {17, 1, 16, 0, 0x66},   {32, 32, 0, 0, 0x99},
      {32, 32, 31, 31, 0x99}, {32, 32, 16, 0, 0x66},  {32, 32, 0, 16, 0x66},  {16, 17, 0, 0, 0x99},
      {16, 17, 0, 16, 0x66},  {40, 40, 33, 33, 0x99}, {40, 40, 33, 17, 0x66},
  };
  for (const auto& row : rows) {
    GuardedCanvas canvas(row.width, row.height);
    FillCheckerboard(canvas.canvas());
    EXPECT_EQ(canvas.At(row.x, row.y), Grey(row.value))
        << row.width << "x" << row.height << " at " << row.x << "," << row.y;
  }
}

// Rows lie bottom-up in memory, so the first byte of the canvas belongs to picture row height - 1.
// For height 17 that is row 16 and 0x66; for height 33 it is row 32 and 0x99 again. A pattern
// anchored at the start of memory would give 0x99 for every height.
TEST(FillCheckerboardTest, FirstMemoryRowPhaseFollowsTheHeight) {
  for (int32_t height : {1, 16, 17, 32, 33, 48, 49, 64}) {
    GuardedCanvas canvas(3, height);
    FillCheckerboard(canvas.canvas());
    const uint8_t expected = ((height - 1) & 16) ? 0x66 : 0x99;
    EXPECT_EQ(canvas.pixels()[0], expected) << height;
  }
}

// Rows are painted once for each kind of square row and copied: heights of
// one row, of both kinds, and of several squares of each.
TEST(FillCheckerboardTest, LeavesSpareBytesAndWritesEveryPixel) {
  for (int32_t height : {1, 19, 70}) {
    // With three bytes a pixel and rows padded to a multiple of four, these widths leave 1, 2, 3,
    // 1 and 3 spare bytes.
    for (int32_t width : {1, 2, 3, 5, 47}) {
      GuardedCanvas canvas(width, height, 0x11);
      FillCheckerboard(canvas.canvas());
      EXPECT_TRUE(canvas.SpareBytesAre(0x11)) << width << "x" << height;
      EXPECT_TRUE(canvas.GuardsIntact());
      // Starts with the same filler as the canvas, so comparing the whole buffers covers the spare
      // bytes too.
      std::vector<uint8_t> expected(canvas.size(), 0x11);
      reference::FillCheckerboard(expected.data(), width, height);
      EXPECT_EQ(canvas.contents(), expected) << width << "x" << height;
    }
  }
}

TEST(DecodePictureTest, FormatByteChoosesTheDecoder) {
  // The same 4 x 4 header fields measure differently per kind, so fill the
  // pixel data with a pattern that both decoders turn into non-grey pixels.
  struct Row {
    uint32_t format_word;
    bool block;
  };
  for (const Row& row : {Row{0x90, true}, Row{0x84, false}, Row{0x74, false}}) {
    const int32_t side = row.format_word == 0x74 ? 250 : 4;
    Bytes texture = fixtures::MakeHeader(row.format_word, side, side);
    texture.resize(texture.size() + 250 * 250 * 2, 0xF8);
    int32_t width = 0, height = 0;
    ASSERT_EQ(CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height),
              TextureCheck::Accepted);
    GuardedCanvas canvas(width, height);
    DecodePicture(texture.data(), static_cast<int32_t>(texture.size()), canvas.canvas());
    GuardedCanvas block_only(width, height);
    FillCheckerboard(block_only.canvas());
    GuardedCanvas raw_only = block_only;
    DecodeBlockPixels(texture.data(), block_only.pixels(), static_cast<int32_t>(texture.size()), width, height);
    DecodeRawPixels(texture.data(), raw_only.pixels(), static_cast<int32_t>(texture.size()), width, height);
    ASSERT_NE(block_only.contents(), raw_only.contents());
    EXPECT_EQ(canvas.contents(), (row.block ? block_only : raw_only).contents()) << std::hex << row.format_word;
  }
}

// A 20 x 20 picture needs 5 x 5 blocks, yet 96 bytes are accepted with none of them there. A
// missing block must leave the checkerboard as it is.
TEST(DecodePictureTest, BlockTextureWithoutDataIsPlainCheckerboard) {
  Bytes texture = fixtures::MakeHeader(0x80, 20, 20);
  texture.resize(96);
  int32_t width = 0, height = 0;
  ASSERT_EQ(CheckTexture(texture.data(), 96, &width, &height), TextureCheck::Accepted);
  GuardedCanvas canvas(20, 20), expected(20, 20);
  DecodePicture(texture.data(), 96, canvas.canvas());
  FillCheckerboard(expected.canvas());
  EXPECT_EQ(canvas.contents(), expected.contents());
}

// The header is followed by 100 bytes of 0xFF, so it is the zero width and not a lack of data that
// must stop the decoders. The null canvas rules out any write at all; the guarded one catches a
// stray write at a real address.
TEST(DecodePictureTest, EmptyPictureWritesNothingAndNeedsNoCanvas) {
  for (Layout layout : {Layout::BlockColourOnly, Layout::Raw4}) {
    const Bytes texture = fixtures::MakeTexture(layout, 0, 9, Bytes(100, 0xFF));
    DecodePicture(texture.data(), static_cast<int32_t>(texture.size()), PixelCanvas{nullptr, 0, 9});
    DecodePictureRgba(texture.data(), static_cast<int32_t>(texture.size()), nullptr, 0, 9);
    GuardedCanvas canvas(0, 9);
    DecodePicture(texture.data(), static_cast<int32_t>(texture.size()), canvas.canvas());
    EXPECT_TRUE(canvas.GuardsIntact());
  }
}

// Random textures (support/random_texture.h): the fast decoder must match
// the plain reference byte for byte.
TEST(DecodePictureTest, MatchesTheReferenceOnRandomTextures) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 600; ++round) {
    const RandomTexture t = MakeRandomTexture(random);
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << t.width << "x" << t.height << " available "
                                      << t.available << " format " << std::hex << FormatWord(t.bytes.data()));
    int32_t width = 0, height = 0;
    ASSERT_EQ(CheckTexture(t.bytes.data(), t.available, &width, &height), TextureCheck::Accepted);
    ASSERT_EQ(width, t.width);
    ASSERT_EQ(height, t.height);

    // With each level of the wider instructions the processor may have.
    ASSERT_TRUE(testing::MatchesTheReferenceAtEveryLevel(t.bytes, t.available, width, height));

    // The kind's decoder alone blends onto whatever the canvas holds.
    GuardedCanvas noise(width, height);
    for (size_t i = 0; i < noise.size(); ++i) noise.pixels()[i] = static_cast<uint8_t>(random());
    std::vector<uint8_t> noise_expected = noise.contents();
    if (IsBlockKind(FormatByte(t.bytes.data()))) {
      DecodeBlockPixels(t.bytes.data(), noise.pixels(), t.available, width, height);
    } else {
      DecodeRawPixels(t.bytes.data(), noise.pixels(), t.available, width, height);
    }
    reference::DecodePixels(t.bytes.data(), t.available, noise_expected.data(), width, height);
    ASSERT_EQ(noise.contents(), noise_expected);

    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0x3C);
    DecodePictureRgba(t.bytes.data(), t.available, rgba.data(), width, height);
    ASSERT_EQ(rgba, reference::DecodeRgba(t.bytes.data(), t.available, width, height));
    for (simd::Instructions most : testing::kAllInstructions) {
      std::vector<uint8_t> thumbnail(rgba.size(), 0x3C);
      DecodeThumbnailRgbaUsing(t.bytes.data(), t.available, thumbnail.data(), width, height, most);
      ASSERT_EQ(thumbnail, reference::DecodeThumbnailRgba(t.bytes.data(), t.available, width, height))
          << simd::InstructionsName(most);
    }
  }
}

// Every colour value at every alpha over both greys, for the 4-byte blend.
TEST(DecodePictureTest, RawBlendIsExactForEveryValueAlphaAndGrey) {
  for (int shift : {0, 16}) {  // the second picture puts each value over the other grey
    Bytes data;
    for (int j = 0; j < 256; ++j) {
      for (int x = 0; x < 256; ++x) {
        // Columns 16 apart in one row lie on opposite greys: value 0 is in column 0 with shift 0
        // and in column 16 with shift 16.
        const int value = x ^ shift;
        // Like value itself, 255 - value and value * 7 cut to a byte run through all 256 values,
        // the latter because 7 is odd. So each of the three colour bytes meets every alpha j.
        data.insert(data.end(), {uint8_t(value), uint8_t(255 - value), uint8_t(value * 7), uint8_t(j)});
      }
    }
    const Bytes texture = fixtures::MakeTexture(Layout::Raw4, 256, 256, data);
    EXPECT_TRUE(testing::MatchesTheReferenceAtEveryLevel(texture, static_cast<int32_t>(texture.size()), 256, 256))
        << "shift " << shift;
  }
}

// libsquish as an independent block decoder. Our colour-only blocks have no
// three-colour mode, so they agree with squish's DXT1 wherever squish uses its
// four-colour mode (c0 > c1); DXT3 colour blocks always use four colours.
TEST(SquishOracleTest, OpaqueColoursMatchSquish) {
  const int32_t width = 61, height = 45;  // edge blocks on both sides
  const Bytes picture = fixtures::SamplePicture(width, height);
  for (int flags : {squish::kDxt1, squish::kDxt3}) {
    Bytes blocks(static_cast<size_t>(squish::GetStorageRequirements(width, height, flags)));
    squish::CompressImage(picture.data(), width, height, blocks.data(), flags | squish::kColourRangeFit);
    Bytes expected(static_cast<size_t>(width) * height * 4);
    squish::DecompressImage(expected.data(), width, height, blocks.data(), flags);

    const Layout layout = flags == squish::kDxt1 ? Layout::BlockColourOnly : Layout::BlockExplicitAlpha;
    const Bytes texture = fixtures::MakeTexture(layout, width, height, blocks);
    const int32_t available = static_cast<int32_t>(texture.size());
    GuardedCanvas canvas(width, height);
    DecodePicture(texture.data(), available, canvas.canvas());
    Bytes rgba(expected.size());
    DecodePictureRgba(texture.data(), available, rgba.data(), width, height);

    const int block_bytes = flags == squish::kDxt1 ? 8 : 16;
    const int blocks_across = (width + 3) / 4;
    int four_colour_blocks = 0, compared_pixels = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* colour =
            &blocks[static_cast<size_t>(((y / 4) * blocks_across + x / 4) * block_bytes + block_bytes - 8)];
        const bool four_colour = ReadLe16(colour) > ReadLe16(colour + 2);
        if (!four_colour) continue;
        if (x % 4 == 0 && y % 4 == 0) ++four_colour_blocks;
        const uint8_t* want = &expected[(static_cast<size_t>(y) * width + x) * 4];
        const uint8_t* got = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        ASSERT_EQ(Bytes(got, got + 3), Bytes(want, want + 3)) << x << "," << y;
        if (flags == squish::kDxt3) {
          ASSERT_EQ(got[3], want[3]) << "alpha at " << x << "," << y;  // both widen a to a * 17
        }
        if (want[3] == 255) {
          ASSERT_EQ(canvas.At(x, y), (Bgr{want[2], want[1], want[0]})) << x << "," << y;
          ++compared_pixels;
        }
      }
    }
    // The picture must exercise the comparison, not slip past it.
    EXPECT_GT(four_colour_blocks, blocks_across * ((height + 3) / 4) / 2) << flags;
    EXPECT_GT(compared_pixels, width * height / 3) << flags;
  }
}

// The comparison is byte for byte, so a wanted change to the writer or to a recipe fails here
// until the sample files are made again.
TEST(SamplesTest, CommittedSamplesAreWhatTheWriterMakes) {
  for (const auto& recipe : fixtures::Samples()) {
    const std::string path = std::string(DHTEX_SAMPLES_DIR) + "/" + std::string(recipe.file_name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(testing::ReadFileBytes(path), fixtures::BuildSample(recipe)) << path << ": run make_samples samples/";
  }
}

// The shared test files: each shows as its expected pictures (read by
// libspng, made by the reference decoder) at every instruction level, with
// both stores, or is refused for its reason.
TEST(SharedTestData, EveryFileGivesWhatTheManifestSays) {
  std::vector<test_data::Entry> entries;
  std::string error;
  ASSERT_TRUE(test_data::ReadManifest(DHTEX_TEST_DATA_DIR, entries, error)) << error;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.file);
    const std::string path = test_data::TexturePath(DHTEX_TEST_DATA_DIR, entry);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    const Bytes texture = testing::ReadFileBytes(path);
    const auto available = static_cast<int32_t>(texture.size());
    int32_t width = -1, height = -1;
    const TextureCheck check = CheckTexture(texture.data(), available, &width, &height);
    switch (entry.reason) {
      case test_data::Reason::None:
        ASSERT_EQ(check, TextureCheck::Accepted);
        break;
      case test_data::Reason::TooShort:
        EXPECT_EQ(check, TextureCheck::TooShort);
        continue;
      case test_data::Reason::NoSignature:
        EXPECT_EQ(check, TextureCheck::NoSignature);
        continue;
      case test_data::Reason::SizeOverLimit:
        EXPECT_EQ(check, TextureCheck::SizeOverLimit);
        EXPECT_TRUE(width > MaxPictureSide || height > MaxPictureSide) << width << " x " << height;
        continue;
      case test_data::Reason::NoPixels:
        EXPECT_EQ(check, TextureCheck::Accepted);
        EXPECT_EQ(int64_t{width} * height, 0) << width << " x " << height;
        continue;
    }
    // A texture cut short holds less than its picture needs; one shown whole
    // holds all of it.
    const int32_t data_offset = DataOffset(LayoutOf(texture.data(), width, height));
    EXPECT_EQ(available - data_offset < CompletePixelDataLength(texture.data(), width, height),
              entry.expectation == test_data::Expectation::CutShort);

    const testing::RgbaPicture picture = testing::ReadPngFile(
        test_data::ExpectedPicturePath(DHTEX_TEST_DATA_DIR, entry));
    const testing::RgbaPicture alpha = testing::ReadPngFile(test_data::ExpectedAlphaPath(DHTEX_TEST_DATA_DIR, entry));
    const testing::RgbaPicture thumbnail = testing::ReadPngFile(
        test_data::ExpectedThumbnailPath(DHTEX_TEST_DATA_DIR, entry));
    ASSERT_EQ(thumbnail.width, width) << "no expected thumbnail, or another size";
    ASSERT_EQ(picture.width, width) << "no expected picture, or another size";
    ASSERT_EQ(alpha.width, width) << "no expected alpha picture, or another size";
    for (simd::Instructions most : testing::kAllInstructions) {
      SCOPED_TRACE(simd::InstructionsName(most));
      GuardedCanvas canvas(width, height);
      DecodePictureUsing(texture.data(), available, canvas.canvas(), most);
      EXPECT_EQ(testing::PictureDifference(testing::CanvasAsRgba(canvas.pixels(), width, height), picture), "");
      testing::RgbaPicture rgba{width, height, Bytes(static_cast<size_t>(width) * height * 4, 0x5A)};
      DecodePictureRgbaUsing(texture.data(), available, rgba.rgba.data(), width, height, most);
      EXPECT_EQ(testing::PictureDifference(rgba, alpha), "");
      testing::RgbaPicture shown{width, height, Bytes(static_cast<size_t>(width) * height * 4, 0x5A)};
      DecodeThumbnailRgbaUsing(texture.data(), available, shown.rgba.data(), width, height, most);
      // A thumbnail keeps no colour where a pixel is fully transparent.
      for (size_t i = 0; i < shown.rgba.size(); i += 4) {
        if (shown.rgba[i + 3] == 0) std::fill_n(&shown.rgba[i], 3, uint8_t{0});
      }
      EXPECT_EQ(testing::PictureDifference(shown, thumbnail), "");
    }
    if (entry.expectation == test_data::Expectation::CutShort) {
      // Where the file ends the thumbnail shows the checkerboard: both greys.
      const auto grey_pixels = [&](uint8_t grey) {
        int count = 0;
        for (size_t i = 0; i < thumbnail.rgba.size(); i += 4) {
          count += thumbnail.rgba[i] == grey && thumbnail.rgba[i + 1] == grey && thumbnail.rgba[i + 2] == grey &&
                   thumbnail.rgba[i + 3] == 255;
        }
        return count;
      };
      EXPECT_GT(grey_pixels(CheckerLight), 0);
      if (width > CheckerSquare || height > CheckerSquare) EXPECT_GT(grey_pixels(CheckerDark), 0);
    }
  }
}

// A thumbnail shows the checkerboard, opaque, where the file holds no pixels
// (a header alone shows nothing else), and keeps the texture's own alpha,
// transparent pixels too, where it does.
TEST(DecodeThumbnailTest, MissingPixelsAreTheCheckerboardAndOwnAlphaStays) {
  struct Case {
    const char* name;
    Layout layout;
    int32_t width, height;
    int32_t data_bytes;  // of pixel data present
  };
  const Case cases[] = {
      {"raw 4-byte header only", Layout::Raw4, 40, 33, 0},
      {"block header only", Layout::BlockExplicitAlpha, 40, 36, 0},
      {"raw 4-byte cut in a row", Layout::Raw4, 40, 33, 4 * (40 * 20 + 7)},
      {"colour blocks cut in a row", Layout::BlockColourOnly, 40, 36, 8 * (10 * 4 + 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pixel present is fully transparent: alpha 0 in the 4-byte and
    // explicit-alpha layouts, black colour blocks otherwise.
    const Bytes texture = fixtures::MakeTexture(c.layout, c.width, c.height, Bytes(size_t(c.data_bytes), 0));
    const auto available = static_cast<int32_t>(texture.size());
    Bytes thumbnail(size_t(c.width) * c.height * 4, 0x3C);
    DecodeThumbnailRgba(texture.data(), available, thumbnail.data(), c.width, c.height);
    const Bytes rgba = reference::DecodeRgba(texture.data(), available, c.width, c.height);
    int held = 0, light = 0, dark = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const uint8_t* got = &thumbnail[(size_t(y) * c.width + x) * 4];
        const uint8_t* own = &rgba[(size_t(y) * c.width + x) * 4];
        // A pixel held is black, transparent or not, never grey; one missing
        // is 0, 0, 0, 0 in the RGBA form and must not stay so.
        const uint8_t grey = (((x / 16) + (y / 16)) % 2 == 0) ? 0x99 : 0x66;
        if (got[3] == 255 && got[0] == grey && got[1] == grey && got[2] == grey) {
          (grey == 0x99 ? light : dark) += 1;
        } else {
          ASSERT_EQ(Bytes(got, got + 4), Bytes(own, own + 4)) << x << "," << y;
          ++held;
        }
      }
    }
    const int32_t units = c.data_bytes / UnitSize(c.layout);
    const int32_t held_pixels = IsBlockLayout(c.layout) ? units * 16 : units;
    EXPECT_EQ(held, held_pixels);
    EXPECT_EQ(light + dark, c.width * c.height - held_pixels);
    if (held_pixels == 0) {
      EXPECT_GT(light, 0);
      EXPECT_GT(dark, 0);
    }
  }
}

}  // namespace
}  // namespace dhtex
