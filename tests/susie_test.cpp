// SPDX-License-Identifier: MIT
// The entry points, natively over the compatibility layer: every answer and
// every failure row, with what the host finds afterwards, and nothing leaked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "fixtures/test_textures.h"
#include "plugin.h"
#include "support/temp_dir.h"
#include "win32_compat.h"

namespace dhtex {
namespace {

using compat::Call;
using fixtures::Bytes;
using namespace plugin;

// Out variables are preloaded with this made-up handle, so a test can tell "left alone" (still
// 0x5EED) from "set to null". It must not be locked or freed.
HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(static_cast<uintptr_t>(0x5EED));

// Passed wherever a progress callback is wanted. ADD_FAILURE records the failure without ending
// the test, so the checks after the call still run.
int WINAPI NeverCalled(int, int, LONG_PTR) {
  ADD_FAILURE() << "the progress callback was called";
  return 1;
}

class PluginTest : public ::testing::Test {
 protected:
  // The counts are baselines, not assumed to be zero, so something left by an earlier test is not
  // charged to this one. Taking the debug output and dropping it likewise keeps old text out of
  // the first comparison.
  void SetUp() override {
    compat::Reset();
    compat::TakeDebugOutput();
    open_files_ = compat::OpenFileCount();
    live_blocks_ = compat::LiveBlockCount();
    heap_buffers_ = compat::HeapBufferCount();
  }
  void TearDown() override { ExpectNothingLeft(); }

  // Compares with the baselines of SetUp. Tests also call it inside loops, so a leak shows at the
  // row that caused it; any blocks a test received must be freed before the call.
  void ExpectNothingLeft() {
    EXPECT_EQ(compat::OpenFileCount(), open_files_) << "a file was left open";
    EXPECT_EQ(compat::LiveBlockCount(), live_blocks_) << "a local-memory block was left";
    EXPECT_EQ(compat::HeapBufferCount(), heap_buffers_) << "a file buffer was left";
  }

  // Calls GetPicture; on ResultOk checks the blocks and frees them as a host would.
  struct Picture {
    int32_t result;
    // After ResultOk both handles have already been freed by Get, so they may be compared only
    // after a failure.
    HLOCAL header, pixels;
    // Copies made before the blocks are freed; both stay empty when GetPicture fails.
    Bytes header_bytes, pixel_bytes;
  };
  // On failure the two handles come back exactly as GetPicture left them, kUntouched or null, for
  // the caller to judge. The leak check in TearDown relies on the frees done here.
  Picture Get(const char* source, LONG_PTR length, uint32_t flags) {
    Picture picture{0, kUntouched, kUntouched, {}, {}};
    picture.result = GetPicture(source, length, flags, &picture.header, &picture.pixels, NeverCalled, 0x1234);
    if (picture.result == ResultOk) {
      // The blocks must arrive unlocked. This has to be tested before the LocalLock calls below,
      // which raise the lock count themselves.
      EXPECT_EQ(LocalFlags(picture.header) & LMEM_LOCKCOUNT, 0u);
      EXPECT_EQ(LocalFlags(picture.pixels) & LMEM_LOCKCOUNT, 0u);
      EXPECT_EQ(LocalSize(picture.header), 40u);
      auto* h = static_cast<uint8_t*>(LocalLock(picture.header));
      picture.header_bytes.assign(h, h + 40);
      LocalUnlock(picture.header);
      // Hosts copy biSizeImage bytes out of the pixel block: exactly its size.
      EXPECT_EQ(ReadLe32(picture.header_bytes.data() + 20), LocalSize(picture.pixels)) << "biSizeImage";
      // A block of zero bytes may give no pointer when locked; pixel_bytes then stays empty and
      // nothing is unlocked.
      if (auto* p = static_cast<uint8_t*>(LocalLock(picture.pixels))) {
        picture.pixel_bytes.assign(p, p + LocalSize(picture.pixels));
        LocalUnlock(picture.pixels);
      }
      // LocalFree answers null on success and the handle itself on failure.
      EXPECT_EQ(LocalFree(picture.header), nullptr);
      EXPECT_EQ(LocalFree(picture.pixels), nullptr);
    }
    return picture;
  }

