// SPDX-License-Identifier: MIT
// The command line's pieces: PNG (at every level) and BMP encodings decoded back, batch
// planning, atomic writes and the thumbnail filter.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "bmp_writer.h"
#include "convert.h"
#include "decode/texture.h"
#include "encode_command.h"
#include "fixtures/test_textures.h"
#include "info.h"
#include "interrupt.h"
#include "output_file.h"
#include "png/png_filters.h"
#include "png/png_writer.h"
#include "support/levels.h"
#include "support/temp_dir.h"
#include "thumbnail/thumbnail.h"

namespace dhtex::cli {
namespace {

// Decodes a PNG with libspng into 8-bit RGB or RGBA, top-down.
Bytes DecodePng(const Bytes& png, int format, uint32_t& width, uint32_t& height) {
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, png.data(), png.size());
  spng_ihdr header{};
  EXPECT_EQ(spng_get_ihdr(context, &header), 0);
  width = header.width;
  height = header.height;
  size_t size = 0;
  spng_decoded_image_size(context, format, &size);
  Bytes pixels(size);
  EXPECT_EQ(spng_decode_image(context, pixels.data(), size, format, 0), 0);
  spng_ctx_free(context);
  return pixels;
}

LoadedTexture SampleTexture(Layout layout, int32_t width, int32_t height, size_t cut = 0) {
  LoadedTexture texture;
  texture.bytes = fixtures::MakeTexture(
      layout, width, height, fixtures::EncodePixelData(layout, fixtures::SamplePicture(width, height), width, height));
  if (cut != 0) texture.bytes.resize(cut);
  EXPECT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height),
            TextureCheck::Accepted);
  return texture;
}

// The filter type of every row of an 8-bit PNG of one IDAT chunk, the rows
// inflated with libdeflate.
std::vector<int> RowFilters(const Bytes& png, size_t row_bytes, size_t rows) {
  // Signature, IHDR (8 + 13 + 4), then the IDAT chunk's length and type.
  const size_t idat = 8 + 25;
  const size_t length = size_t(png[idat]) << 24 | size_t(png[idat + 1]) << 16 | size_t(png[idat + 2]) << 8 |
                        png[idat + 3];
  EXPECT_EQ(std::string(png.begin() + long(idat) + 4, png.begin() + long(idat) + 8), "IDAT");
  Bytes inflated((row_bytes + 1) * rows);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  EXPECT_EQ(libdeflate_zlib_decompress(decompressor, &png[idat + 8], length, inflated.data(), inflated.size(), nullptr),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(decompressor);
  std::vector<int> filters;
  for (size_t y = 0; y < rows; ++y) filters.push_back(inflated[y * (row_bytes + 1)]);
  return filters;
}

// A raw 4-byte texture each of whose bytes is the mean of the same channel's
// bytes to its left and above, plus a little noise: the rows PNG's average
// filter is made for.
LoadedTexture AveragedTexture(int32_t width, int32_t height) {
  Bytes picture(size_t(width) * size_t(height) * 4);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t channel = 0; channel < 4; ++channel) {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(channel);
        const int left = x > 0 ? picture[at - 4] : 40 * channel;
        const int above = y > 0 ? picture[at - size_t(width) * 4] : 200 - 30 * channel + 7 * x;
        noise = noise * 1103515245u + 12345u;
        picture[at] = uint8_t((left + above) / 2 + int(noise >> 30));
      }
    }
  }
  LoadedTexture texture;
  texture.bytes = fixtures::MakeTexture(Layout::Raw4, width, height,
                                        fixtures::EncodePixelData(Layout::Raw4, picture, width, height));
  EXPECT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height),
            TextureCheck::Accepted);
  return texture;
}

// The picture the canvas shows, as top-down RGB (what its PNG must hold).
Bytes CanvasAsRgb(const LoadedTexture& texture) {
  const Bytes canvas = TextureToCanvas(texture);
  const size_t width = size_t(texture.width), height = size_t(texture.height),
               stride = size_t(RowStride(texture.width));
  Bytes rgb(width * height * 3);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* c = &canvas[(height - 1 - y) * stride + 3 * x];
      uint8_t* p = &rgb[(y * width + x) * 3];
      p[0] = c[2], p[1] = c[1], p[2] = c[0];
    }
  }
  return rgb;
}

TEST(PngTest, EveryLevelRoundTripsTheCanvasAndTheRgbaForm) {
  // Odd widths, a cut-short file, one row and one column, and a 4-byte raw
  // texture whose alpha varies: every filter meets its edges.
  const LoadedTexture textures[] = {SampleTexture(Layout::BlockColourOnly, 37, 23),
                                    SampleTexture(Layout::BlockExplicitAlpha, 40, 8),
                                    SampleTexture(Layout::Raw4, 5, 3),
                                    SampleTexture(Layout::Raw2, 33, 17, 300),
                                    SampleTexture(Layout::Raw4, 61, 45),
                                    SampleTexture(Layout::Raw3, 1, 9),
                                    SampleTexture(Layout::Raw3, 9, 1),
                                    AveragedTexture(24, 16)};
  std::set<int> filters_used;
  for (int level = 0; level <= MaxPngLevel; ++level) {
    for (const LoadedTexture& texture : textures) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(texture.width) + " x " +
                   std::to_string(texture.height));
      Bytes png;
      std::string error;
      ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, false, level}, png, error)) << error;
      uint32_t width, height;
      const Bytes rgb = DecodePng(png, SPNG_FMT_RGB8, width, height);
      ASSERT_EQ(width, uint32_t(texture.width));
      ASSERT_EQ(height, uint32_t(texture.height));
      ASSERT_EQ(rgb, CanvasAsRgb(texture));
      for (int filter : RowFilters(png, width * 3, height)) {
        if (level == 0) ASSERT_EQ(filter, 0) << "level 0 stores the rows unfiltered";
        filters_used.insert(filter);
      }
      ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, true, level}, png, error)) << error;
      EXPECT_EQ(DecodePng(png, SPNG_FMT_RGBA8, width, height), TextureToRgba(texture));
      for (int filter : RowFilters(png, width * 4, height)) filters_used.insert(filter);
    }
  }
  EXPECT_EQ(filters_used, (std::set<int>{0, 1, 2, 3, 4})) << "the round trips used every filter";
}

