// A host of the plug-in, as an image viewer is one: it loads the DLL by name,
// finds the five entry points by name and calls them.
//
//   wine_host PLUGIN check SAMPLES_DIR WORK_DIR   runs every check, ends with "N passed, N failed"
//   wine_host PLUGIN convert INPUT OUTPUT.bmp     decodes INPUT through the plug-in into a BMP
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"

// Runs an image plug-in DLL from outside, either to test its answers against the decoder called
// directly through dhtex, or to save one decoded picture as a BMP. LoadPlugin fills a table of
// function pointers that the check functions and TakePicture receive by reference. TakePicture
// copies the returned blocks into vectors and frees them, so later comparisons work on plain
// memory; ExpectedPixels produces the reference picture from the same texture bytes. Results go
// into the globals passed and failed, which RunChecks turns into the exit status. These counters
// and progress_calls are plain ints, so the checks must stay on one thread.
extern "C" void DhtexDiagnostic(const char*) {}

namespace {

using Bytes = std::vector<uint8_t>;
// Chooses the expected record size, the width of the callback data, and whether lengths above 2^31
// are tested.
constexpr bool kWide = sizeof(void*) == 8;

// The interface as the host sees it.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left, top, width, height;
  uint16_t x_density, y_density;
  int16_t colorDepth;
#ifdef _WIN64
  // The fields before this take 16 + 4 + 2 = 22 bytes. Two more put hInfo at offset 24 in a 64-bit
  // build; in a 32-bit build it follows directly at 22. The checks expect these bytes to be 0.
  uint8_t padding[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == (kWide ? 32 : 26));

typedef int(WINAPI* ProgressCallback)(int, int, LONG_PTR);
// WINAPI is part of the contract: in a 32-bit build the called function removes the arguments from
// the stack, so both the convention and the argument list must match the DLL. No compiler checks
// this across GetProcAddress.
typedef int32_t(WINAPI* GetPluginInfoFn)(int32_t, char*, int32_t);
typedef int32_t(WINAPI* IsSupportedFn)(const char*, ULONG_PTR);
typedef int32_t(WINAPI* GetPictureInfoFn)(const char*, LONG_PTR, uint32_t, PictureInfo*);
// Seven arguments of 4 bytes each in a 32-bit build make 28, the number in the decorated names
// that CheckExports looks for.
typedef int32_t(WINAPI* GetPictureFn)(const char*, LONG_PTR, uint32_t, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR);

// The function pointers are usable only while the module stays loaded. The struct has no
// destructor, so copying or dropping it does not unload the DLL.
struct Plugin {
  HMODULE module = nullptr;
  GetPluginInfoFn GetPluginInfo = nullptr;
  IsSupportedFn IsSupported = nullptr;
  GetPictureInfoFn GetPictureInfo = nullptr;
  GetPictureFn GetPicture = nullptr;
  GetPictureFn GetPreview = nullptr;
};

int passed = 0, failed = 0;

// Counts one result and prints the message only on failure; a failure does not stop the run. The
// arguments go through printf-style varargs, so strings must be passed as c_str() and sizes cast
// to match the format.
void Check(bool ok, const char* format, ...) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::va_list args;
  va_start(args, format);
  std::printf("FAIL: ");
  std::vprintf(format, args);
  std::printf("\n");
  va_end(args);
}

// Returns false when the DLL does not load or lacks an entry point. In the second case the table
// is left partly filled, so the caller must not go on to use it.
bool LoadPlugin(const char* path, Plugin& plugin) {
  plugin.module = LoadLibraryA(path);
  if (plugin.module == nullptr) {
    std::printf("cannot load %s (error %lu)\n", path, GetLastError());
    return false;
  }
  // GetProcAddress returns an untyped function pointer, so the typedef named in the cast is all
  // that fixes the signature; a wrong one would compile.
  plugin.GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPluginInfo")));
  plugin.IsSupported = reinterpret_cast<IsSupportedFn>(reinterpret_cast<void*>(GetProcAddress(plugin.module, "IsSupported")));
  plugin.GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPictureInfo")));
  plugin.GetPicture = reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPicture")));
  plugin.GetPreview = reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(plugin.module, "GetPreview")));
  return plugin.GetPluginInfo && plugin.IsSupported && plugin.GetPictureInfo && plugin.GetPicture && plugin.GetPreview;
}

