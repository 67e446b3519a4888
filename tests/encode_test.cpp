// SPDX-License-Identifier: MIT
// The encoder: round trips that give back the original byte for byte,
// edits that touch only their own block or pixel, colour blocks checked
// against decode/ and libsquish, the rounding tables, and `dhtex encode`'s
// PNG input and errors.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <squish.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "encode/encode_like.h"
#include "encode/encoder.h"
#include "encode_command.h"
#include "fixtures/samples.h"
#include "fixtures/test_textures.h"
#include "png/png_reader.h"
#include "png/png_writer.h"
#include "support/levels.h"
#include "support/random_texture.h"
#include "support/temp_dir.h"

namespace dhtex {
namespace {

using fixtures::Bytes;

// The buffer length is worked out in size_t, so large pictures do not overflow the 32-bit
// arguments. DecodePictureRgba learns from `available`, not from the vector's own size, how many
// bytes the texture holds, which lets a test pass a long buffer and declare only its first part.
Bytes DecodeRgba(const Bytes& texture, int32_t available, int32_t width, int32_t height) {
  Bytes rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  DecodePictureRgba(texture.data(), available, rgba.data(), width, height);
  return rgba;
}

// Sizes the output with EncodedTextureLength before EncodeTexture runs, so the two have to agree
// on the length. The 0xEE filling is there to expose bytes that the encoder leaves unwritten:
// padding expected to be 0 and kept bytes compared with the original would then show 0xEE and
// fail.
Bytes Encode(const Bytes& original, int32_t available, const Bytes& rgba, int32_t width, int32_t height,
             EncodeSummary* summary = nullptr, unsigned threads = 0) {
  Bytes out(EncodedTextureLength(original.data(), available, width, height), 0xEE);
  EncodeOptions options;
  options.threads = threads;
  const EncodeSummary result = EncodeTexture(original.data(), available, rgba.data(), width, height, out.data(),
                                             options);
  if (summary != nullptr) *summary = result;
  return out;
}

// The round trip's promise: the output is as long as a complete texture (at
// least 96 bytes; raw data of 3- or 2-byte pixels keeps up to 1 or 2 bytes
// that followed it, which its last pixel needs to show), and every header
// byte and every whole block or pixel that the original holds is the
// original's, byte for byte; the header bytes that a short original lacks
// are 0.
void ExpectKeepsWhatTheOriginalHolds(const Bytes& original, int32_t available, const Bytes& out, int32_t width,
                                     int32_t height) {
  // A failed ASSERT in this helper returns from the helper alone, so a calling test carries on
  // after it. The callers' SCOPED_TRACE lines are what tie such a failure to a sample or a round.
  const Layout layout = LayoutOf(original.data(), width, height);
  const int32_t offset = DataOffset(layout);
  const int32_t complete = CompletePixelDataLength(layout, width, height);
  // The unit stays 0 for a picture without pixels. Each division by it, and the tail as well, is
  // therefore guarded by `complete > 0`.
  const int32_t unit = complete > 0 ? UnitSize(layout) : 0;
  const bool raw = !IsBlockLayout(layout);
  // Raw data may keep as many following bytes as bring its last pixel up to four. A 2 x 2 picture
  // of 3-byte pixels with 100 bytes available has 100 - 86 - 12 = 2 bytes after its data, and the
  // clamp to 4 - 3 leaves 1. A texture cut short gives a negative difference, which becomes 0.
  const int32_t tail = raw && complete > 0 ? std::clamp(available - offset - complete, 0, 4 - unit) : 0;
  ASSERT_EQ(out.size(), static_cast<size_t>(std::max(offset + complete + tail, MinTextureLength)));
  int32_t kept = std::min(available, offset);
  if (available > offset && complete > 0) {
    // Only whole units count as held: with 8-byte blocks and 13 bytes of pixel data, 13 / 8 * 8 =
    // 8 bytes must survive, and the block that was cut in two may be encoded anew. The tail is
    // nonzero only when the data is complete, so adding it never reaches past bytes the original
    // has.
    kept = offset + std::min(complete, (available - offset) / unit * unit) + tail;
  }
  // The comparison with the original comes first, so kept tail bytes are not mistaken for padding.
  // Bytes between `kept` and the end of the pixel data match neither branch: they are newly
  // encoded, and the callers check them by decoding the result.
  for (int32_t i = 0; i < static_cast<int32_t>(out.size()); ++i) {
    if (i < kept) {
      ASSERT_EQ(out[static_cast<size_t>(i)], original[static_cast<size_t>(i)]) << "byte " << i;
    } else if (i < offset || i >= offset + complete) {
      ASSERT_EQ(out[static_cast<size_t>(i)], 0) << "byte " << i << " (header the original lacks, or padding)";
    }
  }
}

// ---- Round trips -------------------------------------------------------------

// convert --alpha, then encode --like, through real PNG bytes, on every sample.
TEST(EncodeRoundTripTest, EverySampleComesBackByteForByte) {
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DHTEX_SAMPLES_DIR)) {
    ++samples;
    SCOPED_TRACE(entry.path().string());
    cli::LoadedTexture original;
    std::string error;
    ASSERT_TRUE(cli::LoadTexture(entry.path().string(), original, error)) << error;
    // The picture is decoded once and serves both as the input of the PNG and, for samples that
    // are cut short, as the reference for the second decode below.
    const Bytes rgba = DecodeRgba(original.bytes, original.available(), original.width, original.height);
    Bytes png;
    ASSERT_TRUE(EncodePngFromRgba(rgba.data(), original.width, original.height, png, error)) << error;
    Bytes out;
    EncodeSummary summary;
    ASSERT_TRUE(
        EncodeLike(png, "edited.png", original.bytes.data(), original.available(), "original.tex", out, summary, error))
        << error;
    ExpectKeepsWhatTheOriginalHolds(original.bytes, original.available(), out, original.width, original.height);
    const int32_t complete = DataOffset(LayoutOf(original.bytes.data(), original.width, original.height)) +
                             CompletePixelDataLength(original.bytes.data(), original.width, original.height);
    // A sample whose length is exactly header plus pixel data has no room for new units, so the
    // whole file must come back and no unit may be counted as new. Other lengths take the branch
    // for cut samples, which expects both kept and new units.
    if (original.available() == complete) {
      EXPECT_EQ(out, original.bytes);
      EXPECT_EQ(summary.units_new, 0);
      EXPECT_FALSE(summary.alpha_dropped);
    } else {
      // Cut short: the rest is new, and what it held stays.
      EXPECT_GT(summary.units_new, 0);
      EXPECT_GT(summary.units_kept, 0);
      // What the original showed, the new texture shows too.
      const Bytes again = DecodeRgba(out, static_cast<int32_t>(out.size()), original.width, original.height);
      // Pixels with alpha 0 are skipped, and for the others all four channels must match. The end
      // of the range is written as `&rgba[i] + 4` because on the last pixel `&rgba[i + 4]` would
      // index one past the vector's final element.
      for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] != 0) ASSERT_TRUE(std::equal(&rgba[i], &rgba[i] + 4, &again[i])) << "pixel " << i / 4;
      }
    }
  }
  // Without this count an empty sample directory would let the loop pass with nothing tested. It
  // also fails when a file is added to the directory but not to the recipes, or the other way
  // round.
  EXPECT_EQ(samples, static_cast<int>(fixtures::Samples().size()));
}