TEST(PngFilterTest, FastSumsAndRowsEqualThePlainOnes) {
  // Random rows, and rows of extremes where the Paeth distances tie and the
  // byte differences wrap; lengths around the 16-byte steps and the first
  // pixel; at every instruction level.
  std::mt19937 random(7);
  for (simd::Instructions level : dhtex::testing::kAllInstructions)
    for (size_t pixel_bytes : {1u, 3u, 4u}) {
      for (size_t bytes : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 19u, 33u, 48u, 100u, 6000u}) {
        for (int kind = 0; kind < 3; ++kind) {
          Bytes row(bytes), above(bytes);
          for (size_t i = 0; i < bytes; ++i) {
            if (kind == 0) row[i] = uint8_t(random()), above[i] = uint8_t(random());
            if (kind == 1) row[i] = (random() & 1) ? 255 : 0, above[i] = (random() & 1) ? 255 : 0;
            if (kind == 2) row[i] = uint8_t(128 + int(random() % 5) - 2), above[i] = uint8_t(i * 7);
          }
          SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(pixel_bytes) + " a pixel, kind " +
                       std::to_string(kind) + ", " + simd::InstructionsName(level));
          uint64_t fast[png_filter::FilterCount], plain[png_filter::FilterCount];
          png_filter::SumFilters(row.data(), above.data(), bytes, pixel_bytes, fast, level);
          png_filter::SumFiltersPlain(row.data(), above.data(), bytes, pixel_bytes, plain);
          for (int f = 0; f < png_filter::FilterCount; ++f) EXPECT_EQ(fast[f], plain[f]) << "sum of filter " << f;
          for (int f = 0; f < png_filter::FilterCount; ++f) {
            Bytes fast_row(bytes + 1, 0xEE), plain_row(bytes + 1, 0xEE);
            const auto filter = static_cast<png_filter::Filter>(f);
            png_filter::FilterRow(filter, row.data(), above.data(), bytes, pixel_bytes, fast_row.data(), level);
            png_filter::FilterRowPlain(filter, row.data(), above.data(), bytes, pixel_bytes, plain_row.data());
            EXPECT_EQ(fast_row, plain_row) << "filter " << f;
            EXPECT_EQ(fast_row[bytes], 0xEE) << "nothing written past the row";
          }
        }
      }
    }
  // A hand-worked row of one byte a pixel: 10, 20 over 0, 30.
  const Bytes row = {10, 20}, above = {0, 30};
  uint64_t sums[png_filter::FilterCount];
  png_filter::SumFiltersPlain(row.data(), above.data(), 2, 1, sums);
  // none 10+20; sub 10+10; up 10+|-10|; average 10+|20-20|; Paeth: byte 0 from
  // above (0) -> 10, byte 1: a=10 b=30 c=0, p=40, nearest b -> |20-30|.
  EXPECT_EQ(std::vector<uint64_t>(sums, sums + 5), (std::vector<uint64_t>{30, 20, 20, 10, 20}));
  for (simd::Instructions level : dhtex::testing::kAllInstructions)
    EXPECT_EQ(png_filter::ChooseFilter(row.data(), above.data(), 2, 1, level), png_filter::Average);
}

TEST(PngTest, LargeOutputsAreSplitIntoIdatChunksOfAtMostOneMebibyte) {
  const LoadedTexture texture = SampleTexture(Layout::Raw3, 700, 600);  // 1.26 MB of rows, stored at level 0
  Bytes png;
  std::string error;
  ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, false, 0}, png, error)) << error;
  std::vector<std::string> chunks;
  size_t idat_bytes = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    const std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
    chunks.push_back(type);
    if (type == "IDAT") {
      EXPECT_LE(length, size_t{1} << 20);
      idat_bytes += length;
    }
    at += 12 + length;
    ASSERT_LE(at, png.size()) << "chunk " << type << " runs past the end";
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IDAT", "IEND"}));
  EXPECT_GT(idat_bytes, 700u * 3 * 600);
  uint32_t width, height;
  EXPECT_EQ(DecodePng(png, SPNG_FMT_RGB8, width, height), CanvasAsRgb(texture));
}

