// SPDX-License-Identifier: MIT
// The texture loader through gdk-pixbuf's own public API, with a loaders
// cache that names only the module of this build tree and a private MIME
// database that knows the texture type.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "decode/texture.h"
#include "fixtures/test_textures.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dhtex::testing::ReadFileBytes;
using dhtex::testing::TempDir;

// Decoder output and pixbufs are both brought into this form, so SamePicture can compare them byte
// by byte. rgba has no padding between rows; a default Picture is 0 x 0 and matches no real
// texture.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgba;  // top-down, width * 4 bytes a row
};

// What decode/ makes of the texture: the oracle for every test here.
Picture DecodedPicture(const Bytes& texture) {
  Picture picture;
  int32_t width = 0;
  int32_t height = 0;
  // The length is capped before it is narrowed to int32_t, so a file with any amount of data after
  // the picture still gives a valid count.
  const auto available = static_cast<int32_t>(std::min<size_t>(texture.size(), dhtex::MaxUsefulTextureLength));
  // An ASSERT needs a function returning void, so a refusal is recorded here with EXPECT.
  EXPECT_EQ(dhtex::CheckTexture(texture.data(), available, &width, &height), dhtex::TextureCheck::Accepted);
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  dhtex::DecodePictureRgba(texture.data(), available, picture.rgba.data(), width, height);
  return picture;
}

// The pixbuf's pixels as tight RGBA rows; an empty picture if it is not
// 8-bit RGBA.
Picture PixbufPicture(GdkPixbuf* pixbuf) {
  Picture picture;
  // Null is tested first because callers pass the pixbuf of a load that may have failed. The
  // getters then run only on a real object, and the failure shows up in the test instead of as a
  // crash.
  if (pixbuf == nullptr || gdk_pixbuf_get_n_channels(pixbuf) != 4 || !gdk_pixbuf_get_has_alpha(pixbuf) ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    ADD_FAILURE() << "not an 8-bit RGBA pixbuf";
    return picture;
  }
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const auto row = static_cast<size_t>(picture.width) * 4;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    // Rows start a rowstride apart, which may be more than width * 4. Copying only the row's own
    // bytes leaves out any padding.
    const guint8* start = pixels + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    picture.rgba.insert(picture.rgba.end(), start, start + row);
  }
  return picture;
}

// Equal pictures, or where the first difference is.
testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected) {
  if (actual.width != expected.width || actual.height != expected.height) {
    return testing::AssertionFailure() << "size " << actual.width << " x " << actual.height << ", expected "
                                       << expected.width << " x " << expected.height;
  }
  for (size_t i = 0; i < expected.rgba.size(); ++i) {
    if (actual.rgba[i] != expected.rgba[i]) {
      const size_t pixel = i / 4;
      return testing::AssertionFailure() << "pixel (" << pixel % static_cast<size_t>(expected.width) << ", "
                                         << pixel / static_cast<size_t>(expected.width) << ") channel " << i % 4
                                         << " is " << int{actual.rgba[i]} << ", expected " << int{expected.rgba[i]};
    }
  }
  return testing::AssertionSuccess();
}

// unique_ptr calls its deleter only for a non-null pointer, so a call that set no error needs no
// special case.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
// Gives back one reference, so a PixbufPtr must be made from a reference the caller owns, not from
// one borrowed from a loader.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// The shared test files (tests/data/manifest.tsv); a manifest that cannot be
// read fails the test that asked.
std::vector<dhtex::test_data::Entry> TestFiles() {
  std::vector<dhtex::test_data::Entry> entries;
  std::string error;
  EXPECT_TRUE(dhtex::test_data::ReadManifest(DHTEX_TEST_DATA_DIR, entries, error)) << error;
  return entries;
}

std::string PathOf(const dhtex::test_data::Entry& entry) {
  return dhtex::test_data::TexturePath(DHTEX_TEST_DATA_DIR, entry);
}

// The textures that show, a picture or cut short.
std::vector<std::string> ShownPaths() {
  std::vector<std::string> paths;
  for (const auto& entry : TestFiles()) {
    if (entry.Shown()) paths.push_back(PathOf(entry));
  }
  return paths;
}