TEST(EncodeRoundTripTest, RandomTexturesKeepEveryUnitTheyHold) {
  // The seed is fixed and std::mt19937's sequence is set by the standard, so the generator
  // delivers the same numbers in each run. Adding or removing a draw shifts what all later rounds
  // receive.
  std::mt19937 random(20261221);
  for (int round = 0; round < 300; ++round) {
    const testing::RandomTexture t = testing::MakeRandomTexture(random);
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << t.width << "x" << t.height << " available "
                                      << t.available << " format " << std::hex << FormatWord(t.bytes.data()));
    const Bytes rgba = DecodeRgba(t.bytes, t.available, t.width, t.height);
    // The thread count runs through 1, 2, 3 and 4 as the rounds go by, so the kept bytes and the
    // decoded picture are checked both with and without work shared between threads.
    const Bytes out = Encode(t.bytes, t.available, rgba, t.width, t.height, nullptr, 1 + round % 4);
    ExpectKeepsWhatTheOriginalHolds(t.bytes, t.available, out, t.width, t.height);
    // And the new texture shows what the original showed.
    const Bytes again = DecodeRgba(out, static_cast<int32_t>(out.size()), t.width, t.height);
    // Only fully opaque pixels are compared here, a narrower rule than in the sample test, which
    // takes each pixel whose alpha is not 0.
    for (size_t i = 0; i < rgba.size(); i += 4) {
      if (rgba[i + 3] == 255) ASSERT_TRUE(std::equal(&rgba[i], &rgba[i] + 4, &again[i])) << "pixel " << i / 4;
    }
  }
}

TEST(EncodeRoundTripTest, ShortHeadersAndEmptyPicturesArePaddedWithZeros) {
  // A block texture of 96 bytes holds only part of its header.
  Bytes original = fixtures::MakeTexture(Layout::BlockColourOnly, 4, 4, {});
  // Each byte from 86 on holds its own index, cut to eight bits, so a header byte copied from the
  // wrong place shows up as a wrong value instead of matching by chance.
  for (size_t i = 86; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i);
  const Bytes rgba(64, 0x80);
  // Only 96 bytes are declared although the vector may hold more. The encoder must copy those 96,
  // fill the rest of the header with zeros and append the one 8-byte block of a 4 x 4 picture.
  const Bytes out = Encode(original, 96, rgba, 4, 4);
  ASSERT_EQ(out.size(), static_cast<size_t>(BlockDataOffset + 8));
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 96, out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 96, out.begin() + BlockDataOffset, [](uint8_t b) { return b == 0; }));
  // An empty raw picture: the 86-byte header and 10 zeros.
  Bytes empty = fixtures::MakeTexture(Layout::Raw4, 0, 7, Bytes(20, 0xAB));
  // Width 0 means no pixel data at all, so the 20 bytes of 0xAB behind the header belong to no
  // pixel. They must not leak into the output: the 86 header bytes are followed by zeros up to the
  // minimum of 96.
  const Bytes padded = Encode(empty, static_cast<int32_t>(empty.size()), {}, 0, 7);
  ASSERT_EQ(padded.size(), 96u);
  EXPECT_TRUE(std::equal(empty.begin(), empty.begin() + RawDataOffset, padded.begin()));
  EXPECT_TRUE(std::all_of(padded.begin() + RawDataOffset, padded.end(), [](uint8_t b) { return b == 0; }));
  // A 2 x 2 raw texture of 3-byte pixels: 86 + 12 bytes, no padding needed.
  const Bytes small = fixtures::MakeTexture(Layout::Raw3, 2, 2, Bytes(14, 0x10));
  EXPECT_EQ(EncodedTextureLength(small.data(), 98, 2, 2), 98u);
  // With bytes after its data, the one its last pixel needs is kept: 2-byte
  // pixels need two, 4-byte pixels none.
  EXPECT_EQ(EncodedTextureLength(small.data(), 100, 2, 2), 99u);
  const Bytes words = fixtures::MakeTexture(Layout::Raw2, 3, 3, Bytes(30, 0x10));
  // Nine 2-byte pixels take 18 bytes, so the data ends at 104. One byte follows it here and is
  // kept, which gives 105. In the next check 12 bytes follow, and the limit of two gives 106.
  EXPECT_EQ(EncodedTextureLength(words.data(), 86 + 19, 3, 3), 96u + 9);
  EXPECT_EQ(EncodedTextureLength(words.data(), 86 + 30, 3, 3), 96u + 10);
  // Here 86 + 36 = 122 is the full length; the four bytes after it are dropped, since a 4-byte
  // pixel needs nothing beyond itself.
  const Bytes quads = fixtures::MakeTexture(Layout::Raw4, 3, 3, Bytes(40, 0x10));
  EXPECT_EQ(EncodedTextureLength(quads.data(), 86 + 40, 3, 3), 86u + 36);
}

// ---- Edits -----------------------------------------------------------------------

// The byte range of the block or raw pixel that holds picture pixel (x, y).
std::pair<int32_t, int32_t> UnitOf(const Bytes& texture, int32_t width, int32_t height, int32_t x, int32_t y) {
  const Layout layout = LayoutOf(texture.data(), width, height);
  const int32_t size = UnitSize(layout);
  // Blocks count from the top row, with the width rounded up to whole blocks: a picture 9 wide has
  // (9 + 3) / 4 = 3 blocks in a row. Raw pixels are stored bottom row first, so in a 3 x 3 picture
  // pixel (1, 0) has the index (3 - 1 - 0) * 3 + 1 = 7.
  const int32_t index = IsBlockLayout(layout) ? (y / 4) * ((width + 3) / 4) + x / 4 : (height - 1 - y) * width + x;
  return {DataOffset(layout) + index * size, size};
}

