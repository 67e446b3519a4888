// The command line's pieces: PNG and BMP encodings decoded back, batch
// planning, atomic writes and the thumbnail filter.
#include <gtest/gtest.h>
#include <spng.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "batch.h"
#include "decode/texture.h"
#include "fixtures/texture_writer.h"
#include "image_writer.h"
#include "info.h"
#include "interrupt.h"
#include "output_file.h"
#include "render.h"
#include "support/temp_dir.h"
#include "thumbnail.h"

namespace dhtex::cli {
namespace {

using fixtures::Layout;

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

Texture SampleTexture(Layout layout, int32_t width, int32_t height, size_t cut = 0) {
  Texture texture;
  texture.bytes = fixtures::MakeTexture(layout, width, height,
                                        fixtures::EncodePixelData(layout, fixtures::SamplePicture(width, height), width, height));
  if (cut != 0) texture.bytes.resize(cut);
  EXPECT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height), TextureCheck::Accepted);
  return texture;
}

TEST(PngTest, RoundTripsTheCanvasAndTheRgbaForm) {
  const Texture textures[] = {SampleTexture(Layout::BlockColourOnly, 37, 23), SampleTexture(Layout::BlockExplicitAlpha, 40, 8),
                              SampleTexture(Layout::Raw4, 5, 3), SampleTexture(Layout::Raw2, 33, 17, 300)};
  for (const Texture& texture : textures) {
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodeTexture(texture, {OutputFormat::Png, false}, png, error)) << error;
    uint32_t width, height;
    const Bytes rgb = DecodePng(png, SPNG_FMT_RGB8, width, height);
    ASSERT_EQ(width, uint32_t(texture.width));
    ASSERT_EQ(height, uint32_t(texture.height));
    const Bytes canvas = RenderCanvas(texture);
    const size_t stride = size_t(RowStride(texture.width));
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* c = &canvas[(height - 1 - y) * stride + 3 * x];
        const uint8_t* p = &rgb[(y * width + x) * 3];
        ASSERT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{c[2], c[1], c[0]})) << x << "," << y;
      }
    }
    ASSERT_TRUE(EncodeTexture(texture, {OutputFormat::Png, true}, png, error)) << error;
    EXPECT_EQ(DecodePng(png, SPNG_FMT_RGBA8, width, height), RenderRgba(texture));
  }
}

TEST(PngTest, AlphaFormWidensBlockAlphaAndLeavesMissingPixelsTransparent) {
  // One 4 x 4 block: alpha nibbles 0, 5, 15...; the second block row missing.
  Bytes data = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  Texture texture;
  texture.bytes = fixtures::MakeTexture(Layout::BlockExplicitAlpha, 4, 8, data);
  ASSERT_EQ(CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height), TextureCheck::Accepted);
  const Bytes rgba = RenderRgba(texture);
  EXPECT_EQ(Bytes(rgba.begin(), rgba.begin() + 12), (Bytes{255, 0, 0, 0, 255, 0, 0, 85, 255, 0, 0, 255}));
  EXPECT_EQ(Bytes(rgba.begin() + 4 * 16, rgba.end()), Bytes(4 * 16, 0)) << "missing pixels are 0, 0, 0, 0";
  EXPECT_EQ(RenderCanvas(texture)[0], CheckerLight) << "the canvas shows the checkerboard there";
}

TEST(BmpTest, HeadersAndRowsWithSpareBytesZero) {
  const Texture texture = SampleTexture(Layout::Raw3, 5, 3);
  Bytes bmp;
  std::string error;
  ASSERT_TRUE(EncodeTexture(texture, {OutputFormat::Bmp, false}, bmp, error));
  ASSERT_EQ(bmp.size(), 14u + 40u + 48u);
  const Bytes header = {'B', 'M', 102, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                        40, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 54), header);
  Bytes canvas(48, 0xEE);
  DecodePicture(texture.bytes.data(), texture.available(), PixelCanvas{canvas.data(), 5, 3});
  for (size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(Bytes(bmp.begin() + 54 + long(row * 16), bmp.begin() + 54 + long(row * 16) + 15),
              Bytes(canvas.begin() + long(row * 16), canvas.begin() + long(row * 16) + 15));
    EXPECT_EQ(bmp[54 + row * 16 + 15], 0) << "spare byte of row " << row;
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
  ASSERT_TRUE(PlanJobs({dir.File("in"), dir.File("single.tex")}, dir.File("out"), OutputFormat::Png, plan, error)) << error;
  std::vector<std::pair<std::string, std::string>> planned;
  for (const BatchJob& job : plan.jobs) {
    planned.emplace_back(std::filesystem::relative(job.input, dir.path()).string(),
                         std::filesystem::relative(job.output, dir.path()).string());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"in/a.tex", "out/a.png"}, {"in/sub/b.TEX", "out/sub/b.png"}, {"in/sub/deeper/c.tEx", "out/sub/deeper/c.png"},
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

TEST(BatchTest, WorkersAsAskedButWithinTheMemoryBudget) {
  struct Row {
    unsigned asked;
    size_t jobs, per_job, budget;
    unsigned expected;
  };
  const Row rows[] = {{4, 100, 0, 0, 4},           {100, 100, 70 << 20, 512u << 20, 7},
                      {8, 3, 10, 1000, 3},         {5, 100, 2000, 1000, 1},
                      {1, 100, 1, 1000, 1},        {16, 0, 0, 0, 1}};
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
    const std::string input = dir.Write("in/" + std::to_string(i) + ".tex",
                                        bad ? Bytes(50, 0) : fixtures::MakeTexture(Layout::Raw2, 3, 3, Bytes(18, uint8_t(i))));
    jobs.push_back({input, dir.File("out/" + std::to_string(i) + ".bmp"), {}});
  }
  BatchOptions options;
  options.workers = 4;
  const BatchResult result = RunBatch(
      jobs,
      [](const BatchJob& job, Bytes& output, std::string& error) {
        return ConvertTexture(job.input, {OutputFormat::Bmp, false}, output, error);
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
      [&](const BatchJob& job, Bytes& output, std::string&) {
        ++produced;
        if (job.input == "in3") {
          kill(getpid(), SIGTERM);
          // The signal thread takes it soon; wait for that, boundedly.
          for (int wait = 0; wait < 1000 && !Interrupted(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        output = Bytes(10, 9);
        return true;
      },
      options);
  expect(InterruptSignal() == SIGTERM && result.interrupt_signal == SIGTERM, "the interrupt is recorded");
  expect(produced.load() == 4, "no job may start after the interrupt, yet " + std::to_string(produced.load()) + " were produced");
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
  const Row rows[] = {{96, 64, 32, 32, 21}, {64, 96, 32, 21, 32}, {2000, 1, 128, 128, 1},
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
  const Bytes rgba = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 0,
                      255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0, 255, 255, 255, 0};
  const Bytes out = ResizeRgba(rgba, 4, 2, 2, 1);
  EXPECT_EQ(out, (Bytes{128, 0, 128, 255, 0, 255, 0, 64}));
  // A third of a pixel: 3 -> 2 weights the middle pixel half to each side.
  const Bytes row = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
  EXPECT_EQ(ResizeRgba(row, 3, 1, 2, 1), (Bytes{30, 30, 30, 255, 150, 150, 150, 255}));
}

}  // namespace
}  // namespace dhtex::cli
