// SPDX-License-Identifier: MIT
// A host of the plug-in, as an image viewer is one: it loads the DLL by name,
// finds the five entry points by name and calls them.
//
// DATA_DIR is the shared test files' folder (tests/data/): the manifest says
// what each texture must give, and the expected pictures are read through
// WIC's own PNG decoder.
//
//   wine_host PLUGIN check DATA_DIR WORK_DIR      runs every check, ends with "N passed, N failed"
//   wine_host PLUGIN convert INPUT OUTPUT.bmp     decodes INPUT through the plug-in into a BMP
//   wine_host PLUGIN level                        the instruction level that DHTEX_SIMD gives
//                                                 here: the plug-in's own chooser, linked into
//                                                 the host from the same library
//   wine_host PLUGIN threads DATA_DIR WORK_DIR    8 threads at once, each result as in one thread
//   wine_host PLUGIN soak DATA_DIR WORK_DIR       10,000 pictures: memory and handles stay flat
//   wine_host PLUGIN odd DATA_DIR WORK_DIR        huge, unusual and unreadable paths
//   wine_host PLUGIN teraterm DATA_DIR WORK_DIR   every texture as TeraTerm shows it: biSizeImage
//                                                 bytes copied into a DIB section, read back
//   wine_host PLUGIN neeview DATA_DIR WORK_DIR    NeeView's sequence of calls, failures included
//   wine_host PLUGIN time TEXTURE_DIR -           GetPicture in memory mode against
//                                                 LocalAlloc + memcpy + LocalFree of its size
//                                                 (medians of 31 pairs timed in turns)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "simd/instructions.h"
#include "tests/wine/host_support.h"
#include "tests/wine/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Drives the plug-in through its C interface and compares what it hands over with stored pictures,
// with the decoder linked into the host, or with its own earlier answers. main picks a mode from
// the second argument; a mode loads the DLL into a Plugin, and most take pictures through
// TakePicture, which copies the two blocks and frees them before anything is compared. Check
// counts failures in a counter shared by the whole process, and Summary turns it into the exit
// code. The progress counter and own_process are shared too; own_process must find the process
// before it can measure it.
constexpr bool kWide = sizeof(void*) == 8;

// The interface as the host sees it.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left, top, width, height;
  uint16_t x_density, y_density;
  int16_t colorDepth;
#ifdef _WIN64
  // Packing to 1 byte adds no gaps, so this one is spelled out: the fields above take 22 bytes,
  // hInfo then starts at 24 and the record is 32 bytes long. In 32 bits there is no gap, and 22 +
  // 4 gives 26.
  uint8_t padding[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == (kWide ? 32 : 26));

// WINAPI is part of each type: in 32-bit code it makes the called function clear the stack, so a
// pointer type without it would leave the stack unbalanced after the call.
typedef int(WINAPI* ProgressCallback)(int, int, LONG_PTR);
typedef int32_t(WINAPI* GetPluginInfoFn)(int32_t, char*, int32_t);
typedef int32_t(WINAPI* IsSupportedFn)(const char*, ULONG_PTR);
typedef int32_t(WINAPI* GetPictureInfoFn)(const char*, LONG_PTR, uint32_t, PictureInfo*);
typedef int32_t(WINAPI* GetPictureFn)(const char*, LONG_PTR, uint32_t, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR);

// The module is not unloaded by any mode, so the five pointers stay valid until the process ends
// and copies of them may be used from several threads.
struct Plugin {
  HMODULE module = nullptr;
  GetPluginInfoFn GetPluginInfo = nullptr;
  IsSupportedFn IsSupported = nullptr;
  GetPictureInfoFn GetPictureInfo = nullptr;
  GetPictureFn GetPicture = nullptr;
  GetPictureFn GetPreview = nullptr;
};

using dhtex::wine_host::Check;
using dhtex::wine_host::failed;
using dhtex::wine_host::Summary;

// Answers true only when the DLL loads and all five names are found. Only a failed load prints a
// message here; for a missing name the caller has to report it. The other pointers are already
// filled in by then, so a false answer means that none of them should be called.
bool LoadPlugin(const char* path, Plugin& plugin) {
  plugin.module = LoadLibraryA(path);
  if (plugin.module == nullptr) {
    std::printf("cannot load %s (error %lu)\n", path, GetLastError());
    return false;
  }
  // The step through void* keeps compilers from warning about a cast between unlike function
  // types.
  plugin.GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPluginInfo")));
  plugin.IsSupported = reinterpret_cast<IsSupportedFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "IsSupported")));
  plugin.GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPictureInfo")));
  plugin.GetPicture = reinterpret_cast<GetPictureFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPicture")));
  plugin.GetPreview = reinterpret_cast<GetPictureFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPreview")));
  return plugin.GetPluginInfo && plugin.IsSupported && plugin.GetPictureInfo && plugin.GetPicture && plugin.GetPreview;
}

using dhtex::wine_host::ReadFileBytes;

// False when the file cannot be opened, a write falls short or the close fails. The close comes
// first in the last condition, so the file is closed even after a short write, and data that fails
// to flush counts as a failure.
bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The top byte is widened before its shift, because as an int a value of 128 or more would run
// into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Not reset anywhere, so CheckPicture's test for 0 covers all calls made with CountingProgress up
// to that point, not just those of the current file.
int progress_calls = 0;
int WINAPI CountingProgress(int, int, LONG_PTR) {
  ++progress_calls;
  return 0;
}

// A picture as the plug-in handed it over; the blocks are freed as a host does.
struct Picture {
  // A start value that matches none of the answers the checks expect (0, 2, 6 and -1).
  int32_t result = -99;
  int32_t width = 0, height = 0;
  Bytes header, pixels;
  bool header_unlocked = false, pixels_unlocked = false, freed = false;
  // The raw values left in the host's variables. After a success the blocks behind them are
  // already freed, so they are only good for comparing with kSentinel after a failure.
  HLOCAL header_handle = nullptr, pixel_handle = nullptr;
};

// Put into the host's variables before a call. A failed call must leave it there, which shows that
// the plug-in wrote nothing, not even null.
HLOCAL const kSentinel = reinterpret_cast<HLOCAL>(static_cast<uintptr_t>(0x5EED));

// Calls GetPicture once and takes everything the checks need out of the two blocks, so that
// callers hold plain vectors and own no handles. After a failure it returns at once with the
// variables' values and touches neither, since they are then no blocks to lock or free.
Picture TakePicture(const Plugin& plugin, const char* source, LONG_PTR length, uint32_t flags,
                    ProgressCallback progress = CountingProgress,
                    LONG_PTR callback_data = static_cast<LONG_PTR>(kWide ? 0x123456789ABCDEFll : 0x12345678)) {
  Picture picture;
  HLOCAL header = kSentinel, pixels = kSentinel;
  picture.result = plugin.GetPicture(source, length, flags, &header, &pixels, progress, callback_data);
  picture.header_handle = header;
  picture.pixel_handle = pixels;
  if (picture.result != 0) return picture;
  // The lock count has to be read before the host locks the block itself, or its own lock would be
  // counted as one the plug-in left behind.
  picture.header_unlocked = (LocalFlags(header) & LMEM_LOCKCOUNT) == 0;
  picture.pixels_unlocked = (LocalFlags(pixels) & LMEM_LOCKCOUNT) == 0;
  const auto* h = static_cast<const uint8_t*>(LocalLock(header));
  if (h != nullptr) {
    picture.header.assign(h, h + 40);
    LocalUnlock(header);
  }
  picture.width = h ? static_cast<int32_t>(Le32(h + 4)) : 0;
  picture.height = h ? static_cast<int32_t>(Le32(h + 8)) : 0;
  // A picture without pixels comes with a block of 0 bytes. It is not locked, and pixels simply
  // stays empty.
  const SIZE_T size = LocalSize(pixels);
  if (size != 0) {
    const auto* p = static_cast<const uint8_t*>(LocalLock(pixels));
    if (p != nullptr) {
      picture.pixels.assign(p, p + size);
      LocalUnlock(pixels);
    }
  }
  // LocalFree answers null on success, so freed is true only when both blocks were really given
  // back.
  picture.freed = LocalFree(header) == nullptr && LocalFree(pixels) == nullptr;
  return picture;
}