  testing::TempDir dir_;
  int open_files_ = 0, live_blocks_ = 0, heap_buffers_ = 0;
};

// Builds a complete texture: a sample picture of the given size is encoded for the layout, then
// MakeTexture puts the header before it. Tests cut, pad or alter the result to get their bad
// inputs.
Bytes Sample(Layout layout, int32_t width, int32_t height) {
  return fixtures::MakeTexture(
      layout, width, height, fixtures::EncodePixelData(layout, fixtures::SamplePicture(width, height), width, height));
}

// What DecodePicture paints, with the spare bytes of `reference` kept, so
// that a block can be compared whole.
Bytes Expected(const Bytes& texture, int32_t available, int32_t width, int32_t height, Bytes reference) {
  // The expected pixels come from the same decoder that is linked into the test, so these
  // comparisons check what the entry point passes to it and hands back, not the decoding itself.
  // The reference must already have the full block size, because the decoder paints into it. For a
  // width of 5, a row is 15 pixel bytes in a stride of 16, and the sixteenth byte is the spare
  // one.
  DecodePicture(texture.data(), available, PixelCanvas{reference.data(), width, height});
  return reference;
}

// ---- GetPluginInfo --------------------------------------------------------

TEST_F(PluginTest, GetPluginInfoCopiesAndCuts) {
  // The result counts the stored bytes with their zero. "00IN" gives 5 when there is room; with a
  // length of 4 the text is cut to "00I" plus the zero, and the result is 4. An unknown index or a
  // length below 1 stores nothing and gives 0.
  struct Row {
    int32_t index, length, result;
    std::string stored;  // with its zero
  };
  const Row rows[] = {
      {0, 100, 5, std::string("00IN", 5)},
      {1, 100, 40, std::string("Dune Harbor Texture File Loader Ver.0.5", 40)},
      {2, 100, 6, std::string("*.TEX", 6)},
      {3, 100, 20, std::string("Talvor Texture File", 20)},
      {1, 10, 10, std::string("Dune Harb", 10)},
      {2, 1, 1, std::string("", 1)},
      {0, 5, 5, std::string("00IN", 5)},
      {0, 4, 4, std::string("00I", 4)},
      {4, 100, 0, ""},
      {-1, 100, 0, ""},
      {INT32_MIN, 100, 0, ""},
      {0, 0, 0, ""},
      {0, -1, 0, ""},
  };
  for (const Row& row : rows) {
    // A guard byte before the buffer: a write to buffer[length - 1] with a
    // length of 0 or less lands there.
    char storage[129];
    // The buffer starts at storage[1] and has 128 bytes, more than the largest length of 100, so
    // the '#' after the stored text can be checked inside the array.
    std::memset(storage, '#', sizeof storage);
    char* buffer = storage + 1;
    EXPECT_EQ(GetPluginInfo(row.index, buffer, row.length), row.result) << row.index << "/" << row.length;
    // Comparing by count includes the final zero. For a row that stores nothing this compares two
    // empty strings, and the next check, on buffer[0], is the one that proves nothing was written.
    EXPECT_EQ(std::string(buffer, row.stored.size()), row.stored);
    EXPECT_EQ(buffer[row.stored.size()], '#') << "wrote past the stored bytes";
    EXPECT_EQ(storage[0], '#') << "wrote before the buffer with length " << row.length;
  }
}

// ---- IsSupported ----------------------------------------------------------

TEST_F(PluginTest, IsSupportedWithAHeadBuffer) {
  Bytes head(2048, 0);
  std::memcpy(head.data(), "Talvor Texture file", 19);
  // The byte right after the 19 signature bytes is made non-zero: the signature need not end in a
  // zero to be accepted.
  head[19] = 0xEE;
  // The name cannot be opened, so an answer of 1 can only come from the bytes in the head buffer.
  EXPECT_EQ(IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())), 1);
  head[14] = 'F';
  EXPECT_EQ(IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())), 0);
  EXPECT_EQ(compat::CallCount(Call::CreateFile), 0) << "the name is not used with a head buffer";
}