// A texture's expected picture with alpha, read by gdk-pixbuf's own PNG
// loader.
Picture ExpectedAlpha(const dhtex::test_data::Entry& entry) {
  const std::string png = dhtex::test_data::ExpectedAlphaPath(DHTEX_TEST_DATA_DIR, entry);
  GError* error = nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(png.c_str(), &error));
  ErrorPtr owned(error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << png << ": " << error->message;
    return {};
  }
  return PixbufPicture(pixbuf.get());
}

// What the GdkPixbufLoader told, in the order it told it.
struct LoaderLog {
  int size_prepared = 0;
  int size_width = 0;
  int size_height = 0;
  size_t bytes_at_size = 0;  // bytes written when the size was told
  int area_prepared = 0;
  bool prepared_after_size = false;
  int updated = 0;
  bool updated_everything = false;
  size_t bytes_written = 0;
  // A size to ask for once the size is told (-1: none); 0 on either side asks
  // for no pixels, as gdk_pixbuf_get_file_info does.
  int ask_width = -1;
  int ask_height = -1;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* log = static_cast<LoaderLog*>(data);
  ++log->size_prepared;
  log->size_width = width;
  log->size_height = height;
  log->bytes_at_size = log->bytes_written;
  if (log->ask_width >= 0) gdk_pixbuf_loader_set_size(loader, log->ask_width, log->ask_height);
}
void OnAreaPrepared(GdkPixbufLoader*, gpointer data) {
  auto* log = static_cast<LoaderLog*>(data);
  ++log->area_prepared;
  log->prepared_after_size = log->size_prepared == 1;
}
void OnAreaUpdated(GdkPixbufLoader* loader, int x, int y, int width, int height, gpointer data) {
  auto* log = static_cast<LoaderLog*>(data);
  ++log->updated;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (x == 0 && y == 0 && width == gdk_pixbuf_get_width(pixbuf) && height == gdk_pixbuf_get_height(pixbuf)) {
    log->updated_everything = true;
  }
}

// pixbuf is filled only when error is empty, so the two are never both set. Both can be empty, as
// when the load is stopped at the size.
struct LoadResult {
  PixbufPtr pixbuf;
  ErrorPtr error;  // the first error, from a write or from close
  LoaderLog log;
};

// Feeds `bytes` to a GdkPixbufLoader `chunk` bytes a write. With `type` the
// loader is told the format; without, it finds it from the bytes.
LoadResult LoadInChunks(const Bytes& bytes, size_t chunk, const char* type = "tex", int ask_width = -1,
                        int ask_height = -1) {
  LoadResult result;
  result.log.ask_width = ask_width;
  result.log.ask_height = ask_height;
  GError* error = nullptr;
  GdkPixbufLoader* loader = type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
  if (loader == nullptr) {
    result.error.reset(error);
    ADD_FAILURE() << "no loader for " << type << ": " << (error != nullptr ? error->message : "");
    return result;
  }
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &result.log);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &result.log);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &result.log);
  bool written = true;
  for (size_t at = 0; at < bytes.size() && written; at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    result.log.bytes_written = at + n;
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error) != FALSE;
  }
  if (!written) {
    result.error.reset(error);
    error = nullptr;
  }
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  if (written && !closed) result.error.reset(error);
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); pixbuf != nullptr && result.error == nullptr) {
    result.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  g_object_unref(loader);
  return result;
}

// ---- Whole files ------------------------------------------------------------