TEST(PngTest, HigherLevelsMakeSmallerFilesAndLevelsOutsideTheRangeAreRefused) {
  const LoadedTexture texture = SampleTexture(Layout::BlockColourOnly, 200, 120);
  Bytes stored, fastest, smallest, png;
  std::string error;
  ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, false, 0}, stored, error)) << error;
  ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, false, 1}, fastest, error)) << error;
  ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Png, false, MaxPngLevel}, smallest, error)) << error;
  EXPECT_GT(stored.size(), 200u * 3 * 120) << "level 0 stores every byte";
  EXPECT_LT(fastest.size(), stored.size() / 4);
  EXPECT_LT(smallest.size(), fastest.size());
  for (int level : {-1, MaxPngLevel + 1}) {
    error.clear();
    EXPECT_FALSE(TextureToImage(texture, {OutputFormat::Png, false, level}, png, error)) << level;
    EXPECT_NE(error.find("PNG level"), std::string::npos) << error;
  }
}

TEST(PngTest, AlphaFormWidensBlockAlphaAndLeavesMissingPixelsTransparent) {
  // One 4 x 4 block: alpha nibbles 0, 5, 15...; the second block row missing.
  Bytes data = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  LoadedTexture texture;
  texture.bytes = fixtures::MakeTexture(Layout::BlockExplicitAlpha, 4, 8, data);
  ASSERT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height),
            TextureCheck::Accepted);
  const Bytes rgba = TextureToRgba(texture);
  EXPECT_EQ(Bytes(rgba.begin(), rgba.begin() + 12), (Bytes{255, 0, 0, 0, 255, 0, 0, 85, 255, 0, 0, 255}));
  EXPECT_EQ(Bytes(rgba.begin() + 4 * 16, rgba.end()), Bytes(4 * 16, 0)) << "missing pixels are 0, 0, 0, 0";
  EXPECT_EQ(TextureToCanvas(texture)[0], CheckerLight) << "the canvas shows the checkerboard there";
}

TEST(BmpTest, HeadersAndRowsWithSpareBytesZero) {
  const LoadedTexture texture = SampleTexture(Layout::Raw3, 5, 3);
  Bytes bmp;
  std::string error;
  ASSERT_TRUE(TextureToImage(texture, {OutputFormat::Bmp, false}, bmp, error));
  ASSERT_EQ(bmp.size(), 14u + 40u + 48u);
  const Bytes header = {
      'B', 'M', 102, 0, 0, 0, 0,  0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0,
      24,  0,   0,   0, 0, 0, 48, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // biSizeImage 48: 16 x 3
  EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 54), header);
  Bytes canvas(48, 0xEE);
  DecodePicture(texture.bytes.data(), texture.available(), PixelCanvas{canvas.data(), 5, 3});
  for (size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(Bytes(bmp.begin() + 54 + long(row * 16), bmp.begin() + 54 + long(row * 16) + 15),
              Bytes(canvas.begin() + long(row * 16), canvas.begin() + long(row * 16) + 15));
    EXPECT_EQ(bmp[54 + row * 16 + 15], 0) << "spare byte of row " << row;
  }
}

// A batch worker's output buffer holds the file before: the header is
// written whole, the spare byte at the end of each row is set to 0, and the
// pixel bytes are left for the decoder (which paints every one).
TEST(BmpTest, StartOverAnEarlierFileClearsOnlyTheRowPadding) {
  Bytes bmp(54 + 24 * 9 + 100, 0xAB);  // 7 x 9: rows of 21 pixel bytes and 3 spare
  StartBmp(7, 9, bmp);
  ASSERT_EQ(bmp.size(), 54u + 24 * 9);
  Bytes fresh;
  StartBmp(7, 9, fresh);
  EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 54), Bytes(fresh.begin(), fresh.begin() + 54));
  for (size_t row = 0; row < 9; ++row) {
    const auto start = bmp.begin() + 54 + long(row * 24);
    EXPECT_EQ(Bytes(start, start + 21), Bytes(21, 0xAB)) << "pixel bytes of row " << row;
    EXPECT_EQ(Bytes(start + 21, start + 24), Bytes(3, 0)) << "spare bytes of row " << row;
  }
}