// Returns false, with bytes unchanged, when the file cannot be opened. An empty file gives true
// and an empty vector.
bool ReadFileBytes(const std::string& path, Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return true;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. Its result counts too,
  // because buffered data may reach the disk only at that point.
  return std::fclose(file) == 0 && ok;
}

// Assembles the value byte by byte, so p needs no alignment. The top byte is widened to unsigned
// first, as shifting a value of 0x80 or more by 24 would not fit an int. Bytes 28 00 00 00 give
// 40.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Not reset between pictures, so the test for 0 in CheckPicture covers every call made up to that
// point.
int progress_calls = 0;
int WINAPI CountingProgress(int, int, LONG_PTR) {
  ++progress_calls;
  return 0;
}

// A picture as the plug-in handed it over; the blocks are freed as a host does.
struct Picture {
  int32_t result = -99;
  int32_t width = 0, height = 0;
  Bytes header, pixels;
  bool header_unlocked = false, pixels_unlocked = false, freed = false;
  // Kept so that a caller can compare them with kSentinel after a failure. After a success the
  // blocks are already freed, and these values must not be used as handles.
  HLOCAL header_handle = nullptr, pixel_handle = nullptr;
};

// Put into the output variables before a call. If it is still there afterwards, the plug-in did
// not store a handle, not even a null one.
HLOCAL const kSentinel = reinterpret_cast<HLOCAL>(static_cast<uintptr_t>(0x5EED));

// Calls GetPicture and, when it answers 0, takes ownership of both blocks: records their lock
// state, copies them and frees them. The default callback data needs more than 32 bits in a 64-bit
// build.
Picture TakePicture(const Plugin& plugin, const char* source, LONG_PTR length, uint32_t flags,
                    ProgressCallback progress = CountingProgress,
                    LONG_PTR callback_data = static_cast<LONG_PTR>(kWide ? 0x123456789ABCDEFll : 0x12345678)) {
  Picture picture;
  HLOCAL header = kSentinel, pixels = kSentinel;
  picture.result = plugin.GetPicture(source, length, flags, &header, &pixels, progress, callback_data);
  picture.header_handle = header;
  picture.pixel_handle = pixels;
  // On failure the variables may still hold the sentinel, which is no real handle and must not
  // reach the Local functions below.
  if (picture.result != 0) return picture;
  // The lock count has to be read before LocalLock, which would raise it for a movable block and
  // hide what the plug-in left.
  picture.header_unlocked = (LocalFlags(header) & LMEM_LOCKCOUNT) == 0;
  picture.pixels_unlocked = (LocalFlags(pixels) & LMEM_LOCKCOUNT) == 0;
  const auto* h = static_cast<const uint8_t*>(LocalLock(header));
  if (h != nullptr) {
    picture.header.assign(h, h + 40);
    LocalUnlock(header);
  }
  picture.width = h ? static_cast<int32_t>(Le32(h + 4)) : 0;
  picture.height = h ? static_cast<int32_t>(Le32(h + 8)) : 0;
  const SIZE_T size = LocalSize(pixels);
  // A picture of width 0 comes with a pixel block of size 0; pixels then stays empty and the block
  // is still freed below.
  if (size != 0) {
    const auto* p = static_cast<const uint8_t*>(LocalLock(pixels));
    if (p != nullptr) {
      picture.pixels.assign(p, p + size);
      LocalUnlock(pixels);
    }
  }
  // LocalFree answers null on success and returns the handle itself on failure.
  picture.freed = LocalFree(header) == nullptr && LocalFree(pixels) == nullptr;
  return picture;
}