TEST(LoaderFromFile, EveryShownTestFileIsItsExpectedPicture) {
  for (const auto& entry : TestFiles()) {
    if (!entry.Shown()) continue;
    const std::string path = PathOf(entry);
    SCOPED_TRACE(path);
    GError* error = nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    ErrorPtr owned(error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    const Picture expected = ExpectedAlpha(entry);
    EXPECT_TRUE(SamePicture(PixbufPicture(pixbuf.get()), expected));
    EXPECT_TRUE(SamePicture(PixbufPicture(LoadInChunks(ReadFileBytes(path), 7).pixbuf.get()), expected));
  }
}

// The samples include textures cut short; these cut one at many places,
// inside the header's unread part, the first block and the last.
TEST(LoaderFromFile, TexturesCutAnywhereKeepWhatTheyHold) {
  const Bytes full = ReadFileBytes(DHTEX_SAMPLES_DIR "/ring-dxt3.tex");
  TempDir dir;
  for (size_t length :
       {size_t{96}, size_t{195}, size_t{196}, size_t{211}, size_t{212}, size_t{2000}, full.size() - 1}) {
    SCOPED_TRACE(length);
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string path = dir.Write("cut.tex", cut);
    GError* error = nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    ErrorPtr owned(error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    const Picture expected = DecodedPicture(cut);
    EXPECT_TRUE(SamePicture(PixbufPicture(pixbuf.get()), expected));
    EXPECT_TRUE(SamePicture(PixbufPicture(LoadInChunks(cut, 7).pixbuf.get()), expected));
  }
}

// The module's own FILE* loading, as gdk_pixbuf_new_from_file calls it, on a
// stream whose reads fail from `fail_at` on: a read error is said as one,
// never taken for the end of a texture cut short.
struct FailingStream {
  Bytes bytes;
  size_t at = 0;
  size_t fail_at = 0;
};

ssize_t ReadFailingStream(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<FailingStream*>(cookie);
  if (stream->at >= stream->fail_at) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, std::min(stream->fail_at, stream->bytes.size()) - stream->at);
  std::memcpy(buffer, stream->bytes.data() + stream->at, n);
  stream->at += n;
  return static_cast<ssize_t>(n);
}

TEST(LoaderFromFile, AReadErrorIsSaidNotTakenForTheEnd) {
  void* library = dlopen(DHTEX_LOADER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* fill_vtable = reinterpret_cast<void (*)(GdkPixbufModule*)>(dlsym(library, "fill_vtable"));
  ASSERT_NE(fill_vtable, nullptr);
  GdkPixbufModule module{};
  fill_vtable(&module);
  ASSERT_NE(module.load, nullptr);
  const Bytes texture = ReadFileBytes(DHTEX_SAMPLES_DIR "/ring-bgra.tex");
  // Before the signature, inside the header, and inside the pixels.
  for (const size_t fail_at : {size_t{0}, size_t{50}, size_t{5000}}) {
    SCOPED_TRACE("reads fail from byte " + std::to_string(fail_at));
    FailingStream stream{texture, 0, fail_at};
    FILE* file = fopencookie(&stream, "r", cookie_io_functions_t{ReadFailingStream, nullptr, nullptr, nullptr});
    ASSERT_NE(file, nullptr);
    GError* error = nullptr;
    PixbufPtr pixbuf(module.load(file, &error));
    ErrorPtr owned(error);
    std::fclose(file);
    EXPECT_EQ(pixbuf, nullptr) << "a picture from a stream that failed";
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_NE(std::strstr(error->message, "Could not read the texture: Input/output error"), nullptr) << error->message;
  }
  dlclose(library);
}

// Raw pictures so small that the whole texture is shorter than the header
// that is read first: padded to the shortest length a texture has, and past it.
TEST(LoaderFromFile, TinyRawPicturesShorterThanTheFirstRead) {
  TempDir dir;
  for (const dhtex::Layout layout : {dhtex::Layout::Raw2, dhtex::Layout::Raw3, dhtex::Layout::Raw4}) {
    for (const size_t length : {size_t{dhtex::MinTextureLength}, size_t{dhtex::MinTextureLength} + 5}) {
      Bytes texture = dhtex::fixtures::MakeTexture(
          layout, 1, 1, dhtex::fixtures::EncodePixelData(layout, dhtex::fixtures::SamplePicture(1, 1), 1, 1));
      ASSERT_LT(texture.size(), size_t{dhtex::MinTextureLength});
      texture.resize(length, 0x5A);
      SCOPED_TRACE("1 x 1, " + std::to_string(dhtex::UnitSize(layout)) + " bytes a pixel, " + std::to_string(length) +
                   " bytes");
      const Picture expected = DecodedPicture(texture);
      for (const size_t chunk : {size_t{1}, size_t{4096}}) {
        const LoadResult result = LoadInChunks(texture, chunk);
        ASSERT_EQ(result.error, nullptr) << result.error->message;
        EXPECT_TRUE(SamePicture(PixbufPicture(result.pixbuf.get()), expected));
      }
      const std::string path = dir.Write("tiny.tex", texture);
      GError* error = nullptr;
      PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
      ErrorPtr owned(error);
      ASSERT_NE(pixbuf, nullptr) << error->message;
      EXPECT_TRUE(SamePicture(PixbufPicture(pixbuf.get()), expected));
    }
  }
}

// Bytes a process has read through system calls so far.
long long BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  // Each line is a name with its colon, then a number, so reading in pairs walks the file. rchar
  // counts bytes returned by read calls even when they come from the page cache, so a cached file
  // is measured too.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Reached when the file cannot be opened or has no such line; the caller asserts that the value
  // is not negative.
  return -1;
}

// Grows a small texture into a sparse file of 268,435,456 bytes, loads it and measures how far the
// process's read counter moved. The pixels are compared as well, so reading little cannot pass by
// decoding less.
TEST(LoaderFromFile, ReadsNoFurtherThanThePictureUses) {
  const Bytes texture = ReadFileBytes(DHTEX_SAMPLES_DIR "/ring-bgra.tex");
  TempDir dir;
  const std::string path = dir.Write("long.tex", texture);
  // 256 MiB after the picture, without using the disk for them.
  std::filesystem::resize_file(path, 256u << 20);
  GError* error = nullptr;
  // A first load does the one-time reading, such as the loaders cache and the module, so that the
  // measured load counts little besides the texture itself.
  PixbufPtr warm_up(gdk_pixbuf_new_from_file(path.c_str(), &error));
  ASSERT_NE(warm_up, nullptr) << error->message;

  const long long before = BytesReadByProcess();
  ASSERT_GE(before, 0);
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
  // Reading the counter adds a few bytes of its own, which is negligible against the limit of
  // 1,048,576.
  const long long read = BytesReadByProcess() - before;
  ASSERT_NE(pixbuf, nullptr) << error->message;
  EXPECT_TRUE(SamePicture(PixbufPicture(pixbuf.get()), DecodedPicture(texture)));
  // The picture uses 18 KB; reading is buffered, but nowhere near the file.
  EXPECT_LT(read, 1 << 20);
}

// ---- Incremental loading ----------------------------------------------------

TEST(LoaderIncremental, AnyChunkingGivesTheDecodersRgba) {
  for (const auto& path : ShownPaths()) {
    const Bytes bytes = ReadFileBytes(path);
    const Picture expected = DecodedPicture(bytes);
    for (const char* type : {"tex", static_cast<const char*>(nullptr)}) {
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(path + " in chunks of " + std::to_string(chunk) + (type ? " as tex" : " found by content"));
        const LoadResult result = LoadInChunks(bytes, chunk, type);
        ASSERT_EQ(result.error, nullptr) << result.error->message;
        EXPECT_TRUE(SamePicture(PixbufPicture(result.pixbuf.get()), expected));
        EXPECT_EQ(result.log.size_prepared, 1);
        EXPECT_EQ(result.log.size_width, expected.width);
        EXPECT_EQ(result.log.size_height, expected.height);
        EXPECT_EQ(result.log.area_prepared, 1);
        EXPECT_TRUE(result.log.prepared_after_size);
        EXPECT_GE(result.log.updated, 1);
        EXPECT_TRUE(result.log.updated_everything);
      }
    }
  }
}