// Pixel rows equal, spare bytes aside.
bool SamePixels(const Bytes& a, const Bytes& b, int32_t width, int32_t height) {
  // Rows are compared one by one because they end in bytes that nobody promises: at width 5 a row
  // has 15 bytes of pixels and one spare. Either buffer may be longer than needed, but a shorter
  // one is a mismatch and is not read.
  const size_t stride = static_cast<size_t>(dhtex::RowStride(width));
  if (a.size() < stride * height || b.size() < stride * height) return false;
  for (int32_t row = 0; row < height; ++row) {
    if (std::memcmp(a.data() + row * stride, b.data() + row * stride, static_cast<size_t>(width) * 3) != 0)
      return false;
  }
  return true;
}

// Gives the picture that the decoder linked into the host makes of a texture. The checks use it
// for textures they have lengthened themselves, for which no expected picture is stored. A refused
// texture gives an empty result and a size of 0 x 0.
Bytes ExpectedPixels(const Bytes& texture, int32_t& width, int32_t& height) {
  width = height = 0;
  if (dhtex::CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height) !=
      dhtex::TextureCheck::Accepted)
    return {};
  Bytes canvas(static_cast<size_t>(dhtex::RowStride(width)) * height, 0);
  dhtex::DecodePicture(texture.data(), static_cast<int32_t>(texture.size()),
                       dhtex::PixelCanvas{canvas.data(), width, height});
  return canvas;
}

// A shown test file's expected picture over the checkerboard, read by WIC's
// PNG decoder, as the plug-in's bottom-up rows of RowStride bytes.
Bytes ExpectedPicture(const std::string& data, const dhtex::test_data::Entry& entry, int32_t& width, int32_t& height) {
  Bytes top_down;
  width = height = 0;
  if (!dhtex::wine_host::ReadPngThroughWic(dhtex::test_data::ExpectedPicturePath(data, entry),
                                           GUID_WICPixelFormat24bppBGR, 3, width, height, top_down)) {
    // The failure is counted here, so callers go on with the empty result and need no check of
    // their own.
    Check(false, "%s: WIC cannot read its expected picture", entry.file.c_str());
    return {};
  }
  const size_t stride = static_cast<size_t>(dhtex::RowStride(width));
  Bytes rows(stride * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    // Turns the picture over: with height 3, row 0 of the PNG goes to row 2. The spare bytes at
    // the end of each row keep the 0 they were created with.
    std::memcpy(&rows[(height - 1 - y) * stride], &top_down[size_t(y) * width * 3], size_t(width) * 3);
  }
  return rows;
}

// The BITMAPINFOHEADER the plug-in hands over: 24-bit BI_RGB, bottom-up, and
// biSizeImage the pixel block's size.
Bytes ExpectedInfoHeader(int32_t width, int32_t height) {
  // The bytes not set here stay 0 and are compared as well: compression (BI_RGB is 0), resolution
  // and colour counts. The positive height at offset 8 is what marks the rows as bottom-up.
  Bytes header(40, 0);
  header[0] = 40;
  std::memcpy(&header[4], &width, 4);
  std::memcpy(&header[8], &height, 4);
  header[12] = 1;
  header[14] = 24;
  // At 5 x 2 pixels the rows take 16 bytes each, so the field holds 32 and not the 30 bytes of the
  // pixels alone.
  const uint32_t image_bytes = static_cast<uint32_t>(dhtex::RowStride(width)) * static_cast<uint32_t>(height);
  std::memcpy(&header[20], &image_bytes, 4);
  return header;
}

void CheckExports(const char* path) {
  HMODULE module = LoadLibraryA(path);
  // In 32-bit stdcall names the number after @ is the size of the arguments: GetPicture has seven
  // of 4 bytes, hence 28, and IsSupported two, hence 8. A host asks for the plain names, so these
  // must not turn up.
  const char* decorated[] = {"GetPluginInfo@12", "_GetPluginInfo@12", "IsSupported@8", "GetPicture@28",
                             "_GetPicture@28",   "GetPictureInfo@16", "GetPreview@28"};
  for (const char* name : decorated) {
    Check(GetProcAddress(module, name) == nullptr, "decorated export %s exists", name);
  }
  // Gives back only the reference taken above. The one that LoadPlugin holds keeps the DLL loaded,
  // so the entry points in Plugin stay valid.
  FreeLibrary(module);
}

void CheckPluginInfo(const Plugin& plugin) {
  struct Row {
    int32_t index, length, result;
    const char* stored;
    size_t stored_bytes;
  };
  // The result counts the closing zero: "00IN" gives 5. A short buffer cuts the text but still
  // ends it, so length 10 stores nine characters and a zero, and length 1 only the zero. An
  // unknown index or a length of 0 answers 0 and stores nothing.
  const Row rows[] = {
      {0, 100, 5, "00IN", 5},
      {1, 100, 40, "Dune Harbor Texture File Loader Ver.0.5", 40},
      {2, 100, 6, "*.TEX", 6},
      {3, 100, 20, "Talvor Texture File", 20},
      {1, 10, 10, "Dune Harb", 10},
      {2, 1, 1, "", 1},
      {4, 100, 0, "", 0},
      {-1, 100, 0, "", 0},
      {0, 0, 0, "", 0},
  };
  for (const Row& row : rows) {
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    const int32_t result = plugin.GetPluginInfo(row.index, buffer, row.length);
    Check(result == row.result, "GetPluginInfo(%d, %d) answered %d", row.index, row.length, result);
    // The buffer was filled with '#', so the byte right after the expected ones shows whether the
    // plug-in wrote too far. In the rows with 0 stored bytes that is buffer[0], which must be
    // untouched.
    Check(std::memcmp(buffer, row.stored, row.stored_bytes) == 0 && buffer[row.stored_bytes] == '#',
          "GetPluginInfo(%d, %d) stored the wrong bytes", row.index, row.length);
  }
}