// One ConversionBuffers for a whole sequence, as a batch worker keeps it:
// each output must be exactly what the file gives alone, whatever the
// pictures before it left in the buffers (larger or smaller pictures, other
// row padding, several IDAT chunks before one, full pictures before cut-short
// and header-only ones).
TEST(ReusedBuffersTest, EachOutputIsItsFileConvertedAlone) {
  auto header_only = [](Layout layout, int32_t width, int32_t height) {
    LoadedTexture texture;
    texture.bytes = fixtures::MakeTexture(layout, width, height, {});
    EXPECT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height),
              TextureCheck::Accepted);
    return texture;
  };
  const LoadedTexture big = SampleTexture(Layout::Raw4, 700, 500);  // over 1 MiB stored: several IDAT chunks
  const std::vector<LoadedTexture> sequence = {
      big,
      SampleTexture(Layout::Raw3, 7, 9),
      SampleTexture(Layout::Raw4, 8, 9),
      SampleTexture(Layout::Raw2, 7, 9),
      SampleTexture(Layout::BlockExplicitAlpha, 37, 23),
      SampleTexture(Layout::BlockColourOnly, 64, 64),
      SampleTexture(Layout::BlockColourOnly, 64, 64, 96 + 300),  // cut short: the rest checkerboard
      header_only(Layout::BlockExplicitAlpha, 64, 64),
      SampleTexture(Layout::Raw4, 301, 203),
      SampleTexture(Layout::Raw3, 301, 203, 4000),
      SampleTexture(Layout::Raw2, 6, 5),
      SampleTexture(Layout::Raw4, 5, 1),
  };
  const ImageSettings settings[] = {{OutputFormat::Bmp, false},   {OutputFormat::Png, false},
                                    {OutputFormat::Png, true},    {OutputFormat::Png, false, 0},
                                    {OutputFormat::Png, true, 0}, {OutputFormat::Png, false, MaxPngLevel}};
  for (const ImageSettings& setting : settings) {
    for (const bool backwards : {false, true}) {
      ConversionBuffers buffers;
      Bytes output;
      for (size_t i = 0; i < sequence.size(); ++i) {
        const LoadedTexture& texture = sequence[backwards ? sequence.size() - 1 - i : i];
        std::string error;
        ASSERT_TRUE(TextureToImage(texture, setting, output, error, &buffers)) << error;
        Bytes alone;
        ASSERT_TRUE(TextureToImage(texture, setting, alone, error)) << error;
        EXPECT_TRUE(output == alone) << (setting.format == OutputFormat::Bmp ? "BMP" : "PNG") << " alpha "
                                     << setting.alpha << " level " << setting.png_level << ", " << texture.width
                                     << " x " << texture.height << " of " << texture.bytes.size() << " bytes, "
                                     << (backwards ? "backwards" : "forwards") << " at " << i;
      }
      // The buffers were kept at the largest picture's size, not made anew.
      if (setting.format == OutputFormat::Png) {
        EXPECT_GE(buffers.picture.capacity(), size_t(700) * 500 * (setting.alpha ? 4 : 3));
        EXPECT_GE(buffers.png.filtered.capacity(), size_t(700 * (setting.alpha ? 4 : 3) + 1) * 500);
      }
    }
  }
}

// What a worker keeps after the largest file (the largest picture, the most
// bytes a texture can use, stored PNG rows that do not compress) is within
// what the memory budget counts for one job with those settings.
TEST(ReusedBuffersTest, KeptAfterTheLargestFileIsWithinTheBudgetOfOneJob) {
  const LoadedTexture largest = SampleTexture(Layout::Raw4, MaxPictureSide, MaxPictureSide);
  ASSERT_EQ(largest.available(), MaxUsefulTextureLength);
  for (const ImageSettings& setting :
       {ImageSettings{OutputFormat::Bmp, false}, ImageSettings{OutputFormat::Png, false, 0},
        ImageSettings{OutputFormat::Png, true, 0}}) {
    ConversionBuffers buffers;
    buffers.texture = largest;
    Bytes output;
    std::string error;
    ASSERT_TRUE(TextureToImage(buffers.texture, setting, output, error, &buffers)) << error;
    const size_t kept = buffers.texture.bytes.capacity() + buffers.picture.capacity() +
                        buffers.png.filtered.capacity() + buffers.png.compressed.capacity() + output.capacity();
    EXPECT_LE(kept, MostMemoryOfOneConversion(setting))
        << "alpha " << setting.alpha << ", BMP " << (setting.format == OutputFormat::Bmp);
    EXPECT_GT(kept, MostMemoryOfOneConversion(setting) * 9 / 10) << "the figure is close to what is kept";
  }
}

// biSizeImage is the pixel bytes that follow the headers, and bfSize the whole
// file, for odd widths and for sizes without pixels (which convert refuses,
// but the header writer still answers exactly).
TEST(BmpTest, SizeFieldsMatchThePixelBytes) {
  struct Case {
    int32_t width, height;
    uint32_t image_bytes;
  };
  for (const Case c : {Case{37, 23, 112 * 23}, Case{1, 1, 4}, Case{0, 7, 0}, Case{7, 0, 0}}) {
    Bytes bmp;
    StartBmp(c.width, c.height, bmp);
    ASSERT_EQ(bmp.size(), 54u + c.image_bytes) << c.width << " x " << c.height;
    EXPECT_EQ(ReadLe32(&bmp[2]), bmp.size()) << "bfSize of " << c.width << " x " << c.height;
    EXPECT_EQ(ReadLe32(&bmp[34]), c.image_bytes) << "biSizeImage of " << c.width << " x " << c.height;
  }
}

TEST(BatchTest, PlansOutputsThatKeepTheLayout) {
  testing::TempDir dir;
  const Bytes texture = fixtures::MakeTexture(Layout::Raw3, 1, 1, {1, 2, 3});
  dir.Write("in/a.tex", texture);
  dir.Write("in/sub/b.TEX", texture);
  dir.Write("in/sub/deeper/c.tEx", texture);
  dir.Write("in/sub/readme.txt", {1});
  dir.Write("in/sub/tex", {1});
  dir.Write("single.tex", texture);
  BatchPlan plan;
  std::string error;
  ASSERT_TRUE(PlanJobs({dir.File("in"), dir.File("single.tex")}, dir.File("out"), OutputFormat::Png, plan, error))
      << error;
  std::vector<std::pair<std::string, std::string>> planned;
  for (const BatchJob& job : plan.jobs) {
    planned.emplace_back(std::filesystem::relative(job.input, dir.path()).string(),
                         std::filesystem::relative(job.output, dir.path()).string());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"in/a.tex", "out/a.png"},
                                                                     {"in/sub/b.TEX", "out/sub/b.png"},
                                                                     {"in/sub/deeper/c.tEx", "out/sub/deeper/c.png"},
                                                                     {"single.tex", "out/single.png"}};
  EXPECT_EQ(planned, expected);

  EXPECT_EQ(plan.inputs.size(), 4u);

  // The same file by another path is one job; another file with the same
  // output is refused.
  ASSERT_TRUE(PlanJobs({dir.File("in"), dir.File("in/../in/a.tex")}, dir.File("out"), OutputFormat::Bmp, plan, error));
  EXPECT_EQ(plan.jobs.size(), 3u);
  dir.Write("other/a.tex", texture);
  EXPECT_FALSE(PlanJobs({dir.File("in"), dir.File("other/a.tex")}, dir.File("out"), OutputFormat::Bmp, plan, error));
  EXPECT_NE(error.find("would be written by both"), std::string::npos) << error;

  // A missing input is a failed job among the others, not the end of the plan.
  ASSERT_TRUE(PlanJobs({dir.File("nothing"), dir.File("single.tex")}, dir.File("out"), OutputFormat::Png, plan, error));
  ASSERT_EQ(plan.jobs.size(), 2u);
  EXPECT_EQ(plan.jobs[0].input, dir.File("nothing"));
  EXPECT_EQ(plan.jobs[0].planned_error, "No such file or directory");
  EXPECT_TRUE(plan.jobs[1].planned_error.empty());
}