TEST(LoaderIncremental, SizeIsToldAsSoonAsTheHeaderIsIn) {
  for (const auto& path : ShownPaths()) {
    SCOPED_TRACE(path);
    const LoadResult result = LoadInChunks(ReadFileBytes(path), 1);
    EXPECT_EQ(result.log.bytes_at_size, size_t{dhtex::MinTextureLength});
  }
}

TEST(LoaderIncremental, AskingForNoPixelsStopsAfterTheSize) {
  // A header of 2000 x 2000 raw pixels: nothing is made for them.
  const Bytes header = dhtex::fixtures::MakeHeader(0x01000000, 2000, 2000);
  Bytes texture = header;
  texture.resize(std::max<size_t>(header.size(), 96), 0);
  // No pixels on either side is none at all.
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 2000}, std::pair{2000, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " asked");
    const LoadResult result = LoadInChunks(texture, 4096, "tex", width, height);
    EXPECT_EQ(result.log.size_prepared, 1);
    EXPECT_EQ(result.log.size_width, 2000);
    EXPECT_EQ(result.log.size_height, 2000);
    EXPECT_EQ(result.log.area_prepared, 0);
    EXPECT_EQ(result.pixbuf, nullptr);
  }
}

TEST(LoaderIncremental, BytesAfterThePictureChangeNothing) {
  Bytes bytes = ReadFileBytes(DHTEX_SAMPLES_DIR "/ring-dxt1.tex");
  const Picture expected = DecodedPicture(bytes);
  // expected was decoded before the bytes grow. The filler is not zero, so taking any of it for
  // pixels would be likely to show in the comparison.
  bytes.resize(bytes.size() + (1 << 20), 0xA5);
  const LoadResult result = LoadInChunks(bytes, 4096);
  ASSERT_EQ(result.error, nullptr) << result.error->message;
  EXPECT_TRUE(SamePicture(PixbufPicture(result.pixbuf.get()), expected));
}