void CheckIsSupported(const Plugin& plugin, const std::string& sample, const std::string& work) {
  // A real host handle: the plug-in must neither move nor close it.
  HANDLE handle = CreateFileA(sample.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(handle != INVALID_HANDLE_VALUE, "cannot open %s", sample.c_str());
  // Any position other than 0 would do: it lets the check below tell a file pointer left alone
  // from one that was moved or rewound.
  SetFilePointer(handle, 7, nullptr, FILE_BEGIN);
  const ULONG_PTR handle_word = reinterpret_cast<ULONG_PTR>(handle);
  // IsSupported's second argument is either a handle or the address of a head buffer, told apart
  // by the bits above the low 16. The calls below only test the handle case if this host's handle
  // really is that small.
  Check((handle_word & ~ULONG_PTR(0xFFFF)) == 0, "this host's handle does not look like a handle");
  Check(plugin.IsSupported(sample.c_str(), handle_word) == 1, "IsSupported with a handle rejected %s", sample.c_str());
  // A move by 0 from the current position changes nothing and answers where the pointer stands.
  Check(SetFilePointer(handle, 0, nullptr, FILE_CURRENT) == 7, "IsSupported moved the host's file position");
  char byte = 0;
  DWORD read = 0;
  Check(ReadFile(handle, &byte, 1, &read, nullptr) && read == 1 && byte == 'T',  // offset 7: "Texture"
        "the host's handle no longer reads (closed?)");
  CloseHandle(handle);

  // A head word with only its low 16 bits set is a handle, whatever its value.
  Check(plugin.IsSupported(sample.c_str(), 0x1234) == 1, "a low head word was not taken as a handle");
  // From here the word is a small number in place of a handle, so the answer has to come from the
  // file's name.
  Check(plugin.IsSupported((work + "\\missing.tex").c_str(), 0x10) == 0, "IsSupported accepted a missing file");
  Check(plugin.IsSupported(work.c_str(), 0x10) == 0, "IsSupported accepted a directory");

  // A head buffer: only its first 19 bytes count; the name is not used.
  Bytes head(2048, 0);
  std::memcpy(head.data(), "Talvor Texture file", 19);
  // The name cannot be opened, so an answer of 1 can only have come from the buffer.
  Check(plugin.IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())) == 1,
        "head buffer with the signature rejected");
  head[14] = 'F';
  Check(plugin.IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())) == 0,
        "head buffer with \"File\" accepted");

  // The plug-in shares read access only, so a file open for writing is not
  // read. (A copy: other tests read the samples at the same time.)
  Bytes bytes;
  ReadFileBytes(sample, bytes);
  const std::string copy = work + "\\open-for-writing.tex";
  WriteFileBytes(copy, bytes);
  // The writer itself shares both reading and writing, so it is not what shuts the plug-in out:
  // the open fails because the plug-in does not agree to share with a writer.
  HANDLE writer = CreateFileA(copy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(writer != INVALID_HANDLE_VALUE, "cannot open %s for writing", copy.c_str());
  Check(plugin.IsSupported(copy.c_str(), 0) == 0, "IsSupported read a file that is open for writing");
  CloseHandle(writer);
  // The same file is accepted once the writer is gone, which ties the refusal above to the open
  // handle and not to the contents.
  Check(plugin.IsSupported(copy.c_str(), 0) == 1, "IsSupported rejected %s once it was closed", copy.c_str());
}

void CheckPictureInfo(const Plugin& plugin, const std::string& sample, const Bytes& texture, const std::string& work) {
  int32_t width = 0, height = 0;
  dhtex::CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height);
  PictureInfo info;
  // The call to the plug-in is an argument of this function, so it has finished by the time the
  // body reads info. The whole record is compared, so a field or padding byte that the plug-in
  // forgot shows up as the 0x7F it was filled with.
  auto expect = [&](int32_t result, int32_t answer, int32_t w, int32_t h, int16_t depth, const char* what) {
    PictureInfo expected;
    std::memset(&expected, 0, sizeof expected);
    expected.width = w;
    expected.height = h;
    expected.colorDepth = depth;
    Check(result == answer, "GetPictureInfo %s answered %d", what, result);
    Check(std::memcmp(&info, &expected, sizeof info) == 0,
          "GetPictureInfo %s: record %d x %d depth %d, or hInfo/padding not 0", what, info.width, info.height,
          info.colorDepth);
  };
  std::memset(&info, 0x7F, sizeof info);
  expect(plugin.GetPictureInfo(sample.c_str(), 0, 0, &info), 0, width, height, 24, "file mode");
  std::memset(&info, 0x7F, sizeof info);
  expect(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1,
                               &info),
         0, width, height, 24, "memory mode");
  std::memset(&info, 0x7F, sizeof info);
  // 86 bytes are enough for the size of the picture, although GetPicture refuses even 95: the two
  // calls have different lower limits.
  expect(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), 86, 1, &info), 0, width, height, 24,
         "memory mode, 86 bytes");

  const std::string empty = work + "\\empty.tex";
  WriteFileBytes(empty, {});
  std::memset(&info, 0x7F, sizeof info);
  // An empty file by name is a success with a size of 0 x 0 and depth 24, unlike the 85-byte
  // memory image below, which is refused.
  expect(plugin.GetPictureInfo(empty.c_str(), 0, 0, &info), 0, 0, 0, 24, "of an empty file");

  PictureInfo untouched;
  std::memset(&untouched, 0x7F, sizeof untouched);
  std::memset(&info, 0x7F, sizeof info);
  Check(plugin.GetPictureInfo((work + "\\missing.tex").c_str(), 0, 0, &info) == 6,
        "GetPictureInfo of a missing file is not ResultReadError");
  // On failure the record must stay as it was, every byte still 0x7F, and not be cleared to 0.
  Check(std::memcmp(&info, &untouched, sizeof info) == 0, "GetPictureInfo of a missing file wrote the record");
  Check(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), 85, 1, &info) == 2,
        "85-byte image not ResultUnknownFormat");
  Check(std::memcmp(&info, &untouched, sizeof info) == 0, "GetPictureInfo of an 85-byte image wrote the record");
}

void CheckPreview(const Plugin& plugin) {
  HLOCAL header = kSentinel, pixels = kSentinel;
  // Previews are not offered: the answer is -1 whatever the source, and both variables must still
  // hold the sentinel.
  Check(plugin.GetPreview("x", 0, 0, &header, &pixels, CountingProgress, 0) == -1, "GetPreview is not -1");
  Check(header == kSentinel && pixels == kSentinel, "GetPreview wrote the host's variables");
}

// Takes the same picture by name, from memory and with unusual arguments, and holds each result
// against the stored picture or, where bytes were added to the texture, against the linked
// decoder. width and height must be those of the expected picture, as the row length is worked out
// from them.
void CheckPicture(const Plugin& plugin, const std::string& sample, const Bytes& texture, const Bytes& expected,
                  int32_t width, int32_t height, const std::string& work) {
  const char* name = sample.c_str();
  const size_t stride = static_cast<size_t>(dhtex::RowStride(width));

  auto check_picture = [&](const Picture& picture, const char* mode) {
    Check(picture.result == 0, "%s %s: GetPicture answered %d", name, mode, picture.result);
    // After a failure there are no blocks, and the checks below would only repeat the same
    // failure.
    if (picture.result != 0) return;
    Check(picture.header == ExpectedInfoHeader(width, height), "%s %s: BITMAPINFOHEADER differs", name, mode);
    Check(picture.header_unlocked && picture.pixels_unlocked, "%s %s: a block is still locked", name, mode);
    Check(picture.pixels.size() == stride * height, "%s %s: pixel block of %u bytes", name, mode,
          unsigned(picture.pixels.size()));
    Check(SamePixels(picture.pixels, expected, width, height), "%s %s: pixels differ from the expected picture", name,
          mode);
    Check(picture.freed, "%s %s: LocalFree failed", name, mode);
  };
  check_picture(TakePicture(plugin, name, 0, 0), "file mode");
  // For a file, the length is of no account, flags of 8 still mean a name, and the callback may be
  // null.
  check_picture(TakePicture(plugin, name, 12345, 8, nullptr), "file mode, flags 8, null callback");
  check_picture(
      TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1),
      "memory mode");
  if (kWide) {
    // Clamped to 2^31 - 1, never truncated; the decoder reads only what the picture needs.
    Bytes spacious = texture;
    // The length given below is a lie of 2^40 bytes, so the buffer has to hold the most that any
    // picture could need: 4 bytes for each pixel of the largest allowed size, on top of the
    // texture.
    spacious.resize(texture.size() + dhtex::MaxPictureSide * dhtex::MaxPictureSide * 4, 0);
    int32_t w, h;
    // The stored picture will not do here. In a texture that was cut short, the zeros just added
    // take the place of the lost data and decode to pixels where the stored picture shows the
    // checkerboard.
    const Bytes spacious_pixels = ExpectedPixels(spacious, w, h);
    // The shift is 0 in a 32-bit build because this block is compiled there too, though never run,
    // and shifting a 32-bit value by 40 is not defined.
    const Picture wide = TakePicture(plugin, reinterpret_cast<const char*>(spacious.data()),
                                     static_cast<LONG_PTR>(1) << (kWide ? 40 : 0), 1);
    Check(wide.result == 0 && SamePixels(wide.pixels, spacious_pixels, w, h),
          "%s: memory mode with a length above 2^31 answered %d or differs", name, wide.result);
  }
  // Hosts that pass the file zero-padded, with the padding in the length: the
  // zeros are data like any other.
  Bytes padded = texture;
  padded.resize(texture.size() + 2048, 0);
  int32_t padded_width, padded_height;
  const Bytes padded_pixels = ExpectedPixels(padded, padded_width, padded_height);
  // Flags of 0x101 still mean a memory image: the higher bit must not change how the source is
  // read.
  const Picture from_padded = TakePicture(plugin, reinterpret_cast<const char*>(padded.data()),
                                          static_cast<LONG_PTR>(padded.size()), 0x101);
  Check(from_padded.result == 0 && SamePixels(from_padded.pixels, padded_pixels, width, height),
        "%s: zero-padded memory image answered %d or differs", name, from_padded.result);
  Check(progress_calls == 0, "the progress callback was called");

  // Nothing is left open: a copy can be deleted right after its picture.
  const std::string copy = work + "\\copy.tex";
  WriteFileBytes(copy, texture);
  check_picture(TakePicture(plugin, copy.c_str(), 0, 0), "copy");
  // Windows refuses to delete a file while someone has it open without sharing deletion, so a
  // success shows that the plug-in closed its handle.
  Check(DeleteFileA(copy.c_str()) != 0, "%s could not be deleted after GetPicture (error %lu)", copy.c_str(),
        GetLastError());
}