// Pixel rows equal, spare bytes aside.
bool SamePixels(const Bytes& a, const Bytes& b, int32_t width, int32_t height) {
  const size_t stride = static_cast<size_t>(dhtex::RowStride(width));
  // Larger buffers are accepted, and the size test keeps the row comparisons in bounds. A height
  // of 0 needs no bytes and compares equal.
  if (a.size() < stride * height || b.size() < stride * height) return false;
  for (int32_t row = 0; row < height; ++row) {
    // Compares width * 3 bytes of each row. For a width of 5 that is 15 bytes; a 24-bit DIB row is
    // padded to 16, and the last byte is ignored.
    if (std::memcmp(a.data() + row * stride, b.data() + row * stride, static_cast<size_t>(width) * 3) != 0) return false;
  }
  return true;
}

// Decodes the texture without the plug-in and sets width and height from it. The result is empty
// when CheckTexture rejects the data.
Bytes ExpectedPixels(const Bytes& texture, int32_t& width, int32_t& height) {
  width = height = 0;
  if (!dhtex::CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height)) return {};
  // Starts as zeros, so bytes the decoder does not write have a known value.
  Bytes canvas(static_cast<size_t>(dhtex::RowStride(width)) * height, 0);
  dhtex::DecodePicture(texture.data(), static_cast<int32_t>(texture.size()), dhtex::PixelCanvas{canvas.data(), width, height});
  return canvas;
}

// In 32-bit builds, stdcall names can be exported with a suffix giving the argument bytes, such as
// @12 for three arguments. A host that looks up plain names would not find those.
void CheckExports(const char* path) {
  HMODULE module = LoadLibraryA(path);
  const char* decorated[] = {"GetPluginInfo@12", "_GetPluginInfo@12", "IsSupported@8", "GetPicture@28",
                             "_GetPicture@28", "GetPictureInfo@16", "GetPreview@28"};
  for (const char* name : decorated) {
    Check(GetProcAddress(module, name) == nullptr, "decorated export %s exists", name);
  }
  // Drops only the reference taken above; the module loaded by LoadPlugin stays in memory and its
  // pointers stay valid.
  FreeLibrary(module);
}

void CheckPluginInfo(const Plugin& plugin) {
  struct Row {
    // The result counts the bytes stored, terminating zero included: "*.TEX" is 5 characters, so
    // 6. With a length of 10 the long name is cut to 9 characters plus the zero; with a length of
    // 1 only the zero fits.
    int32_t index, length, result;
    const char* stored;
    size_t stored_bytes;
  };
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
    // The filler makes a write past the expected end visible, since the byte after the stored ones
    // must still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    const int32_t result = plugin.GetPluginInfo(row.index, buffer, row.length);
    Check(result == row.result, "GetPluginInfo(%d, %d) answered %d", row.index, row.length, result);
    // For rows with stored_bytes 0 the memcmp compares nothing, and the second test shows that
    // buffer[0] was not touched.
    Check(std::memcmp(buffer, row.stored, row.stored_bytes) == 0 && buffer[row.stored_bytes] == '#',
          "GetPluginInfo(%d, %d) stored the wrong bytes", row.index, row.length);
  }
}