TEST_F(PluginTest, IsSupportedWithAHandleReadsTheNamedFile) {
  const Bytes sample = Sample(Layout::Raw3, 4, 4);
  const std::string texture = dir_.Write("a.tex", sample);
  const std::string text = dir_.Write("b.txt", Bytes(3000, 'x'));
  // 18 bytes are one short of the signature, so this file must be refused without comparing beyond
  // what was read.
  const std::string short_file = dir_.Write("c.tex", Bytes(sample.begin(), sample.begin() + 18));
  // Exactly the signature and nothing else is enough.
  const std::string signature_only = dir_.Write("e.tex", Bytes(sample.begin(), sample.begin() + 19));
  Bytes capital = Sample(Layout::Raw3, 4, 4);
  capital[14] = 'F';
  const std::string capital_file = dir_.Write("d.tex", capital);
  struct Row {
    std::string path;
    // The second argument of IsSupported. These small values, up to 0xFFFF, are not addresses of a
    // head buffer, so the named file has to be opened instead.
    ULONG_PTR head_word;
    int32_t answer;
  };
  const Row rows[] = {
      {texture, 0, 1},    {texture, 0xFFFF, 1}, {signature_only, 4, 1},       {text, 4, 0},
      {short_file, 4, 0}, {capital_file, 4, 0}, {dir_.File("missing"), 4, 0}, {dir_.path().string(), 4, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(IsSupported(row.path.c_str(), row.head_word), row.answer) << row.path;
    ExpectNothingLeft();
  }
}

// ---- GetPictureInfo -------------------------------------------------------

struct InfoRecord {
  int32_t result;
  PictureInfo info;
};

// The record is filled with 0x7F first, so that RecordUntouched can prove nothing was written and
// ExpectRecord can prove that the remaining fields were cleared.
InfoRecord Info(const char* source, LONG_PTR length, uint32_t flags) {
  InfoRecord record;
  std::memset(&record.info, 0x7F, sizeof record.info);
  record.result = GetPictureInfo(source, length, flags, &record.info);
  return record;
}

// Compares the whole record as bytes with one that is zero apart from three fields. GetPictureInfo
// must therefore clear everything else too, including any padding between fields.
void ExpectRecord(const InfoRecord& record, int32_t result, int32_t width, int32_t height, int16_t depth) {
  EXPECT_EQ(record.result, result);
  PictureInfo expected;
  std::memset(&expected, 0, sizeof expected);
  expected.width = width;
  expected.height = height;
  expected.colorDepth = depth;
  EXPECT_EQ(std::memcmp(&record.info, &expected, sizeof expected), 0)
      << "width " << record.info.width << " height " << record.info.height << " depth " << record.info.colorDepth;
}

bool RecordUntouched(const InfoRecord& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record.info);
  for (size_t i = 0; i < sizeof record.info; ++i)
    if (bytes[i] != 0x7F) return false;
  return true;
}

TEST_F(PluginTest, GetPictureInfoInFileMode) {
  Bytes oversized = fixtures::MakeHeader(0, 2001, 5);
  // The 9000 x 9000 given here does not count for a header made with 0x74: the expected answer
  // below is 250 x 250.
  Bytes fixed = fixtures::MakeHeader(0x74, 9000, 9000);
  Bytes no_signature = Sample(Layout::Raw3, 7, 9);
  no_signature[0] = 'X';
  ExpectRecord(Info(dir_.Write("a.tex", Sample(Layout::BlockExplicitAlpha, 37, 23)).c_str(), 0, 0), ResultOk, 37, 23,
               24);
  // An empty file opens and reads without an error, so it is answered as a 0 x 0 picture and not
  // as ResultReadError.
  ExpectRecord(Info(dir_.Write("empty.tex", {}).c_str(), 0, 0), ResultOk, 0, 0, 24);
  ExpectRecord(Info(dir_.Write("fixed.tex", fixed).c_str(), 0, 0), ResultOk, 250, 250, 24);
  // No signature test: whatever MeasurePicture accepts is answered.
  ExpectRecord(Info(dir_.Write("nosig.tex", no_signature).c_str(), 0, 0), ResultOk, 7, 9, 24);
  EXPECT_EQ(compat::TakeDebugOutput(), "");
  // A width of 2001 is refused, yet the record is still filled in: the measured size is stored
  // while the depth stays 0. This differs from a file that cannot be opened, where the record
  // keeps its old bytes.
  ExpectRecord(Info(dir_.Write("big.tex", oversized).c_str(), 0, 0), ResultUnknownFormat, 2001, 5, 0);
  EXPECT_EQ(compat::TakeDebugOutput(), "Error!\n");
  // Flags above the lowest three bits do not count.
  ExpectRecord(Info(dir_.File("a.tex").c_str(), -5, 8), ResultOk, 37, 23, 24);

  const InfoRecord missing = Info(dir_.File("missing.tex").c_str(), 0, 0);
  EXPECT_EQ(missing.result, ResultReadError);
  EXPECT_TRUE(RecordUntouched(missing));
}