TEST(BatchTest, FollowsDirectoryLinksAndVisitsEachDirectoryOnce) {
  testing::TempDir dir;
  const Bytes texture = fixtures::MakeTexture(Layout::Raw3, 1, 1, {1, 2, 3});
  dir.Write("in/a.tex", texture);
  dir.Write("elsewhere/b.tex", texture);
  std::filesystem::create_directory_symlink("..", dir.File("in/loop"));
  std::filesystem::create_directory_symlink("../elsewhere", dir.File("in/linked"));
  BatchPlan plan;
  std::string error;
  ASSERT_TRUE(PlanJobs({dir.File("in")}, dir.File("out"), OutputFormat::Png, plan, error)) << error;
  std::vector<std::string> outputs;
  for (const BatchJob& job : plan.jobs) outputs.push_back(std::filesystem::relative(job.output, dir.path()).string());
  // in/linked is searched as if it were in; in/loop, the parent of in, holds
  // only elsewhere and in, both seen already.
  EXPECT_EQ(outputs, (std::vector<std::string>{"out/a.png", "out/linked/b.png"}));
}

TEST(BatchTest, PlansAnyExtensionWithASecondInputPerJob) {
  testing::TempDir dir;
  dir.Write("in/a.png", {1});
  dir.Write("in/sub/b.PNG", {2});
  dir.Write("in/sub/skip.tex", {3});
  dir.Write("in/sub/unplaced.png", {4});
  dir.Write("second/a", {5});
  BatchSearch search;
  search.extension = "png";
  search.place = [&](const std::filesystem::path& relative, PlacedInput& placed, std::string& reason) {
    if (relative.filename() == "unplaced.png") {
      reason = "no place for it";
      return false;
    }
    placed.output = dir.File("out/" + relative.string() + ".new");
    placed.companion = relative == "a.png" ? dir.File("second/a") : "";
    return true;
  };
  BatchPlan plan;
  std::string error;
  ASSERT_TRUE(PlanJobs({dir.File("in")}, search, plan, error)) << error;
  ASSERT_EQ(plan.jobs.size(), 3u);
  ASSERT_EQ(plan.companions.size(), 3u) << "one companion a job, failed ones too";
  EXPECT_EQ(plan.jobs[0].output, dir.File("out/a.png.new"));
  EXPECT_EQ(plan.companions[0], dir.File("second/a"));
  EXPECT_EQ(plan.jobs[1].output, dir.File("out/sub/b.PNG.new"));
  EXPECT_EQ(plan.companions[1], "");
  EXPECT_EQ(plan.jobs[2].input, dir.File("in/sub/unplaced.png"));
  EXPECT_EQ(plan.jobs[2].planned_error, "no place for it");
  EXPECT_TRUE(plan.jobs[2].output.empty());
  // The three pictures and the companion: outputs may be none of them.
  FileIdentity companion;
  ASSERT_TRUE(InputIdentity(dir.File("second/a"), companion));
  EXPECT_EQ(plan.inputs.size(), 4u);
  EXPECT_NE(std::find(plan.inputs.begin(), plan.inputs.end(), companion), plan.inputs.end());
}