// Covers the failures that do not depend on the picture, so it runs once with a single texture. A
// file that cannot be read answers 6, and a memory image that is too short answers 2.
void CheckPictureFailures(const Plugin& plugin, const Bytes& texture, const std::string& work) {
  Picture missing = TakePicture(plugin, (work + "\\missing.tex").c_str(), 0, 0);
  Check(missing.result == 6, "missing file answered %d", missing.result);
  Check(missing.header_handle == kSentinel && missing.pixel_handle == kSentinel,
        "missing file wrote the host's variables");

  // Lengths that only a memory image can have.
  Check(TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), 95, 1).result == 2,
        "95-byte image is not ResultUnknownFormat");
  // Must be taken as a negative number: read as unsigned, it would pass for an enormous image.
  Check(TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), -1, 1).result == 2,
        "negative length is not ResultUnknownFormat");

  // Shared read access only: a file open for writing cannot be read.
  const std::string locked = work + "\\locked.tex";
  WriteFileBytes(locked, texture);
  // Opened for writing but shared with everyone, so that the 6 below comes from the plug-in's own
  // demand that nobody else is writing.
  HANDLE writer = CreateFileA(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(writer != INVALID_HANDLE_VALUE, "cannot open %s for writing", locked.c_str());
  Check(TakePicture(plugin, locked.c_str(), 0, 0).result == 6, "GetPicture read a file that is open for writing");
  CloseHandle(writer);
}

using dhtex::wine_host::ShownTexturePaths;

// A refused test file, by name and as a memory image: ResultUnknownFormat and
// the host's variables untouched; IsSupported as the signature says. A
// picture of no pixels is no refusal here: ResultOk, both blocks, nothing to
// paint.
void CheckRefused(const Plugin& plugin, const dhtex::test_data::Entry& entry, const std::string& path) {
  Bytes texture;
  Check(ReadFileBytes(path, texture), "cannot read %s", path.c_str());
  const char* name = entry.file.c_str();
  // IsSupported looks at the signature alone, so a texture refused for another reason, such as a
  // side over the limit, can answer 1 here and still get 2 from GetPicture.
  const int32_t supported = dhtex::wine_host::HasSignature(texture) ? 1 : 0;
  Check(plugin.IsSupported(path.c_str(), 0) == supported, "%s: IsSupported by name is not %d", name, supported);
  const Picture by_name = TakePicture(plugin, path.c_str(), 0, 0);
  const Picture in_memory = TakePicture(plugin, reinterpret_cast<const char*>(texture.data()),
                                        static_cast<LONG_PTR>(texture.size()), 1);
  for (const Picture* picture : {&by_name, &in_memory}) {
    const char* mode = picture == &by_name ? "file mode" : "memory mode";
    if (entry.reason == dhtex::test_data::Reason::NoPixels) {
      // The product is taken in 64 bits and is 0 when either side is; the other side may be
      // anything. The pixel block must be empty, yet both blocks must exist and be freed like any
      // others.
      Check(picture->result == 0 && int64_t{picture->width} * picture->height == 0 && picture->pixels.empty() &&
                picture->freed,
            "%s %s: a picture of no pixels answered %d, %d x %d", name, mode, picture->result, picture->width,
            picture->height);
    } else {
      Check(picture->result == 2 && picture->header_handle == kSentinel && picture->pixel_handle == kSentinel,
            "%s %s: answered %d, not ResultUnknownFormat with the variables untouched", name, mode, picture->result);
    }
  }
}

// Runs the checks that need no texture first, then goes through the manifest: refused files must
// fail in the right way, shown files go through the three groups of checks for supported pictures.
// The first shown texture is kept for the failure checks at the end.
int RunChecks(const char* plugin_path, const std::string& data, const std::string& work) {
  Plugin plugin;
  Check(LoadPlugin(plugin_path, plugin), "%s does not export the five entry points by their plain names", plugin_path);
  // Stops before any call, because at least one entry point may be null.
  if (failed != 0) return Summary(plugin_path);
  // The answer is ignored, as the folder may well be there from an earlier run; if it cannot be
  // made, the checks that write into it fail.
  CreateDirectoryA(work.c_str(), nullptr);
  CheckExports(plugin_path);
  CheckPluginInfo(plugin);
  CheckPreview(plugin);
  const std::vector<dhtex::test_data::Entry> entries = dhtex::wine_host::ReadTestFiles(data);
  Check(!entries.empty(), "no test files in %s", data.c_str());
  Bytes first_shown;
  for (const auto& entry : entries) {
    const std::string file = dhtex::test_data::TexturePath(data, entry);
    if (!entry.Shown()) {
      CheckRefused(plugin, entry, file);
      continue;
    }
    Bytes texture;
    Check(ReadFileBytes(file, texture), "cannot read %s", file.c_str());
    if (first_shown.empty()) first_shown = texture;
    int32_t width, height;
    // Also sets width and height, which the picture checks below depend on.
    const Bytes expected = ExpectedPicture(data, entry, width, height);
    CheckIsSupported(plugin, file, work);
    CheckPictureInfo(plugin, file, texture, work);
    CheckPicture(plugin, file, texture, expected, width, height, work);
  }
  if (!first_shown.empty()) CheckPictureFailures(plugin, first_shown, work);
  return Summary(plugin_path);
}

// A digest of what a call handed over, to compare calls.
uint64_t Digest(const Picture& picture) {
  // The result goes in first, so a failed call differs from a successful one even when both hold
  // no bytes.
  uint64_t hash = 1469598103934665603ull ^ static_cast<uint32_t>(picture.result);
  auto mix = [&](const Bytes& bytes) {
    // Xor, then multiply, in the manner of FNV-1a: the order of the bytes counts, so two swapped
    // pixels change the digest.
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  };
  mix(picture.header);
  // Spare bytes are whatever the allocation left; only pixels count.
  const size_t stride = static_cast<size_t>(dhtex::RowStride(picture.width));
  // The test for empty pixels guards the row arithmetic: a picture can have a height and still no
  // pixels when its width is 0.
  for (int32_t row = 0; row < picture.height && !picture.pixels.empty(); ++row) {
    mix(Bytes(picture.pixels.begin() + row * stride, picture.pixels.begin() + row * stride + picture.width * 3));
  }
  return hash;
}

