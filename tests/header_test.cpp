// SPDX-License-Identifier: MIT
// The signature, the size rule and the acceptance test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "decode/texture.h"

namespace dhtex {

// Names in failure messages (found by argument-dependent lookup).
void PrintTo(Layout layout, std::ostream* out) {
  // There is no default case: a value that matches none of the cases leaves the switch and is
  // printed as its number by the line after it, so a failure message still shows something
  // readable.
  switch (layout) {
    case Layout::BlockColourOnly:
      *out << "BlockColourOnly";
      return;
    case Layout::BlockExplicitAlpha:
      *out << "BlockExplicitAlpha";
      return;
    case Layout::Raw4:
      *out << "Raw4";
      return;
    case Layout::Raw3:
      *out << "Raw3";
      return;
    case Layout::Raw2:
      *out << "Raw2";
      return;
  }
  *out << "Layout " << static_cast<int>(layout);
}

namespace {

// A 100-byte texture with the signature, `format` at offset 64 and the six
// size fields v(74), v(76), v(78), v(80), v(82), v(84), in that order.
std::vector<uint8_t> Header(uint32_t format, std::array<int, 6> fields = {}) {
  // Bytes not written below stay zero. The last size field ends at byte 85, so every write fits in
  // the 100 bytes.
  std::vector<uint8_t> bytes(100, 0);
  // The count of 19 leaves out the literal's terminating zero, which is not part of the signature.
  std::memcpy(bytes.data(), "Talvor Texture file", 19);
  // Lowest byte first, whatever the byte order of the machine: 0x3D074 is stored as 74 D0 03 00 in
  // bytes 64 to 67.
  for (int i = 0; i < 4; ++i) bytes[64 + i] = static_cast<uint8_t>(format >> (8 * i));
  // Field i lands at 74 + 2 * i, so fields[3] is v(80) and fields[5] is v(84).
  int offset = 74;
  for (int value : fields) {
    // Each value is kept as its low 16 bits, low byte first. Negative ones become two's
    // complement: -5 is stored as FB FF and -32768 as 00 80.
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    offset += 2;
  }
  return bytes;
}

// One header and what measuring it must give. The raw rows expect the distances between v(76) and
// v(80) and between v(78) and v(82), in either order: 30 and 10 give a width of 20. The block rows
// take the width from v(82) and v(84) and the height from v(74) and v(80): in block_80, 133 - 100
// = 33 and 19 - 3 = 16.
struct MeasureCase {
  const char* name;
  uint32_t format;
  std::array<int, 6> fields;  // v(74) .. v(84)
  // The width and height are expected even where the result is -1: a size over the limit is still
  // reported, as in raw_width_2001.
  int32_t width, height, result;
};

class MeasurePictureTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasurePictureTest, MeasuresAndLimits) {
  const MeasureCase& c = GetParam();
  auto bytes = Header(c.format, c.fields);
  // No row expects -7, so an output that is left unwritten fails the comparison.
  int32_t width = -7, height = -7;
  EXPECT_EQ(MeasurePicture(bytes.data(), &width, &height), c.result);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
}

//                          v74   v76     v78  v80    v82   v84
INSTANTIATE_TEST_SUITE_P(
    Rows, MeasurePictureTest,
    ::testing::Values(MeasureCase{"raw_largest", 0x00, {0, 0, 0, 2000, 2000, 0}, 2000, 2000, 0},
                      MeasureCase{"raw_width_2001", 0x00, {0, 0, 0, 2001, 2000, 0}, 2001, 2000, -1},
                      MeasureCase{"raw_height_2001", 0x00, {0, 0, 0, 20, 2001, 0}, 20, 2001, -1},
                      MeasureCase{"raw_reversed_pair", 0x00, {0, 30, 0, 10, 7, 0}, 20, 7, 0},
                      MeasureCase{"raw_no_wrap", 0x00, {0, -32768, 0, 32767, 0, 0}, 65535, 0, -1},
                      MeasureCase{"raw_negative_values", 0x00, {0, -5, -9, -1, -2, 0}, 4, 7, 0},
                      MeasureCase{"raw_equal_pair_is_zero", 0x00, {0, 12, 3, 12, 3, 0}, 0, 0, 0},
                      MeasureCase{"fixed_250", 0x74, {0, -32768, 0, 32767, 32767, 0}, 250, 250, 0},
                      MeasureCase{"f4_is_ordinary_raw", 0xF4, {0, 0, 0, 64, 32, 0}, 64, 32, 0},
                      MeasureCase{"block_80", 0x80, {3, 0, 0, 19, 100, 133}, 33, 16, 0},
                      MeasureCase{"block_90", 0x90, {0, 0, 0, 8, 0, 12}, 12, 8, 0},
                      MeasureCase{"block_f0", 0xF0, {0, 0, 0, 8, 0, 12}, 12, 8, 0},
                      MeasureCase{"block_too_wide", 0x80, {0, 0, 0, 5, 0, 2001}, 2001, 5, -1},
                      MeasureCase{"81_is_raw", 0x81, {0, 0, 0, 8, 0, 12}, 8, 0, 0},
                      MeasureCase{"88_is_raw", 0x88, {0, 0, 0, 8, 0, 12}, 8, 0, 0},
                      MeasureCase{"upper_bytes_ignored", 0xFFFFFF80, {0, 0, 0, 8, 0, 12}, 12, 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsBlockKindTest, ExactlyTheEightHighNibbleValues) {
  std::vector<int> block;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int value = 0; value < 256; ++value) {
    if (IsBlockKind(static_cast<uint8_t>(value))) block.push_back(value);
  }
  // Comparing the whole list catches both a missing kind and an extra one; the values are in order
  // because the loop counts upwards.
  EXPECT_EQ(block, (std::vector<int>{0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}));
}

TEST(HasTextureSignatureTest, ComparesNineteenBytesExactly) {
  // The refused headers below are copies of this one with a single byte changed, so each refusal
  // has just one possible cause.
  auto good = Header(0);
  EXPECT_TRUE(HasTextureSignature(good.data()));
  good[19] = 'X';  // what follows never matters
  EXPECT_TRUE(HasTextureSignature(good.data()));

  auto capital = good;
  capital[14] = 'F';  // "Talvor Texture File", the file-type name
  EXPECT_FALSE(HasTextureSignature(capital.data()));
  // Byte 18 is the last of the nineteen, so a comparison that stops one byte early would wrongly
  // accept this header.
  auto zero = good;
  zero[18] = 0;
  EXPECT_FALSE(HasTextureSignature(zero.data()));
  // The other end of the range: the first byte counts too, and so does its case.
  auto first = good;
  first[0] = 't';
  EXPECT_FALSE(HasTextureSignature(first.data()));
}

// One call of the acceptance test. The rows also fix the order of the checks, length first, then
// signature, then size: a short oversized texture answers TooShort, and an oversized one with a
// wrong signature answers NoSignature.
struct CheckCase {
  const char* name;
  // The length passed to CheckTexture, not that of the buffer, which has 100 bytes in every row. A
  // new row must not claim more than that.
  int32_t available;
  bool good_signature;
  // Goes into v(80) while v(76) stays zero, so it is the measured width itself. The height is 5 in
  // every row.
  int32_t raw_width;
  TextureCheck expected;
};

class CheckTextureTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTextureTest, AnswersWhyItRefuses) {
  const CheckCase& c = GetParam();
  // Format 0 is a raw kind, so the size comes from v(76) to v(82); a block kind would read these
  // fields differently.
  auto bytes = Header(0, {0, 0, 0, c.raw_width, 5, 0});
  if (!c.good_signature) bytes[14] = 'F';
  // No row has a width of -1, so this value shows whether the outputs were written.
  int32_t width = -1, height = -1;
  EXPECT_EQ(CheckTexture(bytes.data(), c.available, &width, &height), c.expected);
  // Both of these answers come after measuring, so a caller can report the size of a picture that
  // was refused for it.
  if (c.expected == TextureCheck::Accepted || c.expected == TextureCheck::SizeOverLimit) {
    EXPECT_EQ(width, c.raw_width);
    EXPECT_EQ(height, 5);
  } else {
    // Refused before the size rule: the outputs are not touched.
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckTextureTest,
    ::testing::Values(CheckCase{"length_95", 95, true, 10, TextureCheck::TooShort},
                      CheckCase{"length_96", 96, true, 10, TextureCheck::Accepted},
                      CheckCase{"length_negative", -1, true, 10, TextureCheck::TooShort},
                      CheckCase{"length_most_negative", INT32_MIN, true, 10, TextureCheck::TooShort},
                      CheckCase{"short_and_oversized_is_short", 95, true, 2001, TextureCheck::TooShort},
                      CheckCase{"wrong_signature", 100, false, 10, TextureCheck::NoSignature},
                      CheckCase{"wrong_signature_oversized", 100, false, 2001, TextureCheck::NoSignature},
                      CheckCase{"oversized", 100, true, 2001, TextureCheck::SizeOverLimit},
                      CheckCase{"zero_wide", 100, true, 0, TextureCheck::Accepted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextureCheckReasonTest, EveryRefusalHasWords) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ(TextureCheckReason(TextureCheck::Accepted), "");
  EXPECT_STREQ(TextureCheckReason(TextureCheck::TooShort), "too short for a texture");
  EXPECT_STREQ(TextureCheckReason(TextureCheck::NoSignature), "not a texture: no \"Talvor Texture file\" signature");
  EXPECT_STREQ(TextureCheckReason(TextureCheck::SizeOverLimit), "picture size over the limit of 2000 x 2000");
}

// A row takes three bytes a pixel, rounded up to a multiple of four: 5 pixels need 15 bytes and
// get 16, 7 need 21 and get 24, while 4 need exactly 12 and get no padding.
TEST(RowStrideTest, RoundsUpToFourBytes) {
  const int32_t widths[] = {0, 1, 2, 3, 4, 5, 7, 2000};
  const int32_t strides[] = {0, 4, 8, 12, 12, 16, 24, 6000};
  // The two arrays are paired by index but only the length of the first bounds the loop, so a
  // width added without its stride would read past the end of the second.
  for (size_t i = 0; i < std::size(widths); ++i) EXPECT_EQ(RowStride(widths[i]), strides[i]) << widths[i];
}

// The function pointer lets one table serve both expanders, which share a signature. The outputs
// come in the order blue, green, red.
struct ExpandCase {
  void (*expand)(uint32_t, int*, int*, int*);
  const char* name;
  uint32_t colour;
  int blue, green, red;
};

// The expected values match a field shifted to the top of the byte with its own high bits repeated
// below. For 0x1234 as 555 the blue field is 20, and 20 * 8 + 20 / 4 = 165 = 0xA5; green is 17 and
// gives 0x8C; red is 4 and gives 0x21. In 0x8410 as 565 the six-bit green is 32, giving 32 * 4 +
// 32 / 16 = 130.
TEST(ExpandTest, WidensEachField) {
  const ExpandCase rows[] = {
      {Expand565, "565", 0x0000, 0, 0, 0},       {Expand565, "565", 0xFFFF, 255, 255, 255},
      {Expand565, "565", 0x0841, 8, 8, 8},       {Expand565, "565", 0xF800, 0, 0, 255},
      {Expand565, "565", 0x07E0, 0, 255, 0},     {Expand565, "565", 0x001F, 255, 0, 0},
      {Expand565, "565", 0x1F800, 0, 0, 255},  // only the low 16 bits count
      {Expand565, "565", 0x8410, 132, 130, 132}, {Expand555, "555", 0x0000, 0, 0, 0},
      {Expand555, "555", 0x8000, 0, 0, 0},  // bit 15 ignored
      {Expand555, "555", 0x7FFF, 255, 255, 255}, {Expand555, "555", 0xFFFF, 255, 255, 255},
      {Expand555, "555", 0x001F, 255, 0, 0},     {Expand555, "555", 0x03E0, 0, 255, 0},
      {Expand555, "555", 0x7C00, 0, 0, 255},     {Expand555, "555", 0x1234, 0xA5, 0x8C, 0x21},
      {Expand555, "555", 0x0421, 8, 8, 8},       {Expand555, "555", 0x4210, 132, 132, 132},
  };
  for (const auto& row : rows) {
    // Reset for each row to a value no channel can have, so a result left from the row before
    // cannot pass.
    int b = -1, g = -1, r = -1;
    row.expand(row.colour, &b, &g, &r);
    EXPECT_EQ(b, row.blue) << row.name << " " << std::hex << row.colour;
    EXPECT_EQ(g, row.green) << row.name << " " << std::hex << row.colour;
    EXPECT_EQ(r, row.red) << row.name << " " << std::hex << row.colour;
  }
}

TEST(BlockLayoutTest, UsesOnlyBitsEightToTwentyThree) {
  struct Row {
    uint32_t format_word;
    Layout layout;
  };
  const Row rows[] = {{0x100, Layout::BlockExplicitAlpha},
                      {0x1FF, Layout::BlockExplicitAlpha},
                      {0xFF000100, Layout::BlockExplicitAlpha},
                      {0xFF, Layout::BlockColourOnly},
                      {0, Layout::BlockColourOnly},
                      {0x80000000, Layout::BlockColourOnly},
                      {0xFF0000FF, Layout::BlockColourOnly},
                      {0x00FFFF00, Layout::BlockExplicitAlpha}};
  for (const auto& row : rows) {
    // 16 x 16 is 256 pixels, exactly the limit that 0x100 gives. The top byte must not count:
    // taken as an unsigned number, 0x80000000 would be far above 256, yet the row expects a limit
    // of 0 and so colour only.
    EXPECT_EQ(BlockLayout(row.format_word, 16, 16), row.layout) << std::hex << row.format_word;
  }
  EXPECT_EQ(BlockLayout(0x100, 255, 1), Layout::BlockExplicitAlpha);  // 255 <= 256
  // One pixel over the limit of 256 falls back to colour only.
  EXPECT_EQ(BlockLayout(0x100, 257, 1), Layout::BlockColourOnly);
}

// The word is compared as a signed number: 0xFFFFFFFF counts as -1 and gives Raw2, though unsigned
// it would allow Raw4. An empty picture needs 0 bytes, so it is Raw4 for a word of 0 but still
// Raw2 for a negative one.
TEST(RawLayoutTest, EqualityChoosesTheLargerSize) {
  struct Row {
    uint32_t format_word;
    int32_t width, height;
    Layout layout;
  };
  const Row rows[] = {
      {64, 4, 4, Layout::Raw4},
      {63, 4, 4, Layout::Raw3},
      {48, 4, 4, Layout::Raw3},
      {47, 4, 4, Layout::Raw2},
      {0xFFFFFFFF, 4, 4, Layout::Raw2},
      {0x80000000, 4, 4, Layout::Raw2},
      {0x7FFFFFFF, 2000, 2000, Layout::Raw4},
      {0x3D090, 250, 250, Layout::Raw4},
      {0x3D074, 250, 250, Layout::Raw3},
      {0x2DC6C, 250, 250, Layout::Raw3},
      {0x2DC6B, 250, 250, Layout::Raw2},
      {0x80000000, 0, 5, Layout::Raw2},
      {0, 0, 5, Layout::Raw4},
  };
  for (const auto& row : rows) {
    // The message goes back to std::dec after the word because std::hex stays in force for the
    // rest of the stream.
    EXPECT_EQ(RawLayout(row.format_word, row.width, row.height), row.layout)
        << std::hex << row.format_word << " " << std::dec << row.width << "x" << row.height;
  }
}

// A whole header through the acceptance test, then its layout and where and
// how long its pixel data is, at each edge of the size rule: the picture's
// pixel count equal to, one below and one above what FormatWord allows.
TEST(LayoutOfTest, KindThenSizeRuleAtEachEdge) {
  struct Row {
    const char* name;
    // Holds the kind in its low byte and serves the size rule as well: 0x180 is kind 0x80 with a
    // limit of 0x100, or 256 pixels.
    uint32_t format_word;
    std::array<int, 6> fields;  // v(74) .. v(84)
    int32_t width, height;
    Layout layout;
    // The complete length is the number of units times the unit size. Blocks count in fours,
    // rounded up: 257 x 1 takes 65 blocks, or 520 bytes at 8 bytes each.
    int32_t data_offset, unit_size, complete;
  };
  constexpr Layout kColour = Layout::BlockColourOnly, kAlpha = Layout::BlockExplicitAlpha;
  //                                       v74 v76 v78  v80  v82  v84
  const Row rows[] = {
      // Blocks: alpha when width * height <= FormatWord AND 0x00FFFF00 (here 256).
      {"block n = 256 = limit", 0x180, {0, 0, 0, 16, 0, 16}, 16, 16, kAlpha, 196, 16, 4 * 4 * 16},
      {"block n = 255, one below", 0x180, {0, 0, 0, 1, 0, 255}, 255, 1, kAlpha, 196, 16, 64 * 16},
      {"block n = 257, one above", 0x180, {0, 0, 0, 1, 0, 257}, 257, 1, kColour, 196, 8, 65 * 8},
      // Bits 16 to 23 count too: limit 0x1FF00 = 130816 = 511 x 256.
      {"block n = 0x1FF00 = limit", 0x1FF80, {0, 0, 0, 256, 0, 511}, 511, 256, kAlpha, 196, 16, 128 * 64 * 16},
      {"block n = 0x1FEFF, one below", 0x1FF80, {0, 0, 0, 255, 0, 513}, 513, 255, kAlpha, 196, 16, 129 * 64 * 16},
      {"block n = 0x1FF00, limit a step below",
       0x1FE80,
       {0, 0, 0, 256, 0, 511},
       511,
       256,
       kColour,
       196,
       8,
       128 * 64 * 8},
      {"block top byte ignored, limit 0", 0xFF0000F0, {0, 0, 0, 4, 0, 4}, 4, 4, kColour, 196, 8, 8},
      {"block top byte ignored, limit 256", 0xFF0001D0, {0, 0, 0, 3, 0, 5}, 5, 3, kAlpha, 196, 16, 2 * 16},
      {"block 0 wide: 0 <= 0", 0x80, {0, 0, 0, 7, 0, 0}, 0, 7, kAlpha, 196, 16, 0},
      // Raw: 4 bytes when n * 4 <= FormatWord, else 3 when n * 3 <= it, else 2 (here n = 16).
      {"raw 4n = 64 = F", 64, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw4, 86, 4, 64},
      {"raw 4n = 64, F one above", 65, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw4, 86, 4, 64},
      {"raw 4n = 64, F one below", 63, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw3, 86, 3, 48},
      {"raw 3n = 48 = F", 48, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw3, 86, 3, 48},
      {"raw 3n = 48, F one above", 49, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw3, 86, 3, 48},
      {"raw 3n = 48, F one below", 47, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw2, 86, 2, 32},
      {"raw F negative", 0x80000000, {0, 0, 0, 4, 4, 0}, 4, 4, Layout::Raw2, 86, 2, 32},
      {"raw F largest", 0x7FFFFFFF, {0, 0, 0, 2000, 2000, 0}, 2000, 2000, Layout::Raw4, 86, 4, 16000000},
      // 0x74: 250 x 250 whatever the fields say; 4n = 250000 = 0x3D090.
      {"fixed size, F = 0x3D174 above 4n", 0x3D174, {0, 0, 0, 9, 9, 0}, 250, 250, Layout::Raw4, 86, 4, 250000},
      {"fixed size, F = 0x3D074 below 4n", 0x3D074, {0, 0, 0, 9, 9, 0}, 250, 250, Layout::Raw3, 86, 3, 187500},
      // The kind comes first: 0x81 is raw, so 0x181 measures from the raw
      // fields and is far below 3n.
      {"0x81 is raw", 0x181, {0, 0, 0, 16, 16, 0}, 16, 16, Layout::Raw2, 86, 2, 512},
  };
  for (const Row& row : rows) {
    // Adds the row's name to any failure until the end of this iteration, since the checks below
    // do not print it themselves.
    SCOPED_TRACE(row.name);
    // The texture is a bare header of 100 bytes, and block data would only start at 196, so the
    // calls below must get their answers from the header and the size alone.
    const std::vector<uint8_t> texture = Header(row.format_word, row.fields);
    int32_t width = -1, height = -1;
    // These are ASSERTs because the later calls use the measured size. A failure ends the whole
    // test, leaving the remaining rows unchecked.
    ASSERT_EQ(CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height),
              TextureCheck::Accepted);
    ASSERT_EQ(width, row.width);
    ASSERT_EQ(height, row.height);
    const Layout layout = LayoutOf(texture.data(), width, height);
    EXPECT_EQ(layout, row.layout);
    // The same answer by the second route, from the word itself instead of the texture's bytes;
    // the two must agree.
    EXPECT_EQ(LayoutOfFormatWord(row.format_word, width, height), row.layout);
    EXPECT_EQ(DataOffset(layout), row.data_offset);
    EXPECT_EQ(UnitSize(layout), row.unit_size);
    // In this table 196 stands in the block rows and 86 in the raw ones, so the offset column also
    // tells which kind is expected.
    EXPECT_EQ(IsBlockLayout(layout), row.data_offset == 196);
    EXPECT_EQ(CompletePixelDataLength(texture.data(), width, height), row.complete);
  }
}

// Tests the properties that depend on the layout alone, with no header involved, including the
// overload of CompletePixelDataLength that takes a layout.
TEST(LayoutTest, EachLayoutsOffsetUnitAndAlpha) {
  struct Row {
    Layout layout;
    bool block;
    int32_t data_offset, unit_size;
    bool alpha;
  };
  const Row rows[] = {
      {Layout::BlockColourOnly, true, 196, 8, false},
      {Layout::BlockExplicitAlpha, true, 196, 16, true},
      {Layout::Raw4, false, 86, 4, true},
      {Layout::Raw3, false, 86, 3, false},
      {Layout::Raw2, false, 86, 2, false},
  };
  for (const Row& row : rows) {
    // PrintToString finds the PrintTo at the top of the namespace, so the trace shows the layout's
    // name.
    SCOPED_TRACE(::testing::PrintToString(row.layout));
    EXPECT_EQ(IsBlockLayout(row.layout), row.block);
    EXPECT_EQ(DataOffset(row.layout), row.data_offset);
    EXPECT_EQ(UnitSize(row.layout), row.unit_size);
    EXPECT_EQ(LayoutHasAlpha(row.layout), row.alpha);
    // 7 x 5: 2 x 2 blocks, or 35 pixels.
    EXPECT_EQ(CompletePixelDataLength(row.layout, 7, 5), row.block ? 4 * row.unit_size : 35 * row.unit_size);
  }
}

}  // namespace
}  // namespace dhtex
