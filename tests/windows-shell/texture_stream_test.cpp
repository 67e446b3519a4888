// The shell extension's stream reading, natively: every sample through
// streams of short and long reads, files that are not textures or cannot be
// shown, failing streams, and no byte read past what the picture uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decode/texture.h"
#include "fixtures/samples.h"
#include "windows-shell/texture_stream.h"

namespace dhtex::shell {
namespace {

using fixtures::Bytes;

struct FakeStream {
  const Bytes* file;
  size_t piece;
  int fail_at_read = 0;  // 1-based; 0 never
  size_t position = 0;
  int reads = 0;
};

dhtex::SourceStatus Read(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* stream = static_cast<FakeStream*>(context);
  if (++stream->reads == stream->fail_at_read) return dhtex::SourceStatus::Error;
  const size_t n = std::min({count, stream->piece, stream->file->size() - stream->position});
  if (n > 0) std::memcpy(buffer, stream->file->data() + stream->position, n);
  stream->position += n;
  *got = n;
  return n == 0 ? dhtex::SourceStatus::End : dhtex::SourceStatus::Data;
}

StreamLoad Load(const Bytes& file, size_t piece, StreamTexture& texture, FakeStream* used = nullptr) {
  FakeStream stream{&file, piece};
  const StreamLoad status = LoadTextureFromStream(Read, &stream, texture);
  if (used != nullptr) *used = stream;
  return status;
}

Bytes WholeFileBgra(const Bytes& file, int32_t width, int32_t height) {
  Bytes pixels(size_t(width) * size_t(height) * 4);
  DecodePictureRgba(file.data(), int32_t(file.size()), pixels.data(), width, height);
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

TEST(TextureStreamTest, EverySampleLoadsAlikeWhateverTheReadsAndDecodesAsTheWholeFile) {
  for (const auto& recipe : fixtures::Samples()) {
    const Bytes file = fixtures::BuildSample(recipe);
    const Bytes expected = WholeFileBgra(file, recipe.width, recipe.height);
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{96}, size_t{4096}, size_t{1} << 30}) {
      SCOPED_TRACE(std::string(recipe.file_name) + ", reads of " + std::to_string(piece));
      StreamTexture texture;
      ASSERT_EQ(Load(file, piece, texture), StreamLoad::Loaded);
      EXPECT_EQ(texture.width, recipe.width);
      EXPECT_EQ(texture.height, recipe.height);
      EXPECT_EQ(texture.bytes, file);  // the samples end where their data ends, or earlier
      EXPECT_EQ(DecodeBgra(texture), expected);
    }
  }
}

TEST(TextureStreamTest, ReadsNoFurtherThanTheCompletePicture) {
  const Bytes picture = fixtures::SamplePicture(37, 23);
  for (const Layout layout : {Layout::BlockColourOnly, Layout::BlockExplicitAlpha, Layout::Raw4, Layout::Raw3, Layout::Raw2}) {
    Bytes file = fixtures::MakeTexture(layout, 37, 23, fixtures::EncodePixelData(layout, picture, 37, 23));
    const size_t complete = file.size();
    file.resize(complete + 100000, 0xEE);  // what follows the picture is never read
    StreamTexture texture;
    FakeStream used{};
    ASSERT_EQ(Load(file, 1000, texture, &used), StreamLoad::Loaded) << int(layout);
    EXPECT_EQ(texture.bytes.size(), complete) << int(layout);
    EXPECT_EQ(used.position, complete) << int(layout);
  }
}

TEST(TextureStreamTest, FilesThatAreNotTexturesOrCannotBeShown) {
  const Bytes good = fixtures::BuildSample(fixtures::Samples()[0]);
  const std::string latex = "\\documentclass{article}\nTalvor Texture file\n";
  Bytes wrong_letter = good;
  wrong_letter[5] ^= 0x20;
  Bytes too_wide = good;
  WriteLe16(&too_wide[BlockWidthFields.first], 0);
  WriteLe16(&too_wide[BlockWidthFields.second], MaxPictureSide + 1);
  too_wide[FormatWordOffset] = 0x80;  // keep the block kind, whose width these fields measure
  Bytes empty_picture = fixtures::MakeHeader(fixtures::FormatWordFor(Layout::Raw4, 0, 5), 0, 5);
  empty_picture.resize(MinTextureLength + 10, 0);
  struct Case {
    const char* name;
    Bytes file;
    StreamLoad expected;
    TextureCheck check;  // what the acceptance test found, for BadHeader
  };
  const Case cases[] = {
      {"empty", {}, StreamLoad::NotTexture, {}},
      {"LaTeX", Bytes(latex.begin(), latex.end()), StreamLoad::NotTexture, {}},
      {"one letter of the signature changed", wrong_letter, StreamLoad::NotTexture, {}},
      {"the signature alone", Bytes(good.begin(), good.begin() + TextureSignatureLength), StreamLoad::BadHeader,
       TextureCheck::TooShort},
      {"a byte short of a texture", Bytes(good.begin(), good.begin() + MinTextureLength - 1), StreamLoad::BadHeader,
       TextureCheck::TooShort},
      {"wider than the limit", too_wide, StreamLoad::BadHeader, TextureCheck::SizeOverLimit},
      {"a picture of no pixels", empty_picture, StreamLoad::BadHeader, TextureCheck::Accepted},
  };
  for (const Case& test : cases) {
    for (const size_t piece : {size_t{1}, size_t{1} << 30}) {
      StreamTexture texture;
      EXPECT_EQ(Load(test.file, piece, texture), test.expected) << test.name << ", reads of " << piece;
      if (test.expected == StreamLoad::BadHeader) EXPECT_EQ(texture.check, test.check) << test.name;
    }
  }
}

TEST(TextureStreamTest, AFailingStreamIsReportedAtWhicheverRead) {
  const Bytes file = fixtures::BuildSample(fixtures::Samples()[0]);
  FakeStream whole{};
  StreamTexture texture;
  ASSERT_EQ(Load(file, 500, texture, &whole), StreamLoad::Loaded);
  ASSERT_GT(whole.reads, 3);
  for (int fail_at = 1; fail_at <= whole.reads; ++fail_at) {
    FakeStream stream{&file, 500, fail_at};
    StreamTexture failed;
    EXPECT_EQ(LoadTextureFromStream(Read, &stream, failed), StreamLoad::ReadFailed) << "read " << fail_at;
  }
}

}  // namespace
}  // namespace dhtex::shell