uint64_t InfoDigest(const Plugin& plugin, const char* path) {
  PictureInfo info;
  // A fixed fill makes bytes that the plug-in leaves alone the same in each call, so digests of
  // equal answers are equal; the whole record is hashed, padding included.
  std::memset(&info, 0x7F, sizeof info);
  const int32_t result = plugin.GetPictureInfo(path, 0, 0, &info);
  uint64_t hash = static_cast<uint32_t>(result);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i = 0; i < sizeof info; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// The host's own threads, as a viewer's are: Win32 threads.
struct Work {
  // CreateThread passes a single pointer, so the function and the thread's number travel together
  // and RunWork takes them apart again.
  std::function<void(int)> run;
  int thread;
};

DWORD WINAPI RunWork(LPVOID argument) {
  auto* work = static_cast<Work*>(argument);
  work->run(work->thread);
  return 0;
}

// Records on one thread what each file gives by name, from memory and as a record, then has 8
// threads repeat those calls at once and counts the answers that differ. The digests and images
// are only read while the threads run; the two counters are atomic.
int RunThreads(const char* plugin_path, const std::string& data) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  const std::vector<std::string> files = ShownTexturePaths(data);
  std::vector<Bytes> images(files.size());
  std::vector<uint64_t> pictures(files.size()), infos(files.size()), memory_pictures(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ReadFileBytes(files[i], images[i]);
    pictures[i] = Digest(TakePicture(plugin, files[i].c_str(), 0, 0));
    memory_pictures[i] = Digest(TakePicture(plugin, reinterpret_cast<const char*>(images[i].data()),
                                            static_cast<LONG_PTR>(images[i].size()), 1));
    infos[i] = InfoDigest(plugin, files[i].c_str());
  }
  constexpr int kThreads = 8, kCalls = 200;
  std::atomic<int> mismatches{0}, calls{0};
  auto body = [&](int t) {
    for (int i = 0; i < kCalls; ++i) {
      // Even threads share one file; odd ones go through all of them.
      const size_t file = t % 2 == 0 ? 0 : static_cast<size_t>(t + i) % files.size();
      // One call in three is from memory: of i = 0 to 199 that is 67 calls, and the other 133 go
      // by name, so both ways in overlap on different threads.
      const bool memory = i % 3 == 1;
      const Picture picture = memory ? TakePicture(plugin, reinterpret_cast<const char*>(images[file].data()),
                                                   static_cast<LONG_PTR>(images[file].size()), 1)
                                     : TakePicture(plugin, files[file].c_str(), 0, 0);
      if (Digest(picture) != (memory ? memory_pictures[file] : pictures[file])) ++mismatches;
      if (InfoDigest(plugin, files[file].c_str()) != infos[file]) ++mismatches;
      // Each round makes two calls, one for the picture and one for the record, which gives 8 x
      // 200 x 2 = 3200 in all. The check after the wait relies on this to notice a thread that did
      // not run to its end.
      calls += 2;
    }
  };
  // Sized once and not resized afterwards: the threads hold pointers to its elements, which
  // growing the vector would leave dangling.
  std::vector<Work> work(kThreads);
  std::vector<HANDLE> threads;
  for (int t = 0; t < kThreads; ++t) {
    work[static_cast<size_t>(t)] = Work{body, t};
    threads.push_back(CreateThread(nullptr, 0, RunWork, &work[static_cast<size_t>(t)], 0, nullptr));
  }
  // Waits for all threads, because they use the locals of this function by reference and the
  // counters are final only after the last one has ended.
  WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  Check(mismatches == 0, "%d of %d calls from %d threads differed from one thread's", mismatches.load(), calls.load(),
        kThreads);
  Check(calls == kThreads * kCalls * 2, "only %d calls ran", calls.load());
  std::printf("%d calls on %d threads, %d differed\n", calls.load(), kThreads, mismatches.load());
  return Summary(plugin_path);
}

// Used by the soak and odd modes to read this process's memory and open files from Linux. Find has
// to succeed before the figures mean anything, so both call it first.
dhtex::wine_host::OwnLinuxProcess own_process;

int RunSoak(const char* plugin_path, const std::string& data, const std::string& work) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  CreateDirectoryA(work.c_str(), nullptr);
  const std::vector<std::string> files = ShownTexturePaths(data);
  std::vector<Bytes> images(files.size());
  std::vector<uint64_t> digests(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ReadFileBytes(files[i], images[i]);
    // What each sample gives before the long run; the calls on copies of it must give the same.
    digests[i] = Digest(TakePicture(plugin, files[i].c_str(), 0, 0));
  }
  constexpr int kCalls = 10000, kStep = 1000;
  const std::string copy = work + "\\soak.tex";
  long data_settled = 0, rss_settled = 0;
  Check(own_process.Find(work, "wine_host"), "cannot find this process among Linux's");
  const int descriptors_at_start = own_process.OpenFileDescriptors();
  Check(descriptors_at_start > 0 && own_process.StatusKb("VmRSS:") > 0,
        "cannot read the process's memory or open files");
  own_process.CheckMeasuresThisProcess();
  int wrong = 0, undeletable = 0;
  std::printf("calls  heap (VmData) kB  resident (VmRSS) kB  open files\n");
  for (int call = 1; call <= kCalls; ++call) {
    const size_t file = static_cast<size_t>(call) % files.size();
    // Written anew in each round under the same name, which only works if the call before left
    // nothing open.
    WriteFileBytes(copy, images[file]);
    if (Digest(TakePicture(plugin, copy.c_str(), 0, 0)) != digests[file]) ++wrong;
    // Nothing left open: the file can go at once.
    if (!DeleteFileA(copy.c_str())) ++undeletable;
    if (call % kStep == 0) {
      const long data = own_process.StatusKb("VmData:"), rss = own_process.StatusKb("VmRSS:");
      // Growth is measured from call 1000 and not from the start, so that what the plug-in and the
      // system set up once and keep is not taken for a leak.
      if (call == kStep) {
        data_settled = data;
        rss_settled = rss;
      }
      std::printf("%5d  %16ld  %19ld  %10d\n", call, data, rss, own_process.OpenFileDescriptors());
    }
  }
  // Every call hands over two blocks and takes a file buffer; a leak of even
  // the 40-byte header block would add some 400 kB over 9,000 calls.
  const long data_growth = own_process.StatusKb("VmData:") - data_settled;
  const long rss_growth = own_process.StatusKb("VmRSS:") - rss_settled;
  Check(wrong == 0, "%d of %d pictures differed", wrong, kCalls);
  Check(undeletable == 0, "%d files could not be deleted right after their call", undeletable);
  // 256 kB over the remaining 9000 calls is about 29 bytes a call, below the 40 bytes of a single
  // header block, so losing even that one in each call goes over the limit.
  Check(data_growth <= 256, "the heap grew by %ld kB after the first %d calls", data_growth, kStep);
  Check(rss_growth <= 256, "resident memory grew by %ld kB after the first %d calls", rss_growth, kStep);
  // Only more open files than at the start are a failure; fewer are fine.
  Check(own_process.OpenFileDescriptors() <= descriptors_at_start, "open files went from %d to %d",
        descriptors_at_start, own_process.OpenFileDescriptors());
  return Summary(plugin_path);
}