// Each round decodes a complete sample, changes one pixel and encodes it against that sample.
// UnitOf then tells which bytes may differ. Twelve random positions are tried per sample, and the
// final count makes sure that at least one sample was not skipped.
TEST(EncodeEditTest, OnePixelChangesExactlyItsBlockOrRawPixel) {
  std::mt19937 random(7);
  int edits = 0;
  for (const fixtures::SampleRecipe& recipe : fixtures::Samples()) {
    if (recipe.pixel_data_kept >= 0) continue;  // complete samples only
    SCOPED_TRACE(std::string(recipe.file_name));
    const Bytes original = fixtures::BuildSample(recipe);
    const int32_t w = recipe.width, h = recipe.height;
    for (int n = 0; n < 12; ++n, ++edits) {
      Bytes rgba = DecodeRgba(original, static_cast<int32_t>(original.size()), w, h);
      const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(w));
      const int32_t y = static_cast<int32_t>(random() % static_cast<uint32_t>(h));
      uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      // Each colour channel jumps to the far end of its range, a change of at least 128 (127
      // becomes 255, 128 becomes 0). So large a step cannot vanish when colours are rounded to
      // fewer bits. Alpha is left alone, which is why no dropped alpha may be reported.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] < 128 ? 255 : 0);
      EncodeSummary summary;
      const Bytes out = Encode(original, static_cast<int32_t>(original.size()), rgba, w, h, &summary);
      ASSERT_EQ(out.size(), original.size());
      const auto [begin, size] = UnitOf(original, w, h, x, y);
      EXPECT_EQ(summary.units_new, 1);
      EXPECT_FALSE(summary.alpha_dropped);
      for (int32_t i = 0; i < static_cast<int32_t>(out.size()); ++i) {
        if (i < begin || i >= begin + size)
          ASSERT_EQ(out[static_cast<size_t>(i)], original[static_cast<size_t>(i)]) << i;
      }
      // The checks before this would also pass for an encoder that counted a new unit but wrote
      // the old bytes back, so the unit itself has to differ from the original's.
      EXPECT_FALSE(std::equal(out.begin() + begin, out.begin() + begin + size, original.begin() + begin))
          << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(edits, 0);
}

TEST(EncodeEditTest, NewRawPixelsAndTheAlphaWarning) {
  struct Case {
    Layout layout;
    uint8_t rgba[4];
    Bytes bytes;  // the new pixel's bytes
    bool alpha_dropped;
  };
  // Raw pixels are stored blue first, and 2-byte pixels hold their 16-bit value low byte first, so
  // 0x1234 becomes 0x34, 0x12. Alpha below 255 sets the warning only in layouts without an alpha
  // channel; 254 is already enough, while 4-byte pixels store 0x40 as it is.
  const Case cases[] = {
      {Layout::Raw4, {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10, 0x40}, false},
      {Layout::Raw3, {0x10, 0x20, 0x30, 0xFF}, {0x30, 0x20, 0x10}, false},
      {Layout::Raw3, {0x10, 0x20, 0x30, 0x00}, {0x30, 0x20, 0x10}, true},
      {Layout::Raw2, {0x21, 0x8C, 0xA5, 0xFF}, {0x34, 0x12}, false},  // 0x1234, the other way
      {Layout::Raw2, {255, 255, 255, 254}, {0xFF, 0x7F}, true},       // bit 15 clear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.layout) << " " << int(c.rgba[3]));
    // A 2 x 1 picture whose original pixels are 0xFF bytes; the left pixel
    // (data offset 86) is new, the right one stays.
    const int32_t size = static_cast<int32_t>(c.bytes.size());
    // With all bytes 0xFF, a 2-byte pixel has bit 15 set, which the encoder leaves clear in pixels
    // it makes. The right pixel must keep that bit, so the test can tell a copied pixel from one
    // packed afresh with the same colours.
    Bytes original = fixtures::MakeTexture(c.layout, 2, 1, Bytes(static_cast<size_t>(2 * size), 0xFF));
    Bytes rgba = DecodeRgba(original, static_cast<int32_t>(original.size()), 2, 1);
    // Only the left pixel is replaced. The right one still equals what the original decodes to,
    // and that equality is what makes the encoder keep its bytes.
    std::copy(c.rgba, c.rgba + 4, rgba.begin());
    EncodeSummary summary;
    const Bytes out = Encode(original, static_cast<int32_t>(original.size()), rgba, 2, 1, &summary);
    EXPECT_EQ(Bytes(out.begin() + RawDataOffset, out.begin() + RawDataOffset + size), c.bytes);
    EXPECT_TRUE(std::all_of(out.begin() + RawDataOffset + size, out.begin() + RawDataOffset + 2 * size,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(summary.alpha_dropped, c.alpha_dropped);
    EXPECT_EQ(summary.units_new, 1);
    EXPECT_EQ(summary.units_kept, 1);
  }
}

TEST(EncodeEditTest, ColourOnlyBlocksDropAlphaAndSayso) {
  // Sixteen zero bytes are two 8-byte blocks whose end colours are both 0, so the picture is black
  // throughout.
  Bytes original = fixtures::MakeTexture(Layout::BlockColourOnly, 8, 4, Bytes(16, 0));
  Bytes rgba = DecodeRgba(original, static_cast<int32_t>(original.size()), 8, 4);
  EncodeSummary summary;
  Encode(original, static_cast<int32_t>(original.size()), rgba, 8, 4, &summary);
  EXPECT_FALSE(summary.alpha_dropped);
  EXPECT_EQ(summary.units_kept, 2);
  // Only alpha changes, and that alone makes the block count as new. As this layout cannot store
  // the 254, the new block decodes to the same picture as the old one, and the summary's flag is
  // the only sign of the loss.
  rgba[4 * 5 + 3] = 254;  // pixel (5, 0): the right block
  const Bytes out = Encode(original, static_cast<int32_t>(original.size()), rgba, 8, 4, &summary);
  EXPECT_TRUE(summary.alpha_dropped);
  EXPECT_EQ(summary.units_new, 1);
  // The colours were all black and stay so.
  EXPECT_EQ(DecodeRgba(out, static_cast<int32_t>(out.size()), 8, 4),
            DecodeRgba(original, static_cast<int32_t>(original.size()), 8, 4));
}

// ---- Colour blocks ---------------------------------------------------------------

// 16 pixels of one of several kinds that real pictures have.
void RandomBlock(std::mt19937& random, uint8_t rgba[64]) {
  // The kind is drawn once for the block, and the two base colours are drawn whether or not the
  // kind uses both. The order and number of draws decide what each later block looks like, so
  // changing them changes the whole series of test blocks.
  const uint32_t kind = random() % 5;
  uint8_t a[3], b[3];
  for (int c = 0; c < 3; ++c) a[c] = static_cast<uint8_t>(random()), b[c] = static_cast<uint8_t>(random());
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) {
      uint8_t v;
      switch (kind) {
        case 0:
          v = a[c];
          break;  // one colour
        case 1:
          v = (random() % 2) ? a[c] : b[c];
          break;  // two colours (text)
        case 2:
          // The column sets the mix, so the four rows are alike: from 10 to 100 the columns get
          // 10, 40, 70 and 100. The arithmetic is done in int, so a falling gradient with b below
          // a works too.
          v = static_cast<uint8_t>(a[c] + (b[c] - a[c]) * (i % 4) / 3);
          break;  // a gradient
        case 3:
          // Each channel strays from the base colour by -10 to 10. The clamp keeps a base near 0
          // or 255 from wrapping round to the other end in the cast.
          v = static_cast<uint8_t>(std::clamp(int(a[c]) + int(random() % 21) - 10, 0, 255));
          break;
        default:
          v = static_cast<uint8_t>(random());  // noise
      }
      rgba[4 * i + c] = v;
    }
    // About two pixels in three are opaque and the others get a random alpha, so the weighted fits
    // meet uneven weights, including very small ones.
    rgba[4 * i + 3] = static_cast<uint8_t>((random() % 3) ? 255 : random());
  }
}

// Sums the squared channel differences over the pixels in the mask, where bit i stands for pixel
// i, row by row. A weight is alpha + 1, so a pixel with alpha 0 still counts, with 1 against 256
// for an opaque one. The scale does not matter, as the results are only compared with each other.
double WeightedError(const uint8_t rgba[64], const uint8_t decoded[64], uint32_t mask, bool weighted) {
  double sum = 0;
  for (int i = 0; i < 16; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const double w = weighted ? rgba[4 * i + 3] + 1.0 : 1.0;
    for (int c = 0; c < 3; ++c)
      sum += w * (rgba[4 * i + c] - decoded[4 * i + c]) * (rgba[4 * i + c] - decoded[4 * i + c]);
  }
  return sum;
}

TEST(ColourBlockTest, DecodesAsTheCompressorMeantWithDecodeAndLibsquish) {
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    uint8_t rgba[64];
    RandomBlock(random, rgba);
    // One round in four uses a partial mask. The remainder is 0 to 0xFFFE, so after adding 1 the
    // mask is never 0 and at least one pixel counts.
    const uint32_t mask = (round % 4 == 0) ? static_cast<uint32_t>(random() % 0xFFFF) + 1 : 0xFFFF;
    const bool weighted = round % 2 != 0;
    uint8_t block[8];
    CompressColourBlock(rgba, mask, weighted, block);

    // What the compressor meant: its palette and its indices.
    uint8_t palette[4][3];
    BlockPalette(static_cast<uint16_t>(ReadLe16(block)), static_cast<uint16_t>(ReadLe16(block + 2)), palette);
    // decode/: the block as a 4 x 4 colour-only texture.
    Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, 4, 4, Bytes(block, block + 8));
    const Bytes ours = DecodeRgba(texture, static_cast<int32_t>(texture.size()), 4, 4);
    // libsquish in its DXT3 mode (opaque alpha block before the colours).
    uint8_t dxt3[16], squished[64];
    std::fill(dxt3, dxt3 + 8, 0xFF);
    std::copy(block, block + 8, dxt3 + 8);
    squish::Decompress(squished, dxt3, squish::kDxt3);
    for (int i = 0; i < 16; ++i) {
      // Bytes 4 to 7 hold one row of indices each, two bits per pixel with the leftmost pixel
      // lowest. Pixel 6 is in row 1, column 2: byte 5, bits 4 and 5.
      const int entry = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(ours[4 * static_cast<size_t>(i) + static_cast<size_t>(c)], palette[entry][c]) << round;
        ASSERT_EQ(squished[4 * i + c], palette[entry][c]) << round;
      }
    }
    // Never worse than libsquish's own block for this palette.
    uint8_t plain[16], plain_rgba[64];
    squish::CompressMasked(rgba, static_cast<int>(mask), plain,
                           squish::kDxt3 | squish::kColourClusterFit | (weighted ? squish::kWeightColourByAlpha : 0));
    squish::Decompress(plain_rgba, plain, squish::kDxt3);
    uint8_t ours_rgba[64];
    for (int i = 0; i < 16; ++i)
      std::copy(&ours[4 * static_cast<size_t>(i)], &ours[4 * static_cast<size_t>(i)] + 4, ours_rgba + 4 * i);
    // The factor leaves a margin of one part in ten thousand, and none at all when libsquish's
    // error is 0: then this encoder's error must be 0 too.
    ASSERT_LE(WeightedError(rgba, ours_rgba, mask, weighted), WeightedError(rgba, plain_rgba, mask, weighted) * 1.0001)
        << round;
  }
}