void CheckIsSupported(const Plugin& plugin, const std::string& sample, const std::string& work) {
  // A real host handle: the plug-in must neither move nor close it.
  HANDLE handle = CreateFileA(sample.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(handle != INVALID_HANDLE_VALUE, "cannot open %s", sample.c_str());
  // An offset other than 0 reveals both a rewind and a read through this handle.
  SetFilePointer(handle, 7, nullptr, FILE_BEGIN);
  const ULONG_PTR handle_word = reinterpret_cast<ULONG_PTR>(handle);
  // IsSupported tells a handle from a buffer address by the bits above the low 16. A larger handle
  // value would be taken for a pointer, and the next checks would test something else.
  Check((handle_word & ~ULONG_PTR(0xFFFF)) == 0, "this host's handle does not look like a handle");
  Check(plugin.IsSupported(sample.c_str(), handle_word) == 1, "IsSupported with a handle rejected %s", sample.c_str());
  Check(SetFilePointer(handle, 0, nullptr, FILE_CURRENT) == 7, "IsSupported moved the host's file position");
  char byte = 0;
  DWORD read = 0;
  Check(ReadFile(handle, &byte, 1, &read, nullptr) && read == 1 && byte == 'T',  // offset 7: "Texture"
        "the host's handle no longer reads (closed?)");
  CloseHandle(handle);

  // A head word with only its low 16 bits set is a handle, whatever its value.
  Check(plugin.IsSupported(sample.c_str(), 0x1234) == 1, "a low head word was not taken as a handle");
  Check(plugin.IsSupported((work + "\\missing.tex").c_str(), 0x10) == 0, "IsSupported accepted a missing file");
  Check(plugin.IsSupported(work.c_str(), 0x10) == 0, "IsSupported accepted a directory");

  // A head buffer: only its first 19 bytes count; the name is not used.
  Bytes head(2048, 0);
  std::memcpy(head.data(), "Talvor Texture file", 19);
  Check(plugin.IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())) == 1, "head buffer with the signature rejected");
  head[14] = 'F';
  Check(plugin.IsSupported("no such file", reinterpret_cast<ULONG_PTR>(head.data())) == 0, "head buffer with \"File\" accepted");

  // The plug-in shares read access only, so a file open for writing is not read.
  HANDLE writer = CreateFileA(sample.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A sample that cannot be opened for writing, such as a read-only file, skips this check without
  // counting a failure.
  if (writer != INVALID_HANDLE_VALUE) {
    Check(plugin.IsSupported(sample.c_str(), 0) == 0, "IsSupported read a file that is open for writing");
    CloseHandle(writer);
  }
}

void CheckPictureInfo(const Plugin& plugin, const std::string& sample, const Bytes& texture, const std::string& work) {
  int32_t width = 0, height = 0;
  dhtex::CheckTexture(texture.data(), static_cast<int32_t>(texture.size()), &width, &height);
  PictureInfo info;
  // Compares the captured info with a complete expected record. The GetPictureInfo call is written
  // as the first argument, so it has filled info before this body runs.
  auto expect = [&](int32_t result, int32_t answer, int32_t w, int32_t h, int16_t depth, const char* what) {
    PictureInfo expected;
    // Clears the whole record, so the memcmp below also requires 0 in left, top, the densities,
    // the padding and hInfo.
    std::memset(&expected, 0, sizeof expected);
    expected.width = w;
    expected.height = h;
    expected.colorDepth = depth;
    Check(result == answer, "GetPictureInfo %s answered %d", what, result);
    Check(std::memcmp(&info, &expected, sizeof info) == 0, "GetPictureInfo %s: record %d x %d depth %d, or hInfo/padding not 0",
          what, info.width, info.height, info.colorDepth);
  };
  // Every byte starts out non-zero, so a field the plug-in leaves unwritten shows up. The fill is
  // repeated before each call because the previous one has overwritten it.
  std::memset(&info, 0x7F, sizeof info);
  expect(plugin.GetPictureInfo(sample.c_str(), 0, 0, &info), 0, width, height, 24, "file mode");
  std::memset(&info, 0x7F, sizeof info);
  expect(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1, &info), 0, width, height, 24, "memory mode");
  std::memset(&info, 0x7F, sizeof info);
  // 86 bytes are enough for the size of the picture, and 85 are refused below. GetPicture needs
  // more: CheckPictureFailures expects it to refuse 95.
  expect(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), 86, 1, &info), 0, width, height, 24, "memory mode, 86 bytes");

  const std::string empty = work + "\\empty.tex";
  WriteFileBytes(empty, {});
  std::memset(&info, 0x7F, sizeof info);
  // An empty file counts as success here, with size 0 x 0 and depth 24, whereas GetPicture must
  // answer 2 for the same file.
  expect(plugin.GetPictureInfo(empty.c_str(), 0, 0, &info), 0, 0, 0, 24, "of an empty file");

  PictureInfo untouched;
  std::memset(&untouched, 0x7F, sizeof untouched);
  std::memset(&info, 0x7F, sizeof info);
  Check(plugin.GetPictureInfo((work + "\\missing.tex").c_str(), 0, 0, &info) == 6, "GetPictureInfo of a missing file is not ResultReadError");
  Check(std::memcmp(&info, &untouched, sizeof info) == 0, "GetPictureInfo of a missing file wrote the record");
  Check(plugin.GetPictureInfo(reinterpret_cast<const char*>(texture.data()), 85, 1, &info) == 2, "85-byte image not ResultUnknownFormat");
  Check(std::memcmp(&info, &untouched, sizeof info) == 0, "GetPictureInfo of an 85-byte image wrote the record");
}