TEST(LoaderIncremental, LoadsInParallelThreads) {
  const auto samples = ShownPaths();
  std::vector<Bytes> files;
  std::vector<Picture> expected;
  for (const auto& path : samples) {
    files.push_back(ReadFileBytes(path));
    expected.push_back(DecodedPicture(files.back()));
  }
  std::vector<int> same(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          const LoadResult result = LoadInChunks(files[i], 64 + t);
          if (SamePicture(PixbufPicture(result.pixbuf.get()), expected[i])) ++same[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : same) EXPECT_EQ(count, static_cast<int>(5 * files.size()));
}

// ---- Size, format, scaling ----------------------------------------------------

TEST(LoaderFileInfo, SizeAndFormatOfEverySample) {
  for (const auto& path : ShownPaths()) {
    SCOPED_TRACE(path);
    const Picture expected = DecodedPicture(ReadFileBytes(path));
    int width = -1;
    int height = -1;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "tex");
    g_free(name);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
  }
}

TEST(LoaderFileInfo, FormatDescription) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(DHTEX_SAMPLES_DIR "/ring-dxt1.tex", nullptr, nullptr);
  ASSERT_NE(format, nullptr);
  gchar** mime_types = gdk_pixbuf_format_get_mime_types(format);
  ASSERT_NE(mime_types, nullptr);
  ASSERT_NE(mime_types[0], nullptr);
  EXPECT_STREQ(mime_types[0], "image/x-talvor-texture");
  // The list ends with a null pointer, so this line checks that there is exactly one MIME type.
  // The assertions before it keep the indexing within the list.
  EXPECT_EQ(mime_types[1], nullptr);
  g_strfreev(mime_types);
  gchar** extensions = gdk_pixbuf_format_get_extensions(format);
  ASSERT_NE(extensions, nullptr);
  EXPECT_STREQ(extensions[0], "tex");
  g_strfreev(extensions);
  gchar* description = gdk_pixbuf_format_get_description(format);
  EXPECT_STREQ(description, "Talvor texture");
  g_free(description);
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
  EXPECT_FALSE(gdk_pixbuf_format_is_scalable(format));
}

// The file holds a header padded with zeros to at least 96 bytes and almost none of its pixels, so
// the size has to come from the header fields alone.
TEST(LoaderFileInfo, SizeOfAHeaderAloneOfTheLargestPicture) {
  TempDir dir;
  Bytes texture = dhtex::fixtures::MakeHeader(0x01000000, 2000, 2000);
  texture.resize(std::max<size_t>(texture.size(), 96), 0);
  const std::string path = dir.Write("big.tex", texture);
  int width = -1;
  int height = -1;
  ASSERT_NE(gdk_pixbuf_get_file_info(path.c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, 2000);
  EXPECT_EQ(height, 2000);
}

struct ScaleCase {
  const char* sample;
  int asked_width;
  int asked_height;
  int width;  // worked out by hand: the longer side fits, the other rounds
  int height;
};

TEST(LoaderAtSize, KeepsTheAspect) {
  const ScaleCase cases[] = {
      {"ring-dxt3.tex", 48, 48, 48, 32},       // 96 x 64
      {"ring-dxt3.tex", 200, 200, 200, 133},   // 64 * 200 / 96 = 133.3
      {"ring-dxt3.tex", 96, 10, 15, 10},       // 96 * 10 / 64 = 15
      {"odd-37x23-dxt3.tex", 16, 16, 16, 10},  // 23 * 16 / 37 = 9.95
      {"odd-37x23-dxt3.tex", 10, 100, 10, 6},  // 23 * 10 / 37 = 6.2
      {"ring-bgra.tex", 128, 128, 128, 90},    // 80 x 56: 56 * 128 / 80 = 89.6
  };
  for (const auto& c : cases) {
    const std::string path = std::string(DHTEX_SAMPLES_DIR "/") + c.sample;
    SCOPED_TRACE(path + " at " + std::to_string(c.asked_width) + " x " + std::to_string(c.asked_height));
    GError* error = nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file_at_size(path.c_str(), c.asked_width, c.asked_height, &error));
    ErrorPtr owned(error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.height);
    // gdk-pixbuf scales what the module made; so must it be the decoder's.
    const Picture full = DecodedPicture(ReadFileBytes(path));
    PixbufPtr original(gdk_pixbuf_new_from_data(full.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, full.width, full.height,
                                                full.width * 4, nullptr, nullptr));
    PixbufPtr scaled(gdk_pixbuf_scale_simple(original.get(), c.width, c.height, GDK_INTERP_BILINEAR));
    EXPECT_TRUE(SamePicture(PixbufPicture(pixbuf.get()), PixbufPicture(scaled.get())));
  }
}