// The encoder's own cluster fit promises libsquish's end points bit for bit
// at every instruction level (one candidate at a time, SSE2's lanes, AVX's):
// any reordered sum, rounding or tie broken otherwise shows here.
TEST(ColourBlockTest, ClusterFitGivesLibsquishsEndPointsInEveryLaneWidth) {
  std::mt19937 random(5);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    uint8_t rgba[64];
    RandomBlock(random, rgba);
    // The random block is replaced by pixels drawn from four colours, so many of them coincide. In
    // about half of the colours alpha is forced to 0 or 255, which gives equal weights as well.
    // The `c == 3` test comes first, so the extra draws happen for alpha only.
    if (round % 3 == 0) {
      // Few colours, drawn from four, some at alpha 0: ties between splits.
      uint8_t few[4][4];
      for (auto& colour : few)
        for (int c = 0; c < 4; ++c)
          colour[c] = static_cast<uint8_t>(c == 3 && random() % 2 ? random() % 2 * 255 : random());
      for (int i = 0; i < 16; ++i) {
        const uint8_t* colour = few[random() % 4];
        std::copy(colour, colour + 4, rgba + 4 * i);
      }
    }
    const uint32_t mask = (round % 4 == 0) ? static_cast<uint32_t>(random() % 0xFFFF) + 1 : 0xFFFF;
    const bool weighted = round % 2 != 0;
    int distinct = 0;
    for (int i = 0; i < 16; ++i) {
      bool seen = false;
      // Counts the different colours among the pixels in the mask. Pixel i adds one only if no
      // earlier pixel in the mask has the same three colour bytes; alpha is not compared, so one
      // colour at two alphas counts once.
      for (int j = 0; j < i; ++j) seen |= (mask >> j & 1) && std::memcmp(rgba + 4 * i, rgba + 4 * j, 3) == 0;
      distinct += (mask >> i & 1) && !seen;
    }
    if (distinct < 2) continue;  // libsquish takes another fit for one colour
    ++compared;
    uint8_t squished[16];
    squish::CompressMasked(rgba, static_cast<int>(mask), squished,
                           squish::kDxt3 | squish::kColourClusterFit | (weighted ? squish::kWeightColourByAlpha : 0));
    // The libsquish block is computed once and each instruction level is held against it, so the
    // levels must also agree with one another. ClusterFitEnds returns just the two ends, which in
    // libsquish's DXT3 output are the first four bytes after the 8-byte alpha block.
    for (const simd::Instructions level : testing::kAllInstructions) {
      uint16_t ends[2];
      ClusterFitEnds(rgba, mask, weighted, ends, level);
      const char* name = simd::InstructionsName(level);
      ASSERT_EQ(ends[0], ReadLe16(squished + 8)) << name << ", round " << round << ", " << distinct << " colours";
      ASSERT_EQ(ends[1], ReadLe16(squished + 10)) << name << ", round " << round << ", " << distinct << " colours";
    }
  }
  // Guards against the skip above hollowing out the test. Of the rounds that keep RandomBlock's
  // pixels, about 13,300, a fifth have a single colour, so some 17,300 of the 20,000 should be
  // compared.
  EXPECT_GT(compared, 15000);
}