// The answer must be -1 whatever the source, so "x" need not name a file, and both output
// variables must keep the sentinel.
void CheckPreview(const Plugin& plugin) {
  HLOCAL header = kSentinel, pixels = kSentinel;
  Check(plugin.GetPreview("x", 0, 0, &header, &pixels, CountingProgress, 0) == -1, "GetPreview is not -1");
  Check(header == kSentinel && pixels == kSentinel, "GetPreview wrote the host's variables");
}

void CheckPicture(const Plugin& plugin, const std::string& sample, const Bytes& texture, const std::string& work) {
  int32_t width, height;
  const Bytes expected = ExpectedPixels(texture, width, height);
  const char* name = sample.c_str();
  const size_t stride = static_cast<size_t>(dhtex::RowStride(width));

  auto check_picture = [&](const Picture& picture, const char* mode) {
    Check(picture.result == 0, "%s %s: GetPicture answered %d", name, mode, picture.result);
    if (picture.result != 0) return;
    // Builds the expected 40-byte BITMAPINFOHEADER: its own size at 0, width at 4, height at 8,
    // one plane at 12 and 24 bits per pixel at 14. The remaining fields must be 0, and a positive
    // height means the rows run bottom-up.
    Bytes header(40, 0);
    header[0] = 40;
    std::memcpy(&header[4], &width, 4);
    std::memcpy(&header[8], &height, 4);
    header[12] = 1;
    header[14] = 24;
    Check(picture.header == header, "%s %s: BITMAPINFOHEADER differs", name, mode);
    Check(picture.header_unlocked && picture.pixels_unlocked, "%s %s: a block is still locked", name, mode);
    // The block must have exactly this size; SamePixels alone would accept a larger one.
    Check(picture.pixels.size() == stride * height, "%s %s: pixel block of %u bytes", name, mode, unsigned(picture.pixels.size()));
    Check(SamePixels(picture.pixels, expected, width, height), "%s %s: pixels differ from the decoder's", name, mode);
    Check(picture.freed, "%s %s: LocalFree failed", name, mode);
  };
  check_picture(TakePicture(plugin, name, 0, 0), "file mode");
  // In file mode neither the length nor flag 8 may change the picture, and a null callback must be
  // accepted.
  check_picture(TakePicture(plugin, name, 12345, 8, nullptr), "file mode, flags 8, null callback");
  check_picture(TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), static_cast<LONG_PTR>(texture.size()), 1), "memory mode");
  if (kWide) {
    // Clamped to 2^31 - 1, never truncated; the decoder reads only what the picture needs.
    Bytes spacious = texture;
    // The length claimed below says nothing about where the buffer really ends, so the texture is
    // followed by zeros for the largest picture at 4 bytes per pixel.
    spacious.resize(texture.size() + dhtex::MaxPictureSide * dhtex::MaxPictureSide * 4, 0);
    int32_t w, h;
    const Bytes spacious_pixels = ExpectedPixels(spacious, w, h);
    // The plain if above still compiles this line in a 32-bit build, where LONG_PTR cannot be
    // shifted by 40; the inner condition turns that into a shift by 0.
    const Picture wide = TakePicture(plugin, reinterpret_cast<const char*>(spacious.data()), static_cast<LONG_PTR>(1) << (kWide ? 40 : 0), 1);
    Check(wide.result == 0 && SamePixels(wide.pixels, spacious_pixels, w, h), "%s: memory mode with a length above 2^31 answered %d or differs", name, wide.result);
  }
  // Hosts that pass the file zero-padded, with the padding in the length: the
  // zeros are data like any other.
  Bytes padded = texture;
  padded.resize(texture.size() + 2048, 0);
  int32_t padded_width, padded_height;
  const Bytes padded_pixels = ExpectedPixels(padded, padded_width, padded_height);
  // 0x101 has the same lowest bit as 1 and must select memory mode too, despite the extra bit.
  const Picture from_padded = TakePicture(plugin, reinterpret_cast<const char*>(padded.data()), static_cast<LONG_PTR>(padded.size()), 0x101);
  Check(from_padded.result == 0 && SamePixels(from_padded.pixels, padded_pixels, width, height), "%s: zero-padded memory image answered %d or differs", name, from_padded.result);
  Check(progress_calls == 0, "the progress callback was called");

  // Nothing is left open: a copy can be deleted right after its picture.
  const std::string copy = work + "\\copy.tex";
  WriteFileBytes(copy, texture);
  check_picture(TakePicture(plugin, copy.c_str(), 0, 0), "copy");
  Check(DeleteFileA(copy.c_str()) != 0, "%s could not be deleted after GetPicture (error %lu)", copy.c_str(), GetLastError());
}