TEST(EncodeBatchTest, FindsTheOriginalInAnyLetterCaseOfTheExtensionOnly) {
  testing::TempDir dir;
  dir.Write("orig/a.tex", {1});
  dir.Write("orig/sub/b.TEX", {1});
  dir.Write("orig/sub/deeper/c.tEx", {1});
  dir.Write("orig/twice.tex", {1});
  dir.Write("orig/twice.Tex", {1});
  dir.Write("orig/Upper.tex", {1});
  dir.Write("orig/d.tex.bak", {1});
  dir.Write("orig/ed.tex", {1});
  std::filesystem::create_directories(dir.File("orig/folder.tex"));
  dir.Write("orig/hard.tex", {1});
  std::filesystem::create_hard_link(dir.File("orig/hard.tex"), dir.File("orig/hard.TEX"));
  dir.Write("orig/plain", {1});
  const std::string originals = dir.File("orig");
  struct Row {
    const char* relative;
    const char* original;  // relative to orig/, or "" when none is found
    const char* reason;    // the start of the reason, when none is found
  };
  const Row rows[] = {
      {"a.png", "a.tex", ""},
      {"sub/b.png", "sub/b.TEX", ""},
      {"sub/deeper/c.PNG", "sub/deeper/c.tEx", ""},
      {"twice.png", "", "more than one original: "},
      {"upper.png", "", "no original: "},   // only the extension's case is free
      {"d.png", "", "no original: "},       // d.tex.bak is not d.tex
      {"folder.png", "", "no original: "},  // a directory is no original
      {"d.png.png", "", "no original: "},
      {"missing/a.png", "", "no original: "},
      {"e.png", "", "no original: "},        // ed.tex does not end in e.tex's name
      {"hard.png", "hard.tex", ""},          // two names of one file: one original
      {"plain/x.png", "", "no original: "},  // a file where a folder would be
  };
  for (const Row& row : rows) {
    std::string original, reason;
    const bool found = FindOriginal(originals, row.relative, original, reason);
    if (*row.original != 0) {
      EXPECT_TRUE(found) << row.relative << ": " << reason;
      EXPECT_EQ(original, dir.File(std::string("orig/") + row.original)) << row.relative;
    } else {
      EXPECT_FALSE(found) << row.relative << " found " << original;
      EXPECT_EQ(reason.rfind(row.reason, 0), 0u) << row.relative << ": " << reason;
    }
  }
  std::string original, reason;
  ASSERT_FALSE(FindOriginal(originals, "twice.png", original, reason));
  EXPECT_EQ(reason, "more than one original: " + dir.File("orig/twice.Tex") + " and " + dir.File("orig/twice.tex") +
                        " differ only in the letter case of .tex; rename all but one");
  ASSERT_FALSE(FindOriginal(originals, "missing/a.png", original, reason));
  EXPECT_EQ(reason, "no original: " + dir.File("orig/missing/a.tex") + " (in any letter case of .tex) does not exist");
}

TEST(BatchTest, WorkersAsAskedButWithinTheMemoryBudget) {
  struct Row {
    unsigned asked;
    size_t jobs, per_job, budget;
    unsigned expected;
  };
  const Row rows[] = {{4, 100, 0, 0, 4},    {100, 100, 70 << 20, 512u << 20, 7},
                      {8, 3, 10, 1000, 3},  {5, 100, 2000, 1000, 1},
                      {1, 100, 1, 1000, 1}, {16, 0, 0, 0, 1}};
  for (const Row& row : rows) {
    EXPECT_EQ(WorkerCount(row.asked, row.jobs, row.per_job, row.budget), row.expected)
        << row.asked << " asked, " << row.jobs << " jobs";
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(WorkerCount(0, 1000, 0, 0), cores) << "0: one a core";
}

TEST(BatchTest, GoesOnPastBadFilesOnEveryWorker) {
  testing::TempDir dir;
  std::vector<BatchJob> jobs;
  for (int i = 0; i < 40; ++i) {
    const bool bad = i % 7 == 3;
    const Bytes texture = fixtures::MakeTexture(Layout::Raw2, 3, 3, Bytes(18, uint8_t(i)));
    // A bad one is a texture's first 50 bytes: too short.
    const std::string input = dir.Write("in/" + std::to_string(i) + ".tex",
                                        bad ? Bytes(texture.begin(), texture.begin() + 50) : texture);
    jobs.push_back({input, dir.File("out/" + std::to_string(i) + ".bmp"), {}});
  }
  BatchOptions options;
  options.workers = 4;
  const BatchResult result = RunBatch(
      jobs,
      [](const BatchJob& job, Bytes& output, std::string& error, std::string&) {
        return ConvertTextureFile(job.input, {OutputFormat::Bmp, false}, output, error);
      },
      options);
  EXPECT_EQ(result.succeeded, 34u);
  EXPECT_EQ(result.not_attempted, 0u);
  ASSERT_EQ(result.failures.size(), 6u);
  std::set<std::string> failed;
  for (const BatchFailure& failure : result.failures) {
    failed.insert(failure.input);
    EXPECT_NE(failure.reason.find("too short"), std::string::npos) << failure.reason;
  }
  for (int i = 3; i < 40; i += 7) EXPECT_EQ(failed.count(jobs[size_t(i)].input), 1u) << i;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::filesystem::exists(jobs[size_t(i)].output), i % 7 != 3) << i;
}