// The refinement stops where no step of one field of one end lowers the
// error. Counted here in whole numbers from BlockPalette, pixel by pixel, on
// blocks without weights (whose errors the encoder's floats hold exactly).
TEST(ColourBlockTest, RefinedEndsAreALocalBestOfThisFormatsPalette) {
  // The reference error, free of the encoder's own arithmetic: each pixel in the mask adds its
  // squared distance to the nearest of the four palette entries. The starting value of `least` is
  // far above the largest possible distance, 3 * 255 * 255 = 195,075.
  const auto error = [](const uint8_t rgba[64], uint32_t mask, uint32_t c0, uint32_t c1) {
    uint8_t palette[4][3];
    BlockPalette(static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), palette);
    int64_t sum = 0;
    for (int i = 0; i < 16; ++i) {
      if ((mask >> i & 1) == 0) continue;
      int least = 1 << 30;
      for (const auto& entry : palette) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (entry[c] - rgba[4 * i + c]) * (entry[c] - rgba[4 * i + c]);
        least = std::min(least, d);
      }
      sum += least;
    }
    return sum;
  };
  std::mt19937 random(31);
  for (int round = 0; round < 3000; ++round) {
    uint8_t rgba[64];
    RandomBlock(random, rgba);
    const uint32_t mask = (round % 4 == 0) ? static_cast<uint32_t>(random() % 0xFFFF) + 1 : 0xFFFF;
    uint8_t block[8];
    CompressColourBlock(rgba, mask, false, block);
    const uint32_t c0 = ReadLe16(block), c1 = ReadLe16(block + 2);
    const int64_t found = error(rgba, mask, c0, c1);
    // The block's own indices give that error: each pixel its nearest entry.
    uint8_t palette[4][3];
    BlockPalette(static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), palette);
    int64_t indexed = 0;
    for (int i = 0; i < 16; ++i) {
      if ((mask >> i & 1) == 0) continue;
      const int entry = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
      for (int c = 0; c < 3; ++c)
        indexed += (palette[entry][c] - rgba[4 * i + c]) * (palette[entry][c] - rgba[4 * i + c]);
    }
    // The error of the stored indices can equal the least error only if each pixel points to a
    // nearest entry. This comes before the search over neighbouring ends, because `found` speaks
    // for the block only when its indices are the best ones for its ends.
    ASSERT_EQ(indexed, found) << round;
    // The shift and largest value of the red, green and blue fields in a 5-6-5 colour. With two
    // ends and a step down or up in each field, at most 12 neighbours are tried per block.
    for (const auto& [shift, limit] : {std::pair{11, 31u}, std::pair{5, 63u}, std::pair{0, 31u}}) {
      for (int end = 0; end < 2; ++end) {
        const uint32_t colour = end == 0 ? c0 : c1, field = colour >> shift & limit;
        for (const uint32_t next : {field - 1, field + 1}) {
          if (next > limit) continue;  // also catches 0 - 1
          // Clears the field and puts the new value in its place, leaving the other two fields
          // alone: taking green from 1 to 2 turns 0x0020 into 0x0040. A neighbour with an equal
          // error is accepted, since the refinement only promises that no single step is better.
          const uint32_t moved = (colour & ~(limit << shift)) | next << shift;
          ASSERT_GE(end == 0 ? error(rgba, mask, moved, c1) : error(rgba, mask, c0, moved), found)
              << "round " << round << ": moving end " << end << " at bit " << shift << " to " << next;
        }
      }
    }
  }
}

TEST(ColourBlockTest, OneColourBlocksHitTheNearestColourThePaletteHas) {
  // Every grey: the best of all pairs of ends, looked for here the slow way.
  for (int v = 0; v < 256; ++v) {
    uint8_t rgba[64];
    for (int i = 0; i < 16; ++i)
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = static_cast<uint8_t>(v), rgba[4 * i + 3] = 255;
    uint8_t block[8];
    CompressColourBlock(rgba, 0xFFFF, false, block);
    uint8_t palette[4][3];
    BlockPalette(static_cast<uint16_t>(ReadLe16(block)), static_cast<uint16_t>(ReadLe16(block + 2)), palette);
    // All 16 pixels are alike, so the index of pixel 0, the lowest two bits of the first index
    // byte, is enough to find the colour the block shows.
    const int entry = block[4] & 3;
    int best_red = 256, best_green = 256;
    for (uint32_t a = 0; a < 64; ++a) {
      for (uint32_t b = 0; b < 64; ++b) {
        // Entries 0 and 2 are enough: 1 and 3 are the same formulas with the ends swapped, and the
        // loops visit both orders of each pair. Entry 2 with equal ends gives (2a + a) / 3 = a,
        // all that entry 0 can give, so one shared index can reach the best value in all three
        // channels at once.
        for (int e : {0, 2}) {
          // Green has 64 steps and red only 32, so red is tried just where both ends fit into five
          // bits. Blue has five bits too and is held against the red result below.
          if (a < 32 && b < 32) {
            const int red = e == 0 ? Widen5(a) : (2 * Widen5(a) + Widen5(b)) / 3;
            best_red = std::min(best_red, std::abs(red - v));
          }
          const int green = e == 0 ? Widen6(a) : (2 * Widen6(a) + Widen6(b)) / 3;
          best_green = std::min(best_green, std::abs(green - v));
        }
      }
    }
    EXPECT_EQ(std::abs(palette[entry][0] - v), best_red) << v;
    EXPECT_EQ(std::abs(palette[entry][1] - v), best_green) << v;
    EXPECT_EQ(std::abs(palette[entry][2] - v), best_red) << v;
  }
}

// Fits a block whose right half lies outside the mask, then fits a block that is the inside colour
// throughout. The outside pixels are pure green, far from the inside colour, so if they had any
// influence the two pairs of ends would differ.
TEST(ColourBlockTest, PixelsOutsideTheMaskDoNotCount) {
  uint8_t rgba[64];
  for (int i = 0; i < 16; ++i) {
    const bool inside = i % 4 < 2;
    rgba[4 * i] = inside ? 200 : 0, rgba[4 * i + 1] = inside ? 40 : 255, rgba[4 * i + 2] = inside ? 90 : 0;
    rgba[4 * i + 3] = 255;
  }
  uint8_t block[8], alone[8];
  // Each hex digit of the mask is a row, and 3 sets its two lowest bits, which are columns 0 and
  // 1. That matches the `i % 4 < 2` used to fill the block.
  CompressColourBlock(rgba, 0x3333, false, block);
  for (int i = 0; i < 16; ++i)
    if (i % 4 >= 2) std::copy(rgba, rgba + 4, rgba + 4 * i);
  CompressColourBlock(rgba, 0xFFFF, false, alone);
  // Only the four bytes of the ends are compared. The index bytes are left out because the masked
  // block may hold other indices for the pixels that do not count.
  EXPECT_TRUE(std::equal(block, block + 4, alone));  // the same ends
}