TEST_F(PluginTest, GetPictureInfoInMemoryMode) {
  const Bytes texture = Sample(Layout::Raw4, 6, 5);
  const char* image = reinterpret_cast<const char*>(texture.data());
  // 86 is the shortest length accepted; 85 is refused below. INT32_MAX overstates the real size,
  // which must not change the answer.
  for (LONG_PTR length :
       {LONG_PTR{86}, LONG_PTR{96}, LONG_PTR{INT32_MAX}, LONG_PTR{static_cast<LONG_PTR>(texture.size())}}) {
    ExpectRecord(Info(image, length, 1), ResultOk, 6, 5, 24);
  }
  // The low 32 bits of INT64_MAX, taken as a signed number, are -1. Simply cutting the length down
  // to 32 bits would make this image look too short.
  if constexpr (kWidePointers) ExpectRecord(Info(image, static_cast<LONG_PTR>(INT64_MAX), 7), ResultOk, 6, 5, 24);
  for (LONG_PTR length : {LONG_PTR{85}, LONG_PTR{0}, LONG_PTR{-1}}) {
    // The null source would crash if it were read, so the length has to be tested before the
    // pointer is used.
    const InfoRecord short_image = Info(nullptr, length, 1);  // never read
    EXPECT_EQ(short_image.result, ResultUnknownFormat);
    EXPECT_TRUE(RecordUntouched(short_image));
  }
  EXPECT_EQ(compat::CallCount(Call::CreateFile), 0);
}

// ---- GetPreview -----------------------------------------------------------

TEST_F(PluginTest, GetPreviewIsNotImplementedAndTouchesNothing) {
  HLOCAL header = kUntouched, pixels = kUntouched;
  EXPECT_EQ(GetPreview("x", 0, 0, &header, &pixels, NeverCalled, 0), ResultNotImplemented);
  // With null for every pointer, the answer must come before any argument is used.
  EXPECT_EQ(GetPreview(nullptr, -1, 1, nullptr, nullptr, nullptr, 0), ResultNotImplemented);
  EXPECT_EQ(header, kUntouched);
  EXPECT_EQ(pixels, kUntouched);
}

// ---- GetPicture -----------------------------------------------------------

TEST_F(PluginTest, GetPictureHandsOverAFiveByThreeBitmap) {
  const Bytes texture = Sample(Layout::Raw3, 5, 3);
  const std::string path = dir_.Write("a.tex", texture);
  for (uint32_t flags : {0u, 8u}) {  // file mode
    // The length means nothing in file mode: zero, negative and wrong values must all give the
    // same picture.
    for (LONG_PTR length : {LONG_PTR{0}, LONG_PTR{-7}, LONG_PTR{12345}}) {
      const Picture picture = Get(path.c_str(), length, flags);
      ASSERT_EQ(picture.result, ResultOk);
      // biSizeImage (offset 20) is RowStride(5) x 3 = 16 x 3.
      const Bytes header = {40, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
                            48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0};
      // The height at offset 8 is a positive 3, which for a bitmap means that the bottom row is
      // stored first. Offsets 12 and 14 hold 1 plane and 24 bits per pixel.
      EXPECT_EQ(picture.header_bytes, header);
      // This must stop the test on a wrong size, since Expected decodes into a copy of these bytes
      // and would write past a smaller one.
      ASSERT_EQ(picture.pixel_bytes.size(), 48u);
      EXPECT_EQ(picture.pixel_bytes,
                Expected(texture, static_cast<int32_t>(texture.size()), 5, 3, picture.pixel_bytes));
    }
  }
}

TEST_F(PluginTest, GetPictureInMemoryModeUsesTheImageInPlace) {
  Bytes texture = Sample(Layout::BlockExplicitAlpha, 37, 23);
  const int32_t size = static_cast<int32_t>(texture.size());
  // Some hosts pass the whole file zero-padded to 2048 bytes or more, and a
  // length that includes the padding.
  Bytes padded = texture;
  padded.resize(4096, 0);
  const Bytes untouched = padded;
  struct Row {
    LONG_PTR length;
    uint32_t flags;
  };
  // Any of the low three flag bits selects memory mode: 0x101 has bit 0 set, and 7 has all three.
  std::vector<Row> rows = {{size, 1}, {size, 0x101}, {4096, 7}, {INT32_MAX, 1}};
  // The low 32 bits of 1 << 40 are all zero, so a length cut down to 32 bits would read as 0 and
  // be refused.
  if constexpr (kWidePointers) rows.push_back({static_cast<LONG_PTR>(1) << 40, 1});
  for (const Row& row : rows) {
    const Picture picture = Get(reinterpret_cast<const char*>(padded.data()), row.length, row.flags);
    ASSERT_EQ(picture.result, ResultOk) << row.length;
    // Expected is given the true size, so neither the padding nor an overstated length may change
    // a pixel.
    EXPECT_EQ(picture.pixel_bytes, Expected(texture, size, 37, 23, picture.pixel_bytes)) << row.length;
  }
  EXPECT_EQ(padded, untouched) << "the host's image was written";
  EXPECT_EQ(compat::CallCount(Call::CreateFile), 0);
  EXPECT_EQ(compat::CallCount(Call::HeapAllocate), 0) << "memory mode makes no copy";
}