int RunOddFiles(const char* plugin_path, const std::string& data, const std::string& work) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  CreateDirectoryA(work.c_str(), nullptr);
  const std::vector<std::string> files = ShownTexturePaths(data);
  Bytes texture;
  Check(!files.empty() && ReadFileBytes(files[0], texture), "no sample");
  int32_t width, height;

  // 2 GiB and a few bytes, sparse, with a valid texture at its start: the
  // plug-in reads no more than any picture can use.
  const std::string huge = work + "\\huge.tex";
  HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, texture.data(), static_cast<DWORD>(texture.size()), &written, nullptr);
  LARGE_INTEGER end;
  // 2147483748 bytes, just more than a signed 32-bit length can hold, so a size cut to 32 bits
  // would come out negative.
  end.QuadPart = (1ll << 31) + 100;
  Check(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file), "cannot make the 2 GiB file");
  CloseHandle(file);
  Bytes expected_texture = texture;
  // The same start of the file in memory: the texture, then zeros up to the data of a 2000 x 2000
  // picture at 4 bytes a pixel, 16,000,000 bytes. A sample that was cut short therefore gets the
  // same zeros here as in the lengthened file.
  expected_texture.resize(dhtex::RawDataOffset + 2000u * 2000u * 4u, 0);
  const Bytes expected = ExpectedPixels(expected_texture, width, height);
  Check(own_process.Find(work, "wine_host"), "cannot find this process among Linux's");
  // Taken after the expected picture has been made, so that the test's own large buffers are
  // already in the figure and do not count as growth.
  const long before = own_process.StatusKb("VmRSS:");
  const Picture big = TakePicture(plugin, huge.c_str(), 0, 0);
  Check(big.result == 0 && SamePixels(big.pixels, expected, width, height), "2 GiB file answered %d or differs",
        big.result);
  // The call read at most 16 MB and freed it; the test's own copy of the
  // expected picture is all that stays.
  Check(own_process.StatusKb("VmRSS:") < before + 48 * 1024, "resident memory grew by %ld kB",
        own_process.StatusKb("VmRSS:") - before);
  Check(plugin.IsSupported(huge.c_str(), 0) == 1, "IsSupported rejected the 2 GiB file");
  PictureInfo info;
  Check(plugin.GetPictureInfo(huge.c_str(), 0, 0, &info) == 0 && info.width == width,
        "GetPictureInfo of the 2 GiB file");
  // Comes after all three calls on the file, so it shows that none of them kept it open.
  Check(DeleteFileA(huge.c_str()) != 0, "the 2 GiB file is still open");

  // A directory is no file.
  HLOCAL header = kSentinel, pixels = kSentinel;
  Check(plugin.GetPicture(work.c_str(), 0, 0, &header, &pixels, nullptr, 0) == 6 && header == kSentinel,
        "GetPicture of a directory is not ResultReadError");
  Check(plugin.GetPictureInfo(work.c_str(), 0, 0, &info) == 6, "GetPictureInfo of a directory is not ResultReadError");

  // A name with bytes above 127 in the ANSI code page.
  const std::string accented = work + "\\t\xE9xture \xC6\xF8.tex";
  Check(WriteFileBytes(accented, texture), "cannot write a file with a non-ASCII name");
  // Made from the texture as it is, without the zeros added for the huge file; the long path below
  // is compared with it too.
  const Bytes own = ExpectedPixels(texture, width, height);
  const Picture from_accented = TakePicture(plugin, accented.c_str(), 0, 0);
  Check(from_accented.result == 0 && SamePixels(from_accented.pixels, own, width, height), "non-ASCII name answered %d",
        from_accented.result);
  Check(plugin.IsSupported(accented.c_str(), 0) == 1, "IsSupported rejected the non-ASCII name");
  DeleteFileA(accented.c_str());

  // A path of 300 characters: whether Windows opens it or not, the answer is
  // one of the two it can be, and nothing breaks. Directories of 40
  // characters while more than 60 remain, then a file name of at least one
  // character before ".tex", whatever the work directory's length.
  constexpr size_t kLongPath = 300, kShortestTail = sizeof "\\n.tex" - 1;
  // Needed before the subtractions below: they are unsigned, and a longer work directory would
  // make them wrap round to huge numbers.
  if (work.size() + kShortestTail > kLongPath) {
    std::printf("300-character path: skipped, the work directory alone has %zu characters, no room for a file in it\n",
                work.size());
    return Summary(plugin_path);
  }
  std::string deep = work;
  // Each turn adds 41 characters. From a work directory of 50 it goes to 91, 132, 173, 214 and
  // 255, and stops there because only 45 remain.
  while (kLongPath - deep.size() > 1 + 40 + 20) {
    deep += "\\" + std::string(40, 'd');
    CreateDirectoryA(deep.c_str(), nullptr);
  }
  // Fills up to exactly 300: at 255 characters the name gets 300 - 255 - 6 + 1 = 40 letters, and
  // the separator and ".tex" make up the other 5.
  const std::string long_path = deep + "\\" + std::string(kLongPath - deep.size() - kShortestTail + 1, 'n') + ".tex";
  Check(long_path.size() == kLongPath, "the long path is %zu characters", long_path.size());
  const bool written_long = WriteFileBytes(long_path, texture);
  const Picture from_long = TakePicture(plugin, long_path.c_str(), 0, 0);
  if (written_long) {
    // If the file exists, the plug-in may still be unable to open so long a path, so 6 is
    // accepted; an answer of 0 has to come with the right pixels.
    Check(from_long.result == 0 ? SamePixels(from_long.pixels, own, width, height) : from_long.result == 6,
          "300-character path answered %d", from_long.result);
  } else {
    Check(from_long.result == 6 && from_long.header_handle == kSentinel, "unopenable 300-character path answered %d",
          from_long.result);
  }
  std::printf("300-character path: %s, plug-in answered %d\n", written_long ? "created" : "not creatable here",
              from_long.result);
  return Summary(plugin_path);
}

// TeraTerm's loader: it locks both blocks, makes a DIB section from the
// plug-in's header, copies biSizeImage bytes of pixels into it, then unlocks
// and frees the blocks. What the bitmap holds is read back through GDI.
void ShowAsTeraTerm(const Plugin& plugin, const char* name, const char* source, LONG_PTR length, uint32_t flags,
                    const Bytes& expected, int32_t width, int32_t height) {
  // Null and not the sentinel, as this host starts that way. The blocks are freed only after a
  // success, since the function returns before that otherwise.
  HLOCAL info_handle = nullptr, bits_handle = nullptr;
  const int32_t result = plugin.GetPicture(source, length, flags, &info_handle, &bits_handle, nullptr, 0);
  Check(result == 0, "%s: GetPicture answered %d", name, result);
  if (result != 0) return;
  auto* info = static_cast<BITMAPINFO*>(LocalLock(info_handle));
  void* bits = LocalLock(bits_handle);
  Check(info != nullptr && bits != nullptr, "%s: cannot lock the blocks", name);
  HBITMAP bitmap = nullptr;
  if (info != nullptr && bits != nullptr) {
    const DWORD image_bytes = info->bmiHeader.biSizeImage;
    // A size beyond the block would make this host read past it.
    Check(image_bytes <= LocalSize(bits_handle), "%s: biSizeImage %lu exceeds the pixel block's %lu bytes", name,
          static_cast<unsigned long>(image_bytes), static_cast<unsigned long>(LocalSize(bits_handle)));
    void* section = nullptr;
    // Without a file mapping the system allocates the section's memory itself and reports its
    // address, so the bitmap does not depend on the plug-in's blocks.
    bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &section, nullptr, 0);
    Check(bitmap != nullptr && section != nullptr, "%s: CreateDIBSection failed (error %lu)", name, GetLastError());
    // Copies only if the size fits the block; the check above has then already counted the
    // failure.
    if (bitmap != nullptr && image_bytes <= LocalSize(bits_handle)) std::memcpy(section, bits, image_bytes);
  }
  // Both blocks go back before the bitmap is read, so the pixels compared below can only be the
  // ones copied into the section.
  LocalUnlock(info_handle);
  LocalUnlock(bits_handle);
  LocalFree(info_handle);
  LocalFree(bits_handle);
  if (bitmap == nullptr) return;

  BITMAPINFO query;
  std::memset(&query, 0, sizeof query);
  query.bmiHeader.biSize = sizeof query.bmiHeader;
  query.bmiHeader.biWidth = width;
  // The positive height asks for bottom-up rows, the order of the expected picture.
  query.bmiHeader.biHeight = height;
  query.bmiHeader.biPlanes = 1;
  query.bmiHeader.biBitCount = 24;
  query.bmiHeader.biCompression = BI_RGB;
  Bytes shown(static_cast<size_t>(dhtex::RowStride(width)) * static_cast<size_t>(height), 0);
  HDC dc = CreateCompatibleDC(nullptr);
  // Answers the number of rows it copied. The bitmap must not be selected into a device context at
  // this moment, and here it never is.
  const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), shown.data(), &query, DIB_RGB_COLORS);
  DeleteDC(dc);
  DeleteObject(bitmap);
  Check(lines == height, "%s: GetDIBits read %d of %d rows", name, lines, height);
  Check(SamePixels(shown, expected, width, height), "%s: the DIB section shows other pixels than the expected picture",
        name);
}