// ---- Rounding tables -------------------------------------------------------------

TEST(RoundingTest, AlphaToFourBits) {
  struct Row {
    uint8_t alpha, nibble;
  };
  // Nearest of alpha / 17: 8/17 = 0.47, 9/17 = 0.53, 127/17 = 7.47, 128/17 = 7.53.
  const Row rows[] = {{0, 0},   {8, 0},   {9, 1},   {17, 1},   {25, 1},   {26, 2},
                      {127, 7}, {128, 8}, {136, 8}, {246, 14}, {247, 15}, {255, 15}};
  for (const Row& row : rows) EXPECT_EQ(QuantizeAlpha4(row.alpha), row.nibble) << int(row.alpha);
  // In the alpha block: pixel 0 low nibble, pixel 1 high, pixel 4 in byte 2.
  uint8_t rgba[64] = {};
  // Two pixels share a byte, the earlier one in the low nibble. Pixels 0 and 1 become 15 and 8, so
  // byte 0 is 0x8F. Pixel 4 becomes 1 in the low half of byte 2, and pixel 15 becomes 15 in the
  // high half of byte 7, giving 0xF0.
  rgba[3] = 255, rgba[7] = 128, rgba[4 * 4 + 3] = 9, rgba[4 * 15 + 3] = 247;
  uint8_t block[8];
  CompressAlphaBlock(rgba, 0xFFFF, block);
  const uint8_t expected[8] = {0x8F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF0};
  EXPECT_TRUE(std::equal(block, block + 8, expected));
  CompressAlphaBlock(rgba, 0x7FFE, block);  // pixels 0 and 15 outside: alpha 0
  EXPECT_EQ(block[0], 0x80);
  EXPECT_EQ(block[7], 0x00);
}

TEST(RoundingTest, ChannelsToFiveBits) {
  struct Row {
    uint8_t value;
    uint32_t field;
  };
  // Widened fields: 0, 8, 16, ..., 123 (15), 132 (16), ..., 247 (30), 255 (31).
  // Ties go to the lower field.
  const Row rows[] = {{0, 0},    {3, 0},    {4, 0},    {5, 1},    {8, 1},    {12, 1},  {13, 2},
                      {127, 15}, {128, 16}, {132, 16}, {251, 30}, {252, 31}, {255, 31}};
  // The ties in the table are 4 (between 0 and 8), 12 (between 8 and 16) and 251 (between 247 and
  // 255). Around the middle the gap from 123 to 132 is 9, so there is no tie: 127 goes down and
  // 128 goes up.
  for (const Row& row : rows) {
    EXPECT_EQ(NearestField5(row.value), row.field) << int(row.value);
  }
  // Every value lands on a field whose widened value is at most 4 away.
  for (int v = 0; v < 256; ++v) EXPECT_LE(std::abs(Widen5(NearestField5(static_cast<uint8_t>(v))) - v), 4) << v;
  EXPECT_EQ(Pack555(255, 0, 0), 0x7C00);
  EXPECT_EQ(Pack555(0, 255, 0), 0x03E0);
  EXPECT_EQ(Pack555(0, 0, 255), 0x001F);
  EXPECT_EQ(Pack555(255, 255, 255), 0x7FFF);
  // The channels are exact widened values: 0x21 is field 4, 0x8C field 17 and 0xA5 field 20.
  // Packed, they give 4 * 1024 + 17 * 32 + 20 = 4660, which is 0x1234.
  EXPECT_EQ(Pack555(0x21, 0x8C, 0xA5), 0x1234);
  EXPECT_EQ(Pack555(8, 8, 8), 0x0421);
}

// ---- PNG input and errors ---------------------------------------------------------

// A PNG of the given type and depth from its raw rows (16-bit samples in
// host order, as libspng takes them).
Bytes MakePng(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t depth, const Bytes& rows,
              const std::vector<spng_plte_entry>& palette = {}, const Bytes& transparency = {}) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes libspng collect the file in memory. The option has to be set before encoding, as the
  // finished bytes are fetched with spng_get_png_buffer afterwards.
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = depth;
  header.color_type = colour_type;
  EXPECT_EQ(spng_set_ihdr(context, &header), 0);
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(palette.size());
    std::copy(palette.begin(), palette.end(), plte.entries);
    EXPECT_EQ(spng_set_plte(context, &plte), 0);
  }
  // Set after the palette, because each transparency byte belongs to the palette entry with the
  // same index. There may be fewer bytes than entries; PNG treats the entries without one as
  // opaque.
  if (!transparency.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(transparency.size());
    std::copy(transparency.begin(), transparency.end(), trns.type3_alpha);
    EXPECT_EQ(spng_set_trns(context, &trns), 0);
  }
  EXPECT_EQ(spng_encode_image(context, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int status = 0;
  // The buffer passes to the caller along with the pointer, so it is copied into the vector and
  // released with std::free; freeing the context does not do that.
  auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(context, &size, &status));
  Bytes png(buffer, buffer + size);
  std::free(buffer);
  spng_ctx_free(context);
  return png;
}

Bytes Host16(std::initializer_list<uint16_t> samples) {
  Bytes bytes(samples.size() * 2);
  std::memcpy(bytes.data(), std::data(samples), bytes.size());
  return bytes;
}

TEST(PngInputTest, EveryColourTypeAndDepthBecomesEightBitRgba) {
  struct Case {
    const char* what;
    Bytes png;
    Bytes rgba;  // two pixels
  };
  // Samples of 16 bits keep their high byte and are not rounded: 0xAB12 gives 0xAB, where scaling
  // to the nearest would give 0xAA. Packed samples start at the high bits, so the byte 0x80 is a
  // white and then a black pixel at depth 1, and 0x01 is palette entries 0 and 1 at depth 4.
  const Case cases[] = {
      {"grey 8", MakePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0x00, 0x7F}), {0, 0, 0, 255, 0x7F, 0x7F, 0x7F, 255}},
      {"grey 1", MakePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0x80}), {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey 16",
       MakePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, Host16({0xAB12, 0x0100})),
       {0xAB, 0xAB, 0xAB, 255, 0x01, 0x01, 0x01, 255}},
      {"grey alpha 8",
       MakePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {0x10, 0x80, 0x20, 0x00}),
       {0x10, 0x10, 0x10, 0x80, 0x20, 0x20, 0x20, 0}},
      {"rgb 16",
       MakePng(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, Host16({0x1234, 0x5678, 0x9ABC, 0xFFFF, 0, 0x8000})),
       {0x12, 0x56, 0x9A, 255, 0xFF, 0x00, 0x80, 255}},
      {"palette 4 with tRNS",
       MakePng(2, 1, SPNG_COLOR_TYPE_INDEXED, 4, {0x01}, {{10, 20, 30, 255}, {40, 50, 60, 255}}, {0x40}),
       {10, 20, 30, 0x40, 40, 50, 60, 255}},
  };
  for (const Case& c : cases) {
    Bytes rgba;
    int32_t width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(ReadPngRgba(c.png.data(), c.png.size(), 2000, rgba, width, height, error)) << c.what << error;
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(rgba, c.rgba) << c.what;
  }
}