// What a worker's producer keeps is made on the worker's thread and destroyed
// there before RunBatch returns (not at the thread's exit, where emulated TLS
// may already have freed it), once for every worker, and each job sees the
// kept state of the thread it runs on.
TEST(BatchTest, EachWorkerKeepsItsOwnStateAndFreesItOnItsThread) {
  testing::TempDir dir;
  std::vector<BatchJob> jobs;
  for (int i = 0; i < 24; ++i) jobs.push_back({"in" + std::to_string(i), dir.File(std::to_string(i) + ".bin"), {}});
  struct Counts {
    std::atomic<int> live{0}, freed_elsewhere{0}, wrong_thread{0}, jobs_done{0};
    std::mutex mutex;
    std::multiset<std::thread::id> made_on;
  };
  struct Kept {
    explicit Kept(Counts& counts_here) : counts(counts_here) { ++counts.live; }
    ~Kept() {
      if (std::this_thread::get_id() != made_on) ++counts.freed_elsewhere;
      --counts.live;
    }
    Counts& counts;
    const std::thread::id made_on = std::this_thread::get_id();
  };
  for (const unsigned workers : {1u, 4u}) {
    Counts counts;
    BatchOptions options;
    options.workers = workers;
    const BatchResult result = RunBatch(
        jobs,
        [&] {
          {
            std::lock_guard lock(counts.mutex);
            counts.made_on.insert(std::this_thread::get_id());
          }
          auto kept = std::make_shared<Kept>(counts);
          return [&, kept](const BatchJob& job, Bytes& output, std::string&, std::string&) {
            if (std::this_thread::get_id() != kept->made_on) ++counts.wrong_thread;
            ++counts.jobs_done;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that the workers share the jobs
            output = Bytes(4, uint8_t(job.input.size()));
            return true;
          };
        },
        options);
    EXPECT_EQ(result.succeeded, jobs.size()) << workers << " workers";
    EXPECT_EQ(counts.jobs_done.load(), 24) << workers << " workers";
    const std::set<std::thread::id> threads(counts.made_on.begin(), counts.made_on.end());
    EXPECT_EQ(threads.size(), counts.made_on.size()) << "a worker made its producer twice";
    EXPECT_LE(threads.size(), size_t(workers));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "made on the calling thread, not a worker's";
    EXPECT_EQ(counts.wrong_thread.load(), 0) << "a job ran with another worker's state";
    EXPECT_EQ(counts.live.load(), 0) << workers << " workers: kept state still there after the batch";
    EXPECT_EQ(counts.freed_elsewhere.load(), 0) << "kept state freed on another thread than its worker's";
  }
}

TEST(BatchTest, MemoryRunningOutFailsThatJobAloneAndTheWorkerGoesOn) {
  testing::TempDir dir;
  std::vector<BatchJob> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back({"in" + std::to_string(i), dir.File(std::to_string(i) + ".bin"), {}});
  for (const unsigned workers : {1u, 3u}) {
    BatchOptions options;
    options.workers = workers;
    const BatchResult result = RunBatch(
        jobs,
        [](const BatchJob& job, Bytes& output, std::string&, std::string&) {
          if (job.input == "in1" || job.input == "in4") throw std::bad_alloc();
          output = Bytes(10, uint8_t(job.input.back()));
          return true;
        },
        options);
    EXPECT_EQ(result.succeeded, 4u) << workers << " workers";
    ASSERT_EQ(result.failures.size(), 2u) << workers << " workers";
    std::set<std::string> failed;
    for (const BatchFailure& failure : result.failures) {
      failed.insert(failure.input);
      EXPECT_EQ(failure.reason, "out of memory");
    }
    EXPECT_EQ(failed, (std::set<std::string>{"in1", "in4"}));
    EXPECT_EQ(BatchExitStatus(result), 1);
    for (int i = 0; i < 6; ++i) {
      const bool written = i != 1 && i != 4;
      ASSERT_EQ(std::filesystem::exists(jobs[size_t(i)].output), written) << i;
      if (written) EXPECT_EQ(testing::ReadFileBytes(jobs[size_t(i)].output), Bytes(10, uint8_t('0' + i)));
      std::filesystem::remove(jobs[size_t(i)].output);
    }
  }
}

// The address space this process has mapped now, from /proc.
size_t MappedNow() {
  size_t pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * size_t(sysconf(_SC_PAGESIZE));
}

// Under an address space limit of what is mapped now and 100 MiB more: the
// process's whole, so this runs in a child process of its own.
int BudgetUnderAnAddressSpaceLimit() {
  const size_t room = size_t(100) << 20;
  rlimit limit{};
  limit.rlim_cur = MappedNow() + room;
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  const size_t budget = DefaultMemoryBudget();
  std::fprintf(stderr, "budget %zu of %zu left\n", budget, room);
  // Half of what is left, give or take what was mapped since.
  return budget <= room / 2 && budget >= room / 2 - (size_t(8) << 20) ? 0 : 1;
}

TEST(BatchTest, MemoryBudgetIsAtMostHalfTheAddressSpaceLeft) {
  const size_t unlimited = DefaultMemoryBudget();
  EXPECT_GE(unlimited, size_t(64) << 20);
  EXPECT_LE(unlimited, size_t(512) << 20);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(BudgetUnderAnAddressSpaceLimit()), ::testing::ExitedWithCode(0), "");
}