// Shows each picture twice, by name and from memory, against the same expected picture. Files that
// are refused have none and are passed over.
int RunTeraTerm(const char* plugin_path, const std::string& data) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  const std::vector<dhtex::test_data::Entry> entries = dhtex::wine_host::ReadTestFiles(data);
  Check(!entries.empty(), "no test files in %s", data.c_str());
  for (const auto& entry : entries) {
    if (!entry.Shown()) continue;
    const std::string file = dhtex::test_data::TexturePath(data, entry);
    Bytes texture;
    Check(ReadFileBytes(file, texture), "cannot read %s", file.c_str());
    int32_t width, height;
    const Bytes expected = ExpectedPicture(data, entry, width, height);
    ShowAsTeraTerm(plugin, (file + " (file mode)").c_str(), file.c_str(), 0, 0, expected, width, height);
    ShowAsTeraTerm(plugin, (file + " (memory mode)").c_str(), reinterpret_cast<const char*>(texture.data()),
                   static_cast<LONG_PTR>(texture.size()), 1, expected, width, height);
  }
  return Summary(plugin_path);
}

// NeeView's sequence: the plug-in's strings GetPluginInfo(0..5) until an
// empty one; IsSupported with the file's first 2048 bytes, zero-padded;
// GetPicture in file mode into variables set to 0; LocalSize of both blocks,
// which it copies whole into a BMP file; and LocalUnlock and LocalFree on both
// variables whatever GetPicture answered.
int RunNeeView(const char* plugin_path, const std::string& data, const std::string& work) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  CreateDirectoryA(work.c_str(), nullptr);

  std::vector<std::string> strings;
  for (int32_t index = 0; index <= 5; ++index) {
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    // Index 4 answers 0, which ends the loop after four strings; the limit of 5 is there in case
    // the plug-in does not stop.
    if (plugin.GetPluginInfo(index, buffer, sizeof buffer) == 0 || buffer[0] == '\0') break;
    strings.emplace_back(buffer);
  }
  Check(strings.size() == 4 && strings[0] == "00IN" && strings[2] == "*.TEX",
        "GetPluginInfo gave %u strings, not the version, name, pattern and description", unsigned(strings.size()));

  // One file with the answers it must give: supported is for IsSupported and result for
  // GetPicture. The entry is left blank for refused and missing files, and is looked at only after
  // a result of 0.
  struct Case {
    std::string path;
    int32_t supported, result;
    dhtex::test_data::Entry entry;  // of a shown test file: its expected picture
  };
  // The test files that show, and the refused ones (a picture of no pixels
  // aside: it has no bitmap to save).
  std::vector<Case> cases;
  for (const auto& entry : dhtex::wine_host::ReadTestFiles(data)) {
    const std::string path = dhtex::test_data::TexturePath(data, entry);
    if (entry.Shown()) {
      cases.push_back({path, 1, 0, entry});
    } else if (entry.reason != dhtex::test_data::Reason::NoPixels) {
      Bytes bytes;
      ReadFileBytes(path, bytes);
      cases.push_back({path, dhtex::wine_host::HasSignature(bytes) ? 1 : 0, 2, {}});
    }
  }
  Check(!cases.empty(), "no test files in %s", data.c_str());
  // Nothing can be read from this path, so its head stays all zeros and IsSupported must say 0,
  // while GetPicture answers that it cannot read the file.
  cases.push_back({work + "\\missing.tex", 0, 6, {}});

  for (const Case& c : cases) {
    const char* name = c.path.c_str();
    Bytes texture, head(2048, 0);
    ReadFileBytes(c.path, texture);
    // Copies at most 2048 bytes; a shorter file leaves the rest of the head 0, which is the
    // padding this host sends.
    std::memcpy(head.data(), texture.data(), std::min(texture.size(), head.size()));
    const int32_t supported = plugin.IsSupported(name, reinterpret_cast<ULONG_PTR>(head.data()));
    Check(supported == c.supported, "%s: IsSupported with a 2048-byte head answered %d", name, supported);

    HLOCAL info_handle = nullptr, bits_handle = nullptr;
    const int32_t result = plugin.GetPicture(name, 0, 0, &info_handle, &bits_handle, nullptr, 0);
    Check(result == c.result, "%s: GetPicture answered %d, not %d", name, result, c.result);
    if (result == 0) {
      const void* info = LocalLock(info_handle);
      const void* bits = LocalLock(bits_handle);
      const SIZE_T info_size = LocalSize(info_handle), bits_size = LocalSize(bits_handle);
      int32_t width, height;
      const Bytes expected = ExpectedPicture(data, c.entry, width, height);
      Check(info_size == 40, "%s: header block of %lu bytes", name, static_cast<unsigned long>(info_size));
      // Must be exact, not merely large enough: this host copies the whole block into its file, so
      // extra bytes would end up there.
      Check(bits_size == expected.size(), "%s: pixel block of %lu bytes", name, static_cast<unsigned long>(bits_size));
      if (info != nullptr && bits != nullptr && info_size == 40) {
        const auto* info_bytes = static_cast<const uint8_t*>(info);
        Check(Bytes(info_bytes, info_bytes + 40) == ExpectedInfoHeader(width, height), "%s: BITMAPINFOHEADER differs",
              name);
        // The BMP file made of the two blocks, read back by Windows' own loader.
        Bytes bmp(14 + info_size + bits_size, 0);
        // The pixels start at 14 + 40 = 54, after the file header and the plug-in's own header.
        const uint32_t file_size = static_cast<uint32_t>(bmp.size()), offset = static_cast<uint32_t>(14 + info_size);
        bmp[0] = 'B';
        bmp[1] = 'M';
        std::memcpy(&bmp[2], &file_size, 4);
        std::memcpy(&bmp[10], &offset, 4);
        std::memcpy(&bmp[14], info, info_size);
        std::memcpy(&bmp[offset], bits, bits_size);
        const std::string bmp_path = work + "\\neeview.bmp";
        WriteFileBytes(bmp_path, bmp);
        // With LR_CREATEDIBSECTION the bitmap keeps the file's 24 bits a pixel and is not
        // converted for the screen, so its bytes can be compared directly.
        HANDLE loaded = LoadImageA(nullptr, bmp_path.c_str(), IMAGE_BITMAP, 0, 0,
                                   LR_LOADFROMFILE | LR_CREATEDIBSECTION);
        DIBSECTION section;
        // GetObjectA fills a whole DIBSECTION only for a bitmap of that kind, so the size it
        // answers shows that bmBits may be used.
        const bool read = loaded != nullptr && GetObjectA(loaded, sizeof section, &section) == sizeof section &&
                          section.dsBm.bmBits != nullptr && section.dsBm.bmBitsPixel == 24;
        Check(read, "%s: Windows cannot load the BMP made of the two blocks (error %lu)", name, GetLastError());
        if (read) {
          const auto* loaded_bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
          // The sizes are compared first: only if they match are expected.size() bytes read from
          // the loaded bitmap.
          Check(section.dsBm.bmWidth == width && section.dsBm.bmHeight == height &&
                    SamePixels(Bytes(loaded_bits, loaded_bits + expected.size()), expected, width, height),
                "%s: the BMP made of the two blocks shows other pixels than the expected picture", name);
        }
        if (loaded != nullptr) DeleteObject(loaded);
        DeleteFileA(bmp_path.c_str());
      }
    } else {
      Check(info_handle == nullptr && bits_handle == nullptr, "%s: a failed GetPicture set the host's variables", name);
    }
    // Both variables, whatever the answer.
    LocalUnlock(info_handle);
    // On success this undoes the host's own lock from above; without it the block would still
    // count as locked when it is freed.
    LocalUnlock(bits_handle);
    // After a failed call both variables are null, and LocalFree answers null for a null handle,
    // so this holds in both cases as long as a failure leaves the variables alone.
    Check(LocalFree(info_handle) == nullptr && LocalFree(bits_handle) == nullptr,
          "%s: LocalFree of the variables failed", name);
  }
  return Summary(plugin_path);
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Converted to double before dividing, because whole numbers would turn each time under a second
  // into 0.
  return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