// `png` with a chunk put in at byte `at`; its CRC right unless `bad_crc`.
Bytes WithChunk(const Bytes& png, size_t at, const char* type, const Bytes& data, bool bad_crc = false) {
  Bytes chunk(4);
  const auto length = static_cast<uint32_t>(data.size());
  // PNG stores numbers with the high byte first, and the length counts the data alone, without
  // type and CRC.
  for (int i = 0; i < 4; ++i) chunk[size_t(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the start at byte 4. Flipping one bit
  // afterwards gives a value that is sure to be wrong.
  uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, chunk.size() - 4);
  if (bad_crc) crc ^= 1;
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  // The position has to be a chunk boundary. The tests use 33, the end of IHDR (8 bytes of
  // signature plus 4 + 4 + 13 + 4), or the start of IEND.
  Bytes out(png.begin(), png.begin() + static_cast<long>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<long>(at), png.end());
  return out;
}

Bytes ZlibOf(const Bytes& data) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  // The vector first gets the size that libdeflate names as the upper bound, so the compressor
  // cannot run out of room, and is then cut to the length actually written.
  Bytes out(libdeflate_zlib_compress_bound(compressor, data.size()));
  out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// "keyword\0" and what follows it in a text or profile chunk.
Bytes Keyword(const std::string& keyword, const Bytes& rest) {
  Bytes out(keyword.begin(), keyword.end());
  out.push_back(0);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// What libpng (and so gdk-pixbuf) refuses: a bad CRC on any critical chunk,
// the last IDAT's and IEND's included, and a file that ends before IEND. A
// bad CRC on an ancillary chunk only loses that chunk, as it does there.
TEST(PngInputTest, EveryCriticalChunksCrcAndTheEndAreChecked) {
  const Bytes good = MakePng(16, 8, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(16 * 8, 0x40));
  const size_t iend = good.size() - 12;  // IEND: length, type, CRC
  // The cases below find their bytes by counting from the end of the file, so the test first makes
  // sure that the last 12 bytes really are a plain IEND chunk.
  ASSERT_EQ(Bytes(good.begin() + static_cast<long>(iend), good.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  auto cut = [&](size_t drop) { return Bytes(good.begin(), good.end() - static_cast<long>(drop)); };
  auto flipped = [&](size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  Bytes trailing = good;
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  Bytes picture;
  for (int i = 0; i < 16 * 8; ++i) picture.insert(picture.end(), {0x40, 0x40, 0x40, 0xFF});
  struct Case {
    const char* what;
    Bytes png;
    bool accepted;
  };
  // Byte iend - 1 is the last CRC byte of the final IDAT, iend + 4 the first letter of IEND's
  // type, and 29 the first CRC byte of IHDR, after 8 + 4 + 4 + 13 bytes. Dropping 16 bytes removes
  // IEND and the CRC before it; dropping 12 removes IEND alone.
  const Case cases[] = {
      {"whole", good, true},
      {"bad CRC on the last IDAT", flipped(iend - 1), false},
      {"bad CRC on IEND", flipped(good.size() - 1), false},
      {"IEND's type damaged", flipped(iend + 4), false},
      {"cut after the last IDAT's data", cut(16), false},
      {"cut after the last IDAT's CRC: no IEND", cut(12), false},
      {"cut inside IEND's CRC", cut(2), false},
      {"bad CRC on IHDR", flipped(29), false},
      {"a tEXt with a bad CRC after the pixels", WithChunk(good, iend, "tEXt", Keyword("Comment", {'h', 'i'}), true),
       true},
      {"a tEXt with a bad CRC before them", WithChunk(good, 33, "tEXt", Keyword("Comment", {'h', 'i'}), true), true},
      {"bytes after IEND", trailing, true},
  };
  for (const Case& c : cases) {
    Bytes rgba;
    int32_t width = 0, height = 0;
    std::string error;
    EXPECT_EQ(ReadPngRgba(c.png.data(), c.png.size(), 2000, rgba, width, height, error), c.accepted)
        << c.what << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(rgba, picture) << c.what;
    } else {
      // Searching backwards from position 0 can only match at the very start, so this tests the
      // prefix and leaves the rest of the reason open. A refused file must also leave no pixels
      // behind, even when the damage comes after the image data.
      EXPECT_EQ(error.rfind("not a readable PNG: ", 0), 0u) << c.what << ": " << error;
      EXPECT_TRUE(rgba.empty()) << c.what;
    }
  }
}

// Ancillary chunks held past the reader's limit refuse the file; the message
// names the chunk, not the file, as the reason.
TEST(PngInputTest, ChunksOverTheLimitAreNamed) {
  const Bytes good = MakePng(4, 4, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(16, 0x40));
  // One MiB over the limit when inflated, but small once compressed. Only a check on the inflated
  // size can refuse the zTXt and iCCP chunks made from it.
  const Bytes zeros(size_t(65) << 20, 0);  // inflated: past 64 MiB
  const Bytes squeezed = ZlibOf(zeros);
  // iTXt: keyword, no compression, no language, no translated keyword, text.
  Bytes xmp{0, 0, 0, 0};
  // Growing the vector keeps the four leading zeros and fills the rest with text. This chunk is
  // not compressed, so its stored size alone passes the limit.
  xmp.resize(size_t(68) << 20, 'x');
  struct Case {
    const char* what;
    Bytes png;
    std::string message;
  };
  const Case cases[] = {
      {"68 MB of XMP", WithChunk(good, 33, "iTXt", Keyword("XML:com.adobe.xmp", xmp)),
       "not a readable PNG: its iTXt chunk is larger than 64 MiB"},
      {"a zTXt that inflates past the limit",
       WithChunk(good, 33, "zTXt",
                 Keyword("Comment",
                         [&] {
                           // The zero ahead of the zlib data is the compression method byte, which
                           // zTXt and iCCP both carry after the keyword; 0 means deflate.
                           Bytes data{0};
                           data.insert(data.end(), squeezed.begin(), squeezed.end());
                           return data;
                         }())),
       "not a readable PNG: its zTXt chunk is larger than 64 MiB inflated"},
      {"an iCCP that inflates past the limit",
       WithChunk(good, 33, "iCCP",
                 Keyword("profile",
                         [&] {
                           Bytes data{0};
                           data.insert(data.end(), squeezed.begin(), squeezed.end());
                           return data;
                         }())),
       "not a readable PNG: its iCCP chunk is larger than 64 MiB inflated"},
  };
  for (const Case& c : cases) {
    Bytes rgba;
    int32_t width = 0, height = 0;
    std::string error;
    EXPECT_FALSE(ReadPngRgba(c.png.data(), c.png.size(), 2000, rgba, width, height, error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
}

cli::LoadedTexture TextureOf(const Bytes& bytes) {
  cli::LoadedTexture texture;
  texture.bytes = bytes;
  texture.file_size = static_cast<int64_t>(bytes.size());
  // Fills in width and height as CheckTexture does for a loaded file. It is an EXPECT because
  // gtest's ASSERT macros return without a value and so do not compile in a function that returns
  // one.
  EXPECT_EQ(CheckTexture(bytes.data(), texture.available(), &texture.width, &texture.height), TextureCheck::Accepted);
  return texture;
}

TEST(EncodeLikeTest, ErrorsSayWhatIsWrongAndGiveNoTexture) {
  const cli::LoadedTexture original = TextureOf(fixtures::MakeTexture(Layout::BlockColourOnly, 256, 256, {}));
  const Bytes good = MakePng(256, 256, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(256 * 256, 0x40));
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes broken_crc = good;
  // Bytes 33 to 36 are the length of the chunk after IHDR and 37 to 40 its type, so this changes
  // the type's last letter. The CRC covers the type and no longer matches.
  broken_crc[40] ^= 0xFF;
  struct Case {
    const char* what;
    Bytes png;
    std::string message;
  };
  // Where the PNG reader adds its own reason, the expected text stops after the colon, and only
  // that much is compared. The picture 3000 wide must be refused for its size against the
  // original, not for passing a limit, so the user sees both sizes.
  const Case cases[] = {
      {"empty", {}, "EDITED.png: not a PNG"},
      {"a texture", original.bytes, "EDITED.png: not a PNG"},
      {"signature only", Bytes(good.begin(), good.begin() + 8), "EDITED.png: not a readable PNG: "},
      {"cut short", truncated, "EDITED.png: not a readable PNG: "},
      {"damaged", broken_crc, "EDITED.png: not a readable PNG: "},
      {"wider", MakePng(512, 256, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(512 * 256, 0)),
       "EDITED.png is 512 x 256, ORIGINAL.tex is 256 x 256: a texture keeps its size"},
      {"lower", MakePng(256, 255, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(256 * 255, 0)),
       "EDITED.png is 256 x 255, ORIGINAL.tex is 256 x 256: a texture keeps its size"},
      {"over the limit", MakePng(3000, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(3000, 0)),
       "EDITED.png is 3000 x 1, ORIGINAL.tex is 256 x 256: a texture keeps its size"},
  };
  for (const Case& c : cases) {
    // The output starts with three known bytes, which must still be there after a refusal: a
    // failed call leaves the caller's vector as it was and does not even empty it.
    Bytes out{1, 2, 3};
    EncodeSummary summary;
    std::string error;
    EXPECT_FALSE(EncodeLike(c.png, "EDITED.png", original.bytes.data(), original.available(), "ORIGINAL.tex", out,
                            summary, error))
        << c.what;
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(out, (Bytes{1, 2, 3})) << c.what << ": nothing written";
  }
  Bytes out;
  EncodeSummary summary;
  std::string error;
  ASSERT_TRUE(
      EncodeLike(good, "EDITED.png", original.bytes.data(), original.available(), "ORIGINAL.tex", out, summary, error))
      << error;
  // A picture of 256 x 256 has 64 x 64 blocks of 8 bytes. The original was built without pixel
  // data, so there is nothing to keep and all 4096 blocks count as new.
  EXPECT_EQ(out.size(), static_cast<size_t>(BlockDataOffset + 64 * 64 * 8));
  EXPECT_EQ(summary.units_new, 64 * 64);
}

// The picture in memory: the same texture as through a PNG, and the same
// refusals, told before a pixel is read (a front-end need not read a picture
// larger than any texture).
TEST(EncodeLikeTest, RgbaPictureGivesWhatItsPngGives) {
  const cli::LoadedTexture original = TextureOf(fixtures::MakeTexture(Layout::BlockExplicitAlpha, 9, 7, {}));
  Bytes rgba(9 * 7 * 4);
  // As 37 is odd, its multiples modulo 256 do not repeat within the 252 bytes, so all bytes differ
  // and a swapped channel or shifted row would show. Alpha varies as well, which the
  // explicit-alpha layout has to store.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37);
  Bytes png, from_png, from_rgba;
  std::string error;
  ASSERT_TRUE(EncodePngFromRgba(rgba.data(), 9, 7, png, error)) << error;
  EncodeSummary png_summary, rgba_summary;
  ASSERT_TRUE(EncodeLike(png, "", original.bytes.data(), original.available(), "o.tex", from_png, png_summary, error))
      << error;
  ASSERT_TRUE(EncodeLikeRgba(rgba.data(), 9, 7, "", original.bytes.data(), original.available(), "o.tex", from_rgba,
                             rgba_summary, error))
      << error;
  EXPECT_EQ(from_rgba, from_png);
  EXPECT_EQ(rgba_summary.units_new, png_summary.units_new);

  struct Case {
    int32_t width, height;
    Bytes original;
    std::string message;
  };
  // The first three cases differ from the original only in the picture's size, negative sizes
  // included. The last two have the right size but an unusable original: 95 bytes is one below the
  // minimum, and 200 zero bytes do not form a texture.
  const Case cases[] = {
      {9, 8, original.bytes, "the picture is 9 x 8, o.tex is 9 x 7: a texture keeps its size"},
      {3000, 7, original.bytes, "the picture is 3000 x 7, o.tex is 9 x 7: a texture keeps its size"},
      {-1, -1, original.bytes, "the picture is -1 x -1, o.tex is 9 x 7: a texture keeps its size"},
      {9, 7, Bytes(original.bytes.begin(), original.bytes.begin() + 95), "o.tex: too short for a texture"},
      {9, 7, Bytes(200, 0), "o.tex: not a texture"},
  };
  for (const Case& c : cases) {
    Bytes out{1, 2, 3};
    EncodeSummary summary;
    // The pixel pointer is null, so a refusal that came only after touching the pixels would crash
    // the test. The empty picture name is what makes the messages say "the picture".
    EXPECT_FALSE(EncodeLikeRgba(nullptr, c.width, c.height, "", c.original.data(),
                                static_cast<int32_t>(c.original.size()), "o.tex", out, summary, error))
        << c.message;
    EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    EXPECT_EQ(out, (Bytes{1, 2, 3})) << c.message << ": nothing written";
  }
}

}  // namespace
}  // namespace dhtex