TEST_F(PluginTest, GetPictureAnswersAndHostVariables) {
  const Bytes good = Sample(Layout::Raw2, 9, 4);
  Bytes oversized = fixtures::MakeHeader(0, 5, 2001);
  // Padded to 100 bytes to get past the shortest accepted length of 96. The refusal, and its debug
  // text, then come from the height of 2001.
  oversized.resize(100, 0);
  Bytes wrong_signature = good;
  // Byte 18 is the last of the signature, and only its case changes, so all 19 bytes must be
  // compared exactly. GetPicture tests the signature, while GetPictureInfo does not.
  wrong_signature[18] = 'E';
  struct Row {
    const char* name;
    std::string path;
    int32_t result;
    const char* debug_output;
  };
  const Row rows[] = {
      {"missing", dir_.File("missing.tex"), ResultReadError, ""},
      {"directory", dir_.path().string(), ResultReadError, ""},
      {"empty", dir_.Write("empty.tex", {}), ResultUnknownFormat, ""},
      {"95 bytes", dir_.Write("short.tex", Bytes(good.begin(), good.begin() + 95)), ResultUnknownFormat, ""},
      {"oversized", dir_.Write("big.tex", oversized), ResultUnknownFormat, "Error!\n"},
      {"no signature", dir_.Write("nosig.tex", wrong_signature), ResultUnknownFormat, ""},
  };
  for (const Row& row : rows) {
    // File mode. Each of these failures happens before the output blocks are handed out, so both
    // variables must keep the value that Get put in them.
    const Picture picture = Get(row.path.c_str(), 0, 0);
    EXPECT_EQ(picture.result, row.result) << row.name;
    EXPECT_EQ(picture.header, kUntouched) << row.name;
    EXPECT_EQ(picture.pixels, kUntouched) << row.name;
    EXPECT_EQ(compat::TakeDebugOutput(), row.debug_output) << row.name;
    ExpectNothingLeft();
  }
  // Memory mode: the length decides; 95 or less is never read.
  for (LONG_PTR length : {LONG_PTR{95}, LONG_PTR{0}, LONG_PTR{-1}, LONG_PTR{INT32_MIN}}) {
    const Picture picture = Get(nullptr, length, 1);
    EXPECT_EQ(picture.result, ResultUnknownFormat) << length;
    EXPECT_EQ(picture.header, kUntouched);
  }
  // 96 is the first length accepted. GetPictureInfo already answers from 86, so an image of 86 to
  // 95 bytes can have information but no picture.
  EXPECT_EQ(Get(reinterpret_cast<const char*>(good.data()), 96, 1).result, ResultOk);
}

// A width or height of zero is a success with a complete header and a pixel block of zero bytes.
// Both handles are still real and the host must free both.
TEST_F(PluginTest, GetPictureOfAnEmptyPictureIsOk) {
  for (auto [width, height] : {std::pair{0, 7}, std::pair{7, 0}}) {
    const Bytes texture = fixtures::MakeTexture(Layout::BlockColourOnly, width, height, Bytes(40, 0xFF));
    HLOCAL header = kUntouched, pixels = kUntouched;
    // Called directly and not through Get, which also shows that a null progress callback is
    // accepted.
    ASSERT_EQ(GetPicture(reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1,
                         &header, &pixels, nullptr, 0),
              ResultOk);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(LocalSize(pixels), 0u);
    EXPECT_EQ(LocalFlags(header) & LMEM_LOCKCOUNT, 0u);
    auto* h = static_cast<uint8_t*>(LocalLock(header));
    EXPECT_EQ(ReadLe32(h + 4), static_cast<uint32_t>(width));
    EXPECT_EQ(ReadLe32(h + 8), static_cast<uint32_t>(height));
    EXPECT_EQ(ReadLe32(h + 20), 0u) << "biSizeImage of a picture without pixels";
    LocalUnlock(header);
    LocalFree(header);
    LocalFree(pixels);
  }
}