void CheckPictureFailures(const Plugin& plugin, const Bytes& texture, const std::string& work) {
  Picture missing = TakePicture(plugin, (work + "\\missing.tex").c_str(), 0, 0);
  Check(missing.result == 6, "missing file answered %d", missing.result);
  Check(missing.header_handle == kSentinel && missing.pixel_handle == kSentinel, "missing file wrote the host's variables");

  const std::string empty = work + "\\empty.tex";
  WriteFileBytes(empty, {});
  Check(TakePicture(plugin, empty.c_str(), 0, 0).result == 2, "empty file is not ResultUnknownFormat");
  Check(TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), 95, 1).result == 2, "95-byte image is not ResultUnknownFormat");
  Check(TakePicture(plugin, reinterpret_cast<const char*>(texture.data()), -1, 1).result == 2, "negative length is not ResultUnknownFormat");

  Bytes oversized = texture;
  // 100 bytes pass the length limit tested above, so a refusal comes from the picture's size and
  // not from missing data.
  oversized.resize(100);
  oversized[64] = 0;  // raw kind, width |v(80) - v(76)|
  // Little-endian D1 07 is 0x07D1 = 7 * 256 + 209 = 2001. With bytes 76 and 77 at 0 the width
  // becomes |2001 - 0| = 2001.
  oversized[80] = 0xD1;
  oversized[81] = 0x07;  // 2001
  oversized[76] = oversized[77] = 0;
  const std::string big = work + "\\big.tex";
  WriteFileBytes(big, oversized);
  Picture rejected = TakePicture(plugin, big.c_str(), 0, 0);
  Check(rejected.result == 2 && rejected.header_handle == kSentinel, "oversized texture answered %d", rejected.result);

  // A picture of width 0: ResultOk, both handles, nothing to paint.
  Bytes empty_picture = texture;
  empty_picture.resize(200);
  // Clears bytes 74 to 85, so the 9 stored below is the one non-zero value among them. With kind
  // 0x80 the value at 80 gives the height, where the raw kind above took the width from it.
  std::memset(&empty_picture[74], 0, 12);
  empty_picture[64] = 0x80;
  empty_picture[80] = 9;  // height 9, width 0
  Picture zero = TakePicture(plugin, reinterpret_cast<const char*>(empty_picture.data()), 200, 1);
  Check(zero.result == 0 && zero.width == 0 && zero.height == 9 && zero.pixels.empty() && zero.freed,
        "a 0 x 9 picture answered %d, %d x %d", zero.result, zero.width, zero.height);

  // Shared read access only: a file open for writing cannot be read.
  const std::string locked = work + "\\locked.tex";
  WriteFileBytes(locked, texture);
  // The sharing flags given here would let a reader in. The conflict comes from the other side: an
  // open that shares only reading fails while a handle with write access exists.
  HANDLE writer = CreateFileA(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(writer != INVALID_HANDLE_VALUE, "cannot open %s for writing", locked.c_str());
  Check(TakePicture(plugin, locked.c_str(), 0, 0).result == 6, "GetPicture read a file that is open for writing");
  CloseHandle(writer);
}

