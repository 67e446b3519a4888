// SPDX-License-Identifier: MIT
// The shell extension's stream reading, natively: every sample through
// streams of short and long reads, files that are not textures or cannot be
// shown, failing streams, and no byte read past what the picture uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decode/texture.h"
#include "fixtures/samples.h"
#include "support/expected_png.h"
#include "support/test_data.h"
#include "windows-shell/texture_stream.h"

namespace dhtex::shell {
namespace {

using fixtures::Bytes;

// Stands in for the shell's stream and counts what the loader does to it. The tests fill it by
// position, as in {&file, 500, fail_at}, so the order of the first three fields matters. The file
// is borrowed and must outlive the stream.
struct FakeStream {
  const Bytes* file;
  // Most bytes one read hands out. Zero would make the first read report End.
  size_t piece;
  int fail_at_read = 0;  // 1-based; 0 never
  size_t position = 0;
  int reads = 0;
};

// The callback given to LoadTextureFromStream, with the FakeStream as its context. A short read
// still returns Data; End comes only with zero bytes, so the file's last bytes arrive first and
// End takes one more call.
dhtex::SourceStatus Read(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* stream = static_cast<FakeStream*>(context);
  // Counting before comparing makes the first call number 1, so a fail_at_read of 0 never matches.
  // A failing read leaves position and *got untouched.
  if (++stream->reads == stream->fail_at_read) return dhtex::SourceStatus::Error;
  // With 250 bytes, a piece of 96 and large requests, the reads give 96, 96, 58 and then 0. As n
  // never exceeds what remains, position cannot pass the size and the subtraction cannot wrap.
  const size_t n = std::min({count, stream->piece, stream->file->size() - stream->position});
  if (n > 0) std::memcpy(buffer, stream->file->data() + stream->position, n);
  stream->position += n;
  *got = n;
  return n == 0 ? dhtex::SourceStatus::End : dhtex::SourceStatus::Data;
}

// The stream is copied to used after the load, whatever its status, so a test can see how many
// reads were made and how far they got.
StreamLoad Load(const Bytes& file, size_t piece, StreamTexture& texture, FakeStream* used = nullptr) {
  FakeStream stream{&file, piece};
  const StreamLoad status = LoadTextureFromStream(Read, &stream, texture);
  if (used != nullptr) *used = stream;
  return status;
}

std::vector<test_data::Entry> TestFiles() {
  std::vector<test_data::Entry> entries;
  std::string error;
  // EXPECT, not ASSERT, because ASSERT needs a function returning void. A failed read marks the
  // test as failed, yet the caller still loops over whatever entries there are.
  EXPECT_TRUE(test_data::ReadManifest(DHTEX_TEST_DATA_DIR, entries, error)) << error;
  return entries;
}

// Every shown test file loads alike whatever the reads, up to where its
// picture's data ends, and decodes to its expected picture (read by libspng).
TEST(TextureStreamTest, EveryShownTestFileLoadsAlikeWhateverTheReadsAndIsItsExpectedPicture) {
  for (const auto& entry : TestFiles()) {
    if (!entry.Shown()) continue;
    const Bytes file = testing::ReadFileBytes(test_data::TexturePath(DHTEX_TEST_DATA_DIR, entry));
    testing::RgbaPicture expected = testing::ReadPngFile(test_data::ExpectedAlphaPath(DHTEX_TEST_DATA_DIR, entry));
    ASSERT_GT(expected.width, 0) << entry.file << ": no expected picture";
    // The PNG gives red first and DecodeBgra blue first, so 10, 20, 30, 255 becomes 30, 20, 10,
    // 255 before comparing.
    for (size_t i = 0; i < expected.rgba.size(); i += 4) std::swap(expected.rgba[i], expected.rgba[i + 2]);
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{96}, size_t{4096}, size_t{1} << 30}) {
      SCOPED_TRACE(entry.file + ", reads of " + std::to_string(piece));
      StreamTexture texture;
      ASSERT_EQ(Load(file, piece, texture), StreamLoad::Loaded);
      EXPECT_EQ(texture.width, expected.width);
      EXPECT_EQ(texture.height, expected.height);
      // Has to stop the test on failure: std::equal below takes its length from texture.bytes and
      // would run past the end of a shorter file.
      ASSERT_LE(texture.bytes.size(), file.size());
      EXPECT_TRUE(std::equal(texture.bytes.begin(), texture.bytes.end(), file.begin()));
      EXPECT_EQ(DecodeBgra(texture), expected.rgba);
    }
  }
}