TEST_F(PluginTest, GetPictureOfATextureCutShortShowsTheCheckerboard) {
  const Bytes whole = Sample(Layout::BlockColourOnly, 16, 16);
  // A 16 x 16 picture has four rows of four blocks, at 8 bytes a block. Five blocks cover the top
  // row and one block of the second, so the lower half has no data at all.
  const Bytes cut(whole.begin(), whole.begin() + BlockDataOffset + 8 * 5);
  const Picture picture = Get(dir_.Write("cut.tex", cut).c_str(), 0, 0);
  ASSERT_EQ(picture.result, ResultOk);
  EXPECT_EQ(picture.pixel_bytes, Expected(cut, static_cast<int32_t>(cut.size()), 16, 16, picture.pixel_bytes));
  Bytes checker(picture.pixel_bytes.size());
  FillCheckerboard(PixelCanvas{checker.data(), 16, 16});
  // Rows are stored bottom first, and 16 pixels of 3 bytes make a stride of 48, so the first 48
  // bytes are the lowest line of the picture.
  EXPECT_EQ(Bytes(picture.pixel_bytes.begin(), picture.pixel_bytes.begin() + 48),
            Bytes(checker.begin(), checker.begin() + 48))
      << "the bottom row is not in the data and keeps the checkerboard";
}

// Each failure that the Windows services can give, with the answer and what
// the host's two variables hold afterwards.
struct FaultCase {
  // Becomes part of the test's name, so it must be unique among the rows and use only letters,
  // digits and underscores.
  const char* name;
  Call call;
  // Which call of that kind fails, counted from 1. The header block is allocated and locked before
  // the pixel block, so 1 means the header and 2 the pixels.
  int nth;
  uint32_t flags;
  int32_t result;
  // In the rows below, failures while opening or reading the file leave the variables alone. From
  // the first LocalAlloc on, a failure sets both to null, even when only the pixel block could not
  // be had.
  bool variables_null;  // else unchanged
};

class GetPictureFaultTest : public PluginTest, public ::testing::WithParamInterface<FaultCase> {};