// ---- Bad files ----------------------------------------------------------------

struct BadFileCase {
  std::string name;
  Bytes bytes;
  GdkPixbufError code;
  std::string words;  // part of the message
};

// The refused test files, each with the error its reason is here.
std::vector<BadFileCase> BadFiles() {
  std::vector<BadFileCase> cases;
  for (const auto& entry : TestFiles()) {
    if (entry.Shown()) continue;
    BadFileCase c{entry.file, ReadFileBytes(PathOf(entry)), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, ""};
    switch (entry.reason) {
      case dhtex::test_data::Reason::TooShort:
        c.words = "too short: " + std::to_string(c.bytes.size()) + " bytes, a texture has at least 96";
        break;
      case dhtex::test_data::Reason::NoSignature:
        c.code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        c.words = "not a texture";
        break;
      case dhtex::test_data::Reason::SizeOverLimit:
        c.words = "is over the limit of 2000 x 2000";
        break;
      case dhtex::test_data::Reason::NoPixels:
        c.words = "empty: ";
        break;
      case dhtex::test_data::Reason::None:
        break;
    }
    EXPECT_FALSE(c.words.empty()) << entry.file;
    cases.push_back(c);
  }
  return cases;
}

TEST(LoaderBadFiles, EachGivesItsErrorInAnyChunking) {
  for (const auto& c : BadFiles()) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(c.name + " in chunks of " + std::to_string(chunk));
      const LoadResult result = LoadInChunks(c.bytes, chunk);
      EXPECT_EQ(result.pixbuf, nullptr);
      ASSERT_NE(result.error, nullptr);
      EXPECT_EQ(result.error->domain, GDK_PIXBUF_ERROR);
      EXPECT_EQ(result.error->code, c.code);
      EXPECT_NE(std::strstr(result.error->message, c.words.c_str()), nullptr) << result.error->message;
      EXPECT_EQ(result.log.area_prepared, 0);
    }
  }
}