// Seconds that one call of `work` takes.
template <class Work>
double TimedSeconds(Work work) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  work();
  QueryPerformanceCounter(&end);
  return Seconds(start, end);
}

// Takes its own copy, as nth_element reorders the values. With the 31 values used here, index 15
// is the true middle; the list must not be empty.
double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Measures and prints, but judges nothing: once the plug-in has loaded, the answer is 0 however
// slow it is. Each texture's GetPicture is set against the least work that could hand over a block
// of the same size.
int RunTiming(const char* plugin_path, const std::string& dir) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  std::printf("%-28s %10s %10s %7s\n", "texture", "GetPicture", "floor", "ratio");
  for (const std::string& file : dhtex::wine_host::ListSamples(dir)) {
    Bytes texture;
    ReadFileBytes(file, texture);
    int32_t width = 0, height = 0;
    if (dhtex::CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height) !=
        dhtex::TextureCheck::Accepted)
      continue;
    const SIZE_T size = static_cast<SIZE_T>(dhtex::RowStride(width)) * static_cast<SIZE_T>(height);
    // Written here, before any timing, so that the page faults of the source are not counted in
    // the first copy.
    Bytes source(size, 0x42);
    auto picture = [&] {
      HLOCAL header = nullptr, pixels = nullptr;
      plugin.GetPicture(reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1,
                        &header, &pixels, nullptr, 0);
      LocalFree(header);
      LocalFree(pixels);
    };
    // A fresh block of the same size, filled once: its page faults are the
    // plug-in's too.
    auto floor = [&] {
      HLOCAL block = LocalAlloc(LMEM_MOVEABLE, size);
      void* bytes = LocalLock(block);
      std::memcpy(bytes, source.data(), size);
      LocalUnlock(block);
      LocalFree(block);
    };
    // Timed in turns, call after call, so that a shared machine's slow
    // spells meet both alike; which goes first alternates, and the first
    // pair warms up.
    std::vector<double> picture_seconds, floor_seconds, ratios;
    // 32 rounds with the first one dropped leave 31 pairs: 16 with the floor first and 15 with the
    // picture first.
    for (int i = 0; i < 32; ++i) {
      double picture_time = 0, floor_time = 0;
      if (i % 2 == 0) {
        picture_time = TimedSeconds(picture);
        floor_time = TimedSeconds(floor);
      } else {
        floor_time = TimedSeconds(floor);
        picture_time = TimedSeconds(picture);
      }
      if (i == 0) continue;
      picture_seconds.push_back(picture_time);
      floor_seconds.push_back(floor_time);
      // The ratio is taken within each pair, whose two halves ran under much the same load. The
      // printed ratio is the median of these and can differ from the quotient of the two printed
      // times.
      ratios.push_back(picture_time / floor_time);
    }
    const char* name = std::strrchr(file.c_str(), '\\');
    std::printf("%-28s %8.2fms %8.2fms %6.2fx\n", name ? name + 1 : file.c_str(), Median(picture_seconds) * 1e3,
                Median(floor_seconds) * 1e3, Median(ratios));
  }
  return 0;
}

// Answers 2 when the plug-in cannot be loaded, 1 when it refuses the input or the output cannot be
// written, and 0 when the BMP is complete.
int Convert(const char* plugin_path, const char* input, const char* output) {
  Plugin plugin;
  if (!LoadPlugin(plugin_path, plugin)) return 2;
  Picture picture = TakePicture(plugin, input, 0, 0);
  if (picture.result != 0) {
    std::fprintf(stderr, "%s: GetPicture answered %d\n", input, picture.result);
    return 1;
  }
  // The file header, the plug-in's own BITMAPINFOHEADER, its rows with the
  // spare bytes set to 0.
  const size_t stride = static_cast<size_t>(dhtex::RowStride(picture.width));
  const size_t rows = static_cast<size_t>(picture.height);
  Bytes bmp(14 + 40 + stride * rows, 0);
  const uint32_t size = static_cast<uint32_t>(bmp.size());
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(&bmp[2], &size, 4);
  // 14 + 40, the offset of the pixels. It fits in one byte, and the other three bytes of the field
  // are already 0.
  bmp[10] = 54;
  std::memcpy(&bmp[14], picture.header.data(), 40);
  for (size_t row = 0; row < rows && !picture.pixels.empty(); ++row) {
    // Copies only the pixels of each row, so the spare bytes stay 0 and the same picture always
    // gives the same file.
    std::memcpy(&bmp[54 + row * stride], picture.pixels.data() + row * stride, static_cast<size_t>(picture.width) * 3);
  }
  if (!WriteFileBytes(output, bmp)) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The only mode with two arguments. It does not load the DLL named in the first one, since the
  // answer comes from the code linked into the host.
  if (argc == 3 && std::strcmp(argv[2], "level") == 0) {
    std::printf("%s (this processor has up to %s)\n", dhtex::simd::InstructionsName(dhtex::simd::ChosenInstructions()),
                dhtex::simd::InstructionsName(dhtex::simd::ProcessorInstructions()));
    return 0;
  }
  // The other modes all need exactly four arguments, even threads, time and teraterm, which do not
  // use the last one. Anything else falls through to the usage text and the answer 2.
  if (argc == 5 && std::strcmp(argv[2], "check") == 0) return RunChecks(argv[1], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[2], "convert") == 0) return Convert(argv[1], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[2], "threads") == 0) return RunThreads(argv[1], argv[3]);
  if (argc == 5 && std::strcmp(argv[2], "soak") == 0) return RunSoak(argv[1], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[2], "odd") == 0) return RunOddFiles(argv[1], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[2], "time") == 0) return RunTiming(argv[1], argv[3]);
  if (argc == 5 && std::strcmp(argv[2], "teraterm") == 0) return RunTeraTerm(argv[1], argv[3]);
  if (argc == 5 && std::strcmp(argv[2], "neeview") == 0) return RunNeeView(argv[1], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: %s PLUGIN check|threads|soak|odd|teraterm|neeview DATA_DIR WORK_DIR | PLUGIN convert INPUT "
               "OUTPUT.bmp | PLUGIN level\n",
               argv[0]);
  return 2;
}