TEST(TextureStreamTest, ReadsNoFurtherThanTheCompletePicture) {
  const Bytes picture = fixtures::SamplePicture(37, 23);
  for (const Layout layout :
       {Layout::BlockColourOnly, Layout::BlockExplicitAlpha, Layout::Raw4, Layout::Raw3, Layout::Raw2}) {
    Bytes file = fixtures::MakeTexture(layout, 37, 23, fixtures::EncodePixelData(layout, picture, 37, 23));
    const size_t complete = file.size();
    file.resize(complete + 100000, 0xEE);  // what follows the picture is never read
    StreamTexture texture;
    FakeStream used{};
    ASSERT_EQ(Load(file, 1000, texture, &used), StreamLoad::Loaded) << int(layout);
    EXPECT_EQ(texture.bytes.size(), complete) << int(layout);
    // Position counts every byte handed out, so this also catches bytes read and then dropped,
    // which the size of texture.bytes would not show.
    EXPECT_EQ(used.position, complete) << int(layout);
  }
}

TEST(TextureStreamTest, FilesThatAreNotTexturesOrCannotBeShown) {
  struct Case {
    std::string name;
    Bytes file;
    StreamLoad expected;
    TextureCheck check;  // what the acceptance test found, for BadHeader
  };
  // A file without the whole signature is no texture; one with it and a bad
  // header is a texture that cannot be shown.
  std::vector<Case> cases;
  for (const auto& entry : TestFiles()) {
    if (entry.Shown()) continue;
    // Starts from a header that passes the acceptance test yet cannot be shown; the switch changes
    // only what differs, and NoPixels keeps both values.
    Case test{entry.file, testing::ReadFileBytes(test_data::TexturePath(DHTEX_TEST_DATA_DIR, entry)),
              StreamLoad::BadHeader, TextureCheck::Accepted};
    // The size is tested first so that HasTextureSignature is not called on a file shorter than
    // the signature.
    const bool signature = test.file.size() >= size_t{TextureSignatureLength} && HasTextureSignature(test.file.data());
    switch (entry.reason) {
      case test_data::Reason::TooShort:
        test.expected = signature ? StreamLoad::BadHeader : StreamLoad::NotTexture;
        test.check = TextureCheck::TooShort;
        break;
      case test_data::Reason::NoSignature:
        test.expected = StreamLoad::NotTexture;
        break;
      case test_data::Reason::SizeOverLimit:
        test.check = TextureCheck::SizeOverLimit;
        break;
      case test_data::Reason::NoPixels:
      case test_data::Reason::None:
        break;
    }
    cases.push_back(test);
  }
  Bytes wrong_letter = fixtures::BuildSample(fixtures::Samples()[0]);
  // Flips a single bit, which in an ASCII letter changes only its case, so a comparison ignoring
  // case would wrongly accept this file.
  wrong_letter[5] ^= 0x20;
  cases.push_back({"one letter of the signature changed", wrong_letter, StreamLoad::NotTexture, {}});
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
  // This load without failures only finds out how many reads a complete one takes.
  FakeStream whole{};
  StreamTexture texture;
  ASSERT_EQ(Load(file, 500, texture, &whole), StreamLoad::Loaded);
  ASSERT_GT(whole.reads, 3);
  // The same file and piece size repeat the same reads up to the failure, so each read of the
  // successful load, the last included, fails once.
  for (int fail_at = 1; fail_at <= whole.reads; ++fail_at) {
    FakeStream stream{&file, 500, fail_at};
    StreamTexture failed;
    EXPECT_EQ(LoadTextureFromStream(Read, &stream, failed), StreamLoad::ReadFailed) << "read " << fail_at;
  }
}

}  // namespace
}  // namespace dhtex::shell