TEST(LoaderBadFiles, FromFileTheSameErrorOnceTheSignatureIsThere) {
  TempDir dir;
  for (const auto& c : BadFiles()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("bad.tex", c.bytes);
    GError* error = nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    ErrorPtr owned(error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    const bool has_signature = c.bytes.size() >= 19 && std::memcmp(c.bytes.data(), dhtex::TextureSignature, 19) == 0;
    if (has_signature && c.bytes.size() >= 96) {
      EXPECT_EQ(error->code, c.code);
      EXPECT_NE(std::strstr(error->message, c.words.c_str()), nullptr) << error->message;
    } else if (!c.bytes.empty()) {
      // Without the whole signature or header no loader claims the file,
      // or this one says it is too short; gdk-pixbuf says an empty file has
      // no data.
      EXPECT_TRUE(error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE || error->code == c.code) << error->message;
    } else {
      EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << error->message;
    }
  }
}

// A picture whose pixels cannot be had is an error saying so, with no
// pixbuf. The memory is limited in a child process of its own.
#if defined(__SANITIZE_ADDRESS__)
#define DHTEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DHTEX_UNDER_ASAN 1
#endif
#endif

// The first number in statm is the whole address space in pages, the same quantity RLIMIT_AS
// limits; resident memory would give too low a base.
long long VirtualMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// 2000 x 2000 raw pixels of 4 bytes: 16 MB for the pixbuf, 16 MB for the
// bytes; the texture holds only the header.
Bytes LargestPictureHeader() {
  Bytes texture = dhtex::fixtures::MakeHeader(dhtex::fixtures::FormatWordFor(dhtex::Layout::Raw4, 2000, 2000), 2000,
                                              2000);
  texture.resize(200, 0x11);
  return texture;
}

// Run in a fresh process (one whose threads left no half-used arenas that
// malloc could fall back on): loads the largest picture with 8 MB of address
// space to spare and answers what happened in its exit status.
int LoadUnderMemoryLimit() {
  // The texture and the loader are made before the limit is set, so that what fails is the memory
  // for the picture and not the setting up.
  const Bytes texture = LargestPictureHeader();
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tex", &error);
  if (loader == nullptr) return 11;
#ifndef DHTEX_UNDER_ASAN
  // 8 << 20 is 8,388,608 bytes, about half of what either 16,000,000-byte buffer needs, but enough
  // for small allocations such as the error itself.
  const auto limit = static_cast<rlim_t>(VirtualMemoryBytes() + (8 << 20));
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 10;
#endif
  const bool written = gdk_pixbuf_loader_write(loader, texture.data(), texture.size(), &error) != FALSE;
  // A GError pointer has to be null when it is passed in. After a failed write it is already set,
  // so close is called only if the write went through; the failure may come from either call.
  if (written) gdk_pixbuf_loader_close(loader, &error);
  const bool no_pixbuf = gdk_pixbuf_loader_get_pixbuf(loader) == nullptr;
  if (error == nullptr) return 12;
  // The child shares the test's stderr, so the message appears in the test's output beside the
  // exit status.
  std::fprintf(stderr, "%s\n", error->message);
  if (error->domain != GDK_PIXBUF_ERROR || error->code != GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY) return 13;
  if (std::strstr(error->message, "2000 x 2000") == nullptr) return 14;
  return no_pixbuf ? 0 : 15;
}

TEST(LoaderMemory, AllocationFailureIsInsufficientMemory) {
  // Without the limit the same picture loads.
  const LoadResult unlimited = LoadInChunks(LargestPictureHeader(), 4096);
  ASSERT_EQ(unlimited.error, nullptr) << unlimited.error->message;
  ASSERT_NE(unlimited.pixbuf, nullptr);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child starts this program afresh instead of going on as a copy. The sanitizer reads its
  // options at process start, so they are set before the exec, and the environment prepared in
  // main is inherited.
  if (child == 0) {
    // AddressSanitizer reserves far more address space than it uses, so
    // there its allocator refuses blocks over 8 MB instead.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=8", 1);
    char self[] = "/proc/self/exe";
    char mode[] = "--load-under-memory-limit";
    char* arguments[] = {self, mode, nullptr};
    execv(self, arguments);
    // Reached only if execv failed. _exit skips the exit handlers and buffered output copied from
    // the parent, which must not run twice.
    _exit(16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status exists only for a child that ended by itself, so a death by signal is told
  // apart first.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: no loader, 12: no error, 13: another error, "
                                       "14: other words, 15: a pixbuf, 16: no exec";
}

// ---- The command line's picture ----------------------------------------------

TEST(LoaderAndCommandLine, SamePixelsAsConvertAlpha) {
  TempDir dir;
  for (const auto& path : ShownPaths()) {
    SCOPED_TRACE(path);
    const std::string png = dir.File("out.png");
    const std::string command = std::string("'") + DHTEX_CLI + "' convert --alpha '" + path + "' -o '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GError* error = nullptr;
    PixbufPtr from_png(gdk_pixbuf_new_from_file(png.c_str(), &error));
    ErrorPtr png_error(error);
    ASSERT_NE(from_png, nullptr) << error->message;
    error = nullptr;
    PixbufPtr from_texture(gdk_pixbuf_new_from_file(path.c_str(), &error));
    ErrorPtr texture_error(error);
    ASSERT_NE(from_texture, nullptr) << error->message;
    EXPECT_TRUE(SamePicture(PixbufPicture(from_texture.get()), PixbufPicture(from_png.get())));
    std::filesystem::remove(png);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child's mode is handled before GoogleTest starts, so no tests run in it. It needs no
  // setenv of its own, as it inherits the variables its parent set below.
  if (argc == 2 && std::strcmp(argv[1], "--load-under-memory-limit") == 0) return LoadUnderMemoryLimit();
  // Only the module of this build tree, and the texture type in a private
  // MIME database beside the system's.
  setenv("GDK_PIXBUF_MODULE_FILE", DHTEX_LOADERS_CACHE, 1);
  // The variables are set before any test runs because gdk-pixbuf and the MIME lookup read them on
  // first use; later changes could go unnoticed.
  setenv("XDG_DATA_HOME", DHTEX_XDG_DATA, 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