// Returns full paths in whatever order the file system lists them; an unreadable folder or one
// without a match gives an empty list.
std::vector<std::string> ListSamples(const std::string& dir) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*.tex").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    files.push_back(dir + "\\" + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return files;
}

int RunChecks(const char* plugin_path, const std::string& samples, const std::string& work) {
  Plugin plugin;
  Check(LoadPlugin(plugin_path, plugin), "%s does not export the five entry points by their plain names", plugin_path);
  // Stops here because the table may hold null pointers, which the checks below would call.
  if (failed != 0) {
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  // The result is ignored, since the directory may be left from an earlier run.
  CreateDirectoryA(work.c_str(), nullptr);
  CheckExports(plugin_path);
  CheckPluginInfo(plugin);
  CheckPreview(plugin);
  const std::vector<std::string> files = ListSamples(samples);
  Check(files.size() >= 5, "only %u samples in %s", unsigned(files.size()), samples.c_str());
  for (const std::string& file : files) {
    Bytes texture;
    Check(ReadFileBytes(file, texture), "cannot read %s", file.c_str());
    CheckIsSupported(plugin, file, work);
    CheckPictureInfo(plugin, file, texture, work);
    CheckPicture(plugin, file, texture, work);
  }
  // The failure cases alter copies of one texture, so a single sample is enough for them.
  if (!files.empty()) {
    Bytes texture;
    ReadFileBytes(files[0], texture);
    CheckPictureFailures(plugin, texture, work);
  }
  std::printf("%s: %d passed, %d failed\n", plugin_path, passed, failed);
  return failed == 0 ? 0 : 1;
}

// Returns 2 when the plug-in cannot be used, 1 when decoding or writing fails and 0 on success. It
// does not touch the check counters.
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
  Bytes bmp(14, 0);
  // 14 bytes of file header, 40 of info header, then the padded rows. A 5 x 2 picture has a stride
  // of 16, so 54 + 32 = 86.
  const uint32_t size = static_cast<uint32_t>(14 + 40 + stride * picture.height);
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(&bmp[2], &size, 4);
  // Offset of the pixel data from the start of the file: 14 + 40.
  bmp[10] = 54;
  bmp.insert(bmp.end(), picture.header.begin(), picture.header.end());
  for (int32_t row = 0; row < picture.height; ++row) {
    const uint8_t* begin = picture.pixels.data() + row * stride;
    bmp.insert(bmp.end(), begin, begin + picture.width * 3);
    // Fills the row up to the stride with zeros in place of the plug-in's own spare bytes; for a
    // width of 5 that is 16 - 15 = 1 byte.
    bmp.resize(bmp.size() + stride - picture.width * 3, 0);
  }
  if (!WriteFileBytes(output, bmp)) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

// Both modes take exactly four arguments; anything else prints the usage and returns 2, the same
// status Convert gives for a plug-in it cannot load.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[2], "check") == 0) return RunChecks(argv[1], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[2], "convert") == 0) return Convert(argv[1], argv[3], argv[4]);
  std::fprintf(stderr, "usage: %s PLUGIN check SAMPLES_DIR WORK_DIR | PLUGIN convert INPUT OUTPUT.bmp\n", argv[0]);
  return 2;
}