// The body checks the answer and the variables; the release itself is checked by TearDown, which
// compares the open files, blocks and buffers with the baselines.
TEST_P(GetPictureFaultTest, ReleasesEverythingTaken) {
  const FaultCase& c = GetParam();
  const Bytes texture = Sample(Layout::Raw4, 12, 12);
  const std::string path = dir_.Write("a.tex", texture);
  const char* source = c.flags == 0 ? path.c_str() : reinterpret_cast<const char*>(texture.data());
  compat::FailCall(c.call, c.nth);
  const Picture picture = Get(source, static_cast<LONG_PTR>(texture.size()), c.flags);
  EXPECT_EQ(picture.result, c.result);
  if (c.result != ResultOk) {
    EXPECT_EQ(picture.header, c.variables_null ? nullptr : kUntouched);
    EXPECT_EQ(picture.pixels, c.variables_null ? nullptr : kUntouched);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GetPictureFaultTest,
    ::testing::Values(FaultCase{"open", Call::CreateFile, 1, 0, ResultReadError, false},
                      FaultCase{"size_query", Call::GetFileSize, 1, 0, ResultNoMemory, false},
                      FaultCase{"file_buffer", Call::HeapAllocate, 1, 0, ResultNoMemory, false},
                      FaultCase{"read", Call::ReadFile, 1, 0, ResultUnknownFormat, false},
                      FaultCase{"header_block", Call::LocalAlloc, 1, 0, ResultNoMemory, true},
                      FaultCase{"header_lock", Call::LocalLock, 1, 0, ResultNoMemory, true},
                      FaultCase{"pixel_block", Call::LocalAlloc, 2, 0, ResultNoMemory, true},
                      FaultCase{"pixel_lock", Call::LocalLock, 2, 0, ResultNoMemory, true},
                      FaultCase{"memory_header_block", Call::LocalAlloc, 1, 1, ResultNoMemory, true},
                      FaultCase{"memory_header_lock", Call::LocalLock, 1, 1, ResultNoMemory, true},
                      FaultCase{"memory_pixel_block", Call::LocalAlloc, 2, 1, ResultNoMemory, true},
                      FaultCase{"memory_pixel_lock", Call::LocalLock, 2, 1, ResultNoMemory, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call of every kind that a clean run makes, failed in turn, in every
// entry point: the answer is one the interface allows and nothing is left.
TEST_F(PluginTest, EveryServiceCallFailingInTurnLeavesNothing) {
  const Bytes texture = Sample(Layout::BlockExplicitAlpha, 20, 12);
  const std::string path = dir_.Write("a.tex", texture);
  // One pass through GetPicture in both modes, GetPictureInfo and IsSupported. It accepts any
  // allowed answer, because which call fails differs from run to run, and it frees the blocks only
  // after ResultOk.
  auto run_all = [&] {
    HLOCAL header = kUntouched, pixels = kUntouched;
    const int32_t file = GetPicture(path.c_str(), 0, 0, &header, &pixels, nullptr, 0);
    if (file == ResultOk) {
      LocalFree(header);
      LocalFree(pixels);
    } else {
      // The two variables must agree: both null or both unchanged. One of each would leave the
      // host unable to tell whether it has something to free.
      EXPECT_TRUE((header == nullptr && pixels == nullptr) || (header == kUntouched && pixels == kUntouched));
    }
    HLOCAL header2 = kUntouched, pixels2 = kUntouched;
    const int32_t memory = GetPicture(reinterpret_cast<const char*>(texture.data()),
                                      static_cast<LONG_PTR>(texture.size()), 1, &header2, &pixels2, nullptr, 0);
    if (memory == ResultOk) {
      LocalFree(header2);
      LocalFree(pixels2);
    }
    PictureInfo info;
    const int32_t info_result = GetPictureInfo(path.c_str(), 0, 0, &info);
    const int32_t supported = IsSupported(path.c_str(), 0);
    for (int32_t result : {file, memory, info_result}) {
      EXPECT_TRUE(result == ResultOk || result == ResultNoMemory || result == ResultReadError ||
                  result == ResultUnknownFormat)
          << result;
    }
    EXPECT_TRUE(supported == 0 || supported == 1);
  };
  // Starts the counters afresh so that they cover just this clean run.
  compat::Reset();
  run_all();
  int counts[static_cast<int>(Call::kCount)];
  // The counts are copied out because the Reset before each injected run clears them. A kind
  // called three times in the clean run gets three runs, failing its first, second and third call.
  for (int k = 0; k < static_cast<int>(Call::kCount); ++k) counts[k] = compat::CallCount(static_cast<Call>(k));
  int injected = 0;
  for (int k = 0; k < static_cast<int>(Call::kCount); ++k) {
    for (int n = 1; n <= counts[k]; ++n) {
      // Also drops a failure that is still armed, so that each run has exactly one and its calls
      // are counted from 1.
      compat::Reset();
      compat::FailCall(static_cast<Call>(k), n);
      run_all();
      ExpectNothingLeft();
      ++injected;
    }
  }
  // Without this lower bound the loops could run zero times, for example if calls were no longer
  // counted, and the test would still pass.
  EXPECT_GE(injected, 12);  // opens, reads, sizes, buffers, blocks and locks were all exercised
}

}  // namespace
}  // namespace dhtex

namespace dhtex {
namespace {

// Files that hosts pass every day and that break careless readers.
class OddFilesTest : public PluginTest {
 protected:
  // A sparse file of `size` bytes that starts with `head`.
  std::string Sparse(const std::string& name, const Bytes& head, off_t size) {
    const std::string path = dir_.Write(name, head);
    // Lengthening a file this way adds bytes that read as zero without storing them, so files of
    // several GiB cost almost no disk space.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  }
};

TEST_F(OddFilesTest, HugeFilesAreReadOnlyAsFarAsAPictureReaches) {
  const Bytes texture = Sample(Layout::Raw4, 40, 30);
  // 2 GiB and a few bytes: only as much as the largest picture can use is read.
  const std::string huge = Sparse("huge.tex", texture, (off_t{1} << 31) + 100);
  Bytes expected_texture = texture;
  // What lies behind the texture in the sparse file reads as zeros, so the expected input is
  // padded with zeros up to the reading limit.
  expected_texture.resize(static_cast<size_t>(dhtex::MaxUsefulTextureLength), 0);
  const Picture picture = Get(huge.c_str(), 0, 0);
  ASSERT_EQ(picture.result, ResultOk);
  EXPECT_EQ(picture.pixel_bytes,
            Expected(expected_texture, static_cast<int32_t>(expected_texture.size()), 40, 30, picture.pixel_bytes));
  EXPECT_EQ(IsSupported(huge.c_str(), 0), 1);
  // 4 GiB and 100 bytes: the size's low 32 bits say 100, so 100 bytes are read.
  const std::string wrapped = Sparse("wrapped.tex", texture, (off_t{1} << 32) + 100);
  const Picture short_read = Get(wrapped.c_str(), 0, 0);
  // 100 bytes are still more than the required 96, so the result is a picture cut short and not an
  // error.
  ASSERT_EQ(short_read.result, ResultOk);
  EXPECT_EQ(short_read.pixel_bytes, Expected(texture, 100, 40, 30, short_read.pixel_bytes));
}

TEST_F(OddFilesTest, NamesThatAreLongOrNotAscii) {
  const Bytes texture = Sample(Layout::BlockColourOnly, 12, 8);
  std::string deep = "d";
  while (deep.size() < 200) deep += "/" + std::string(40, 'd');
  const std::string base = dir_.File(deep) + "/";
  // Works out to exactly 300 characters, beyond the classic Windows limit of 260. The
  // subdirectories take 206 characters, so the temporary directory's own path must be short: if
  // base exceeded 296, the unsigned subtraction would wrap.
  const std::string long_path = base + std::string(300 - base.size() - 4, 'n') + ".tex";
  ASSERT_EQ(long_path.size(), 300u);
  // Write takes a name relative to the directory, so the directory's path and the slash after it
  // are cut off.
  dir_.Write(long_path.substr(dir_.path().string().size() + 1), texture);
  // The escapes are the UTF-8 bytes of accented letters, for example C3 A9 for e with an acute
  // accent, so the name does not depend on the encoding of the source.
  const std::string accented = dir_.Write("t\xC3\xA9xture \xC3\x86\xC3\xB8.tex", texture);
  for (const std::string& path : {long_path, accented}) {
    const Picture picture = Get(path.c_str(), 0, 0);
    ASSERT_EQ(picture.result, ResultOk) << path;
    EXPECT_EQ(picture.pixel_bytes, Expected(texture, static_cast<int32_t>(texture.size()), 12, 8, picture.pixel_bytes));
    EXPECT_EQ(IsSupported(path.c_str(), 0), 1);
    PictureInfo info;
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), ResultOk);
  }
}

TEST_F(OddFilesTest, DirectoriesAndUnreadableFilesAreReadErrors) {
  const std::string unreadable = dir_.Write("secret.tex", Sample(Layout::Raw3, 4, 4));
  chmod(unreadable.c_str(), 0);
  std::vector<std::string> paths = {dir_.path().string()};
  // Root may read a file whatever its mode, so the case would not fail as expected there and is
  // left out.
  if (geteuid() != 0) {
    paths.push_back(unreadable);
  } else {
    std::printf("running as root: the unreadable file is covered by the test run as nobody\n");
  }
  for (const std::string& path : paths) {
    const Picture picture = Get(path.c_str(), 0, 0);
    EXPECT_EQ(picture.result, ResultReadError) << path;
    EXPECT_EQ(picture.header, kUntouched);
    PictureInfo info;
    std::memset(&info, 0x7F, sizeof info);
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), ResultReadError) << path;
    // Four bytes of 0x7F make this width, so the record is still as memset left it.
    EXPECT_EQ(info.width, 0x7F7F7F7F) << "the record was written";
    // IsSupported has no answer for an error: a file that cannot be read is simply not supported.
    EXPECT_EQ(IsSupported(path.c_str(), 0), 0) << path;
  }
}

// The information entry points with their file calls failing.
TEST_F(PluginTest, InformationEntryPointsUnderFailingFileCalls) {
  const std::string path = dir_.Write("a.tex", Sample(Layout::Raw3, 9, 7));
  struct Row {
    Call call;
    int32_t supported, info_result, width;
  };
  // A failed read leaves the probe's zeros: no signature, and a 0 x 0 size.
  const Row rows[] = {{Call::CreateFile, 0, ResultReadError, 0x7F7F7F7F}, {Call::ReadFile, 0, ResultOk, 0}};
  for (const Row& row : rows) {
    compat::FailCall(row.call, 1);
    EXPECT_EQ(IsSupported(path.c_str(), 0), row.supported);
    // Armed again because IsSupported has used up the first failure.
    compat::FailCall(row.call, 1);
    PictureInfo info;
    std::memset(&info, 0x7F, sizeof info);
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), row.info_result);
    // After a failed open the width still holds the 0x7F fill; after a failed read it has been
    // written as 0.
    EXPECT_EQ(info.width, row.width);
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace dhtex