// An interrupt is taken once for the whole process, so this runs in a child
// process of its own: what it found wrong is its message and exit status.
std::string InterruptABatch() {
  std::string wrong;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) wrong += what + "\n";
  };
  InstallInterruptHandling();
  testing::TempDir dir;
  const std::string old_output = dir.Write("old.bin", {1, 2, 3});
  std::vector<BatchJob> jobs;
  for (int i = 0; i < 10; ++i) jobs.push_back({"in" + std::to_string(i), dir.File(std::to_string(i) + ".bin"), {}});
  jobs[7].output = old_output;
  std::atomic<int> produced{0};
  BatchOptions options;
  options.workers = 1;
  const BatchResult result = RunBatch(
      jobs,
      [&](const BatchJob& job, Bytes& output, std::string&, std::string&) {
        ++produced;
        if (job.input == "in3") {
          kill(getpid(), SIGTERM);
          // The handler takes it on whichever thread; wait for that, boundedly.
          for (int wait = 0; wait < 1000 && !Interrupted(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        output = Bytes(10, 9);
        return true;
      },
      options);
  expect(InterruptSignal() == SIGTERM && result.interrupt_signal == SIGTERM, "the interrupt is recorded");
  expect(produced.load() == 4,
         "no job may start after the interrupt, yet " + std::to_string(produced.load()) + " were produced");
  expect(result.succeeded == 3, "the job in flight is not committed");
  expect(result.not_attempted == 6, "6 not attempted, not " + std::to_string(result.not_attempted));
  expect(result.failures.empty(), "an interrupted job is no failure");
  expect(BatchExitStatus(result) == 128 + SIGTERM, "exit status 143");
  expect(!std::filesystem::exists(jobs[3].output), "no output of the job in flight");
  expect(testing::ReadFileBytes(old_output) == Bytes{1, 2, 3}, "the old output is kept");
  // And any write after it fails without touching its target.
  const WriteResult late = WriteOutput(old_output, Bytes(5, 5), {});
  expect(!late.ok && late.system_error == EINTR, "a write after the interrupt fails");
  expect(testing::ReadFileBytes(old_output) == Bytes{1, 2, 3}, "and leaves the old output");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  expect(entries == 4, "only 0.bin, 1.bin, 2.bin and old.bin are there");
  return wrong;
}

TEST(InterruptTest, BatchStopsHandingOutWorkAndNothingIsCommittedAfterIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = InterruptABatch();
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Set by a test: the next fchmod (which the writer calls once the bytes are
// written, to give the replacement the old file's bits) is preceded by an
// interrupt, taken before it returns.
std::atomic<bool> interrupt_at_fchmod{false};

}  // namespace
}  // namespace dhtex::cli

// The program's calls to fchmod come here (this definition comes before the C
// library's); without the test's flag it is the system call itself.
extern "C" int fchmod(int fd, mode_t mode) {
  if (dhtex::cli::interrupt_at_fchmod.exchange(false)) {
    kill(getpid(), SIGTERM);
    for (int wait = 0; wait < 1000 && !dhtex::cli::Interrupted(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace dhtex::cli {
namespace {

// In a child process of its own, as the interrupt is the whole process's.
std::string InterruptAfterTheBytesAreWritten() {
  std::string wrong;
  InstallInterruptHandling();
  testing::TempDir dir;
  const std::string old_output = dir.Write("old.bin", {1, 2, 3});
  interrupt_at_fchmod = true;
  const WriteResult result = WriteOutput(old_output, Bytes(1000, 9), {});
  if (interrupt_at_fchmod) wrong += "the writer never set the replacement's bits\n";
  if (!Interrupted()) wrong += "the interrupt was not taken\n";
  if (result.ok || result.system_error != EINTR) wrong += "the write did not fail as interrupted\n";
  if (testing::ReadFileBytes(old_output) != Bytes{1, 2, 3}) wrong += "the old output was replaced\n";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  if (entries != 1) wrong += "a temporary file was left behind\n";
  return wrong;
}

TEST(InterruptTest, AnInterruptAfterTheBytesAreWrittenKeepsTheOldOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = InterruptAfterTheBytesAreWritten();
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AtomicWriteTest, ReplacesWholeOrNotAtAll) {
  testing::TempDir dir;
  const std::string path = dir.Write("x.bin", {1, 2, 3});
  WriteResult result = WriteOutput(path, Bytes(100000, 7), {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(testing::ReadFileBytes(path), Bytes(100000, 7));
  result = WriteOutput(dir.File("no/such/dir/x.bin"), {1}, {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.system_error, ENOENT);
  EXPECT_NE(result.error.find("no/such/dir/x.bin"), std::string::npos) << result.error;
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

TEST(ThumbnailTest, SizeKeepsTheAspectAndNeverEnlarges) {
  struct Row {
    int32_t width, height, size, out_width, out_height;
  };
  const Row rows[] = {{96, 64, 32, 32, 21},  {64, 96, 32, 21, 32},      {2000, 1, 128, 128, 1},
                      {96, 64, 256, 96, 64}, {250, 250, 128, 128, 128}, {3, 2000, 256, 1, 256}};
  for (const Row& row : rows) {
    int32_t w, h;
    ThumbnailSize(row.width, row.height, row.size, w, h);
    EXPECT_EQ(w, row.out_width) << row.width << "x" << row.height << " -> " << row.size;
    EXPECT_EQ(h, row.out_height) << row.width << "x" << row.height << " -> " << row.size;
  }
}

TEST(ThumbnailTest, AreaFilterAveragesAndTransparentPixelsLendNoColour) {
  // 4 x 2 to 2 x 1: left half red and blue averaged; right half one opaque
  // green pixel among three transparent white ones.
  const Bytes rgba = {255, 0, 0, 255, 0, 0, 255, 255, 0,   255, 0,   255, 255, 255, 255, 0,
                      255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0,   255, 255, 255, 0};
  const Bytes out = ResizeRgba(rgba, 4, 2, 2, 1);
  EXPECT_EQ(out, (Bytes{128, 0, 128, 255, 0, 255, 0, 64}));
  // A third of a pixel: 3 -> 2 weights the middle pixel half to each side.
  const Bytes row = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
  EXPECT_EQ(ResizeRgba(row, 3, 1, 2, 1), (Bytes{30, 30, 30, 255, 150, 150, 150, 255}));
}

}  // namespace
}  // namespace dhtex::cli
