// SPDX-License-Identifier: MIT
// Decoding speed against the floors that matter, measured in one run:
// F_copy, a plain copy of the texture's pixel bytes into the output's bytes
// (no decoder can be faster: it must read the one and write the other),
// in three cache states and at every instruction level, libsquish's
// DecompressImage on the same block data (on one thread), the plug-in's
// GetPicture in memory mode and `dhtex convert` to BMP against DecodePicture
// alone, `dhtex convert` to PNG against ImageMagick on a DDS file of the
// very same blocks, and `dhtex convert -d` of a batch against one file alone.
//
// Prints Google Benchmark's table (absolute figures), then the ratios. Every
// ratio is the median of ratios of calls timed in the same repetition, one
// right after the other, so that a shared machine's slow spells meet both
// sides of a ratio alike; the machine's load is printed with them.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <spng.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch_runner.h"
#include "convert.h"
#include "decode/picture_internal.h"
#include "decode/texture.h"
#include "encode/encoder.h"
#include "fixtures/test_textures.h"
#include "plugin.h"
#include "simd/instructions.h"

#if DHTEX_X86
#include <immintrin.h>
#endif

namespace {

using dhtex::Layout;
using dhtex::fixtures::Bytes;
using dhtex::simd::Instructions;

struct LayoutName {
  Layout layout;
  const char* name;
};
constexpr LayoutName kLayouts[] = {{Layout::BlockColourOnly, "block"},
                                   {Layout::BlockExplicitAlpha, "block_alpha"},
                                   {Layout::Raw4, "raw4"},
                                   {Layout::Raw3, "raw3"},
                                   {Layout::Raw2, "raw2"}};
constexpr int32_t kSides[] = {2000, 256};
constexpr int32_t kFloorSide = 2000;

struct Case {
  Bytes texture;
  Bytes blocks;  // block layouts: the block data in squish's own layout
  int32_t side;
};

const Case& GetCase(Layout layout, int32_t side) {
  static std::map<std::pair<int, int32_t>, Case> cases;
  auto key = std::make_pair(static_cast<int>(layout), side);
  auto found = cases.find(key);
  if (found != cases.end()) return found->second;
  Case c;
  c.side = side;
  const Bytes picture = dhtex::fixtures::SamplePicture(side, side);
  if (layout == Layout::BlockColourOnly || layout == Layout::BlockExplicitAlpha) {
    const int flags = layout == Layout::BlockColourOnly ? squish::kDxt1 : squish::kDxt3;
    c.blocks.resize(static_cast<size_t>(squish::GetStorageRequirements(side, side, flags)));
    squish::CompressImage(picture.data(), side, side, c.blocks.data(), flags | squish::kColourRangeFit);
    c.texture = dhtex::fixtures::MakeTexture(layout, side, side, c.blocks);
  } else {
    c.texture = dhtex::fixtures::MakeTexture(layout, side, side,
                                             dhtex::fixtures::EncodePixelData(layout, picture, side, side));
  }
  return cases.emplace(key, std::move(c)).first->second;
}

size_t CanvasBytes(int32_t side) { return static_cast<size_t>(dhtex::RowStride(side)) * static_cast<size_t>(side); }
size_t RgbaBytes(int32_t side) { return static_cast<size_t>(side) * static_cast<size_t>(side) * 4; }

void SetPixels(benchmark::State& state, int32_t side) {
  state.counters["Mpx/s"] = benchmark::Counter(double(side) * side * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
}

template <class Call>
double Seconds(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// One call of each path that the ratios compare.
void DecodeOnce(const Case& c, uint8_t* canvas) {
  dhtex::DecodePicture(c.texture.data(), static_cast<int32_t>(c.texture.size()),
                       dhtex::PixelCanvas{canvas, c.side, c.side});
  benchmark::DoNotOptimize(canvas);
  benchmark::ClobberMemory();
}
void DecodeRgbaOnce(const Case& c, uint8_t* rgba) {
  dhtex::DecodePictureRgba(c.texture.data(), static_cast<int32_t>(c.texture.size()), rgba, c.side, c.side);
  benchmark::DoNotOptimize(rgba);
  benchmark::ClobberMemory();
}
void SquishOnce(const Case& c, uint8_t* rgba) {
  const int flags = c.blocks.size() == size_t(c.side) * size_t(c.side) / 2 ? squish::kDxt1 : squish::kDxt3;
  squish::DecompressImage(rgba, c.side, c.side, c.blocks.data(), flags);
  benchmark::DoNotOptimize(rgba);
  benchmark::ClobberMemory();
}
bool GetPictureOnce(const Case& c) {
  HLOCAL header = nullptr, pixels = nullptr;
  const int32_t result = GetPicture(reinterpret_cast<const char*>(c.texture.data()),
                                    static_cast<LONG_PTR>(c.texture.size()), 1, &header, &pixels, nullptr, 0);
  LocalFree(header);
  LocalFree(pixels);
  return result == 0;
}
void ConvertOnce(const dhtex::cli::LoadedTexture& texture) {
  Bytes bmp;
  std::string error;
  dhtex::cli::TextureToImage(texture, {dhtex::cli::OutputFormat::Bmp, false}, bmp, error);
  benchmark::DoNotOptimize(bmp.data());
}
dhtex::cli::LoadedTexture CliTexture(const Case& c) {
  dhtex::cli::LoadedTexture texture;
  texture.bytes = c.texture;
  dhtex::CheckTexture(texture.bytes.data(), texture.available(), &texture.width, &texture.height);
  return texture;
}

void BM_DecodePicture(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  Bytes canvas(CanvasBytes(side), 0);
  for (auto _ : state) DecodeOnce(c, canvas.data());
  SetPixels(state, side);
}

void BM_DecodePictureRgba(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  Bytes rgba(RgbaBytes(side), 0);
  for (auto _ : state) DecodeRgbaOnce(c, rgba.data());
  SetPixels(state, side);
}

void BM_Memset(benchmark::State& state, size_t bytes) {
  Bytes target(bytes, 0);
  for (auto _ : state) {
    std::memset(target.data(), 0x5A, target.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void BM_Squish(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  Bytes rgba(RgbaBytes(side));
  for (auto _ : state) SquishOnce(c, rgba.data());
  SetPixels(state, side);
}

void BM_GetPictureMemory(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  for (auto _ : state) {
    if (!GetPictureOnce(c)) state.SkipWithError("GetPicture failed");
  }
  SetPixels(state, side);
}

// A path against DecodePicture timed in turns, call after call, which a
// shared machine's slow spells then meet alike: the median of the pairs'
// ratios, other / decode.
template <class Path>
double PairedRatioToDecode(const Case& c, Path&& path) {
  // DecodePicture into a block taken from the allocator as GetPicture takes
  // its own (the same size, taken and given back outside the timing), so
  // that both write the same memory: where a 12 MB block lies alone moves a
  // figure by several per cent here.
  auto decode_seconds = [&] {
    void* canvas = std::malloc(CanvasBytes(c.side));
    if (canvas == nullptr) std::abort();
    const double time = Seconds([&] { DecodeOnce(c, static_cast<uint8_t*>(canvas)); });
    std::free(canvas);
    return time;
  };
  const int pairs = c.side >= 1000 ? 61 : 601;
  std::vector<double> ratios;
  for (int i = 0; i < pairs + 2; ++i) {
    // Alternate which goes first, so that neither always meets the caches
    // as the other left them; the first two calls of each warm up.
    double decode = 0, other = 0;
    if (i % 2 == 0) {
      decode = decode_seconds();
      other = Seconds(path);
    } else {
      other = Seconds(path);
      decode = decode_seconds();
    }
    if (i >= 2) ratios.push_back(other / decode);
  }
  return Median(ratios);
}

std::string Name(const char* what, const char* layout, int32_t side) {
  return std::string(what) + "/" + layout + "/" + std::to_string(side);
}

std::string Figure(double value, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void PrintLoad(const char* when) {
  std::fflush(stdout);
  std::printf("load %s: ", when);
  std::fflush(stdout);
  if (std::system("uptime") != 0) std::printf("(uptime failed)\n");
  std::fflush(stdout);
}

// ---- Against the floor ------------------------------------------------------
//
// The floor, F_copy, is the faster of two copies that do no decoding at all:
// glibc's memcpy and a 256-bit loop, each reading exactly the texture's pixel
// bytes and writing exactly the output's bytes. A decoder can do no better.

// How the caches meet a timed call: hot, after the very same call; cold,
// after 160 MB were written through the caches by ordinary stores (five times
// this machine's last-level cache; a memset that large streams past the
// caches and evicts nothing); fresh, into an output mapped just before, so
// that its page faults are timed too.
enum class CacheState { Hot, Cold, Fresh };
constexpr CacheState kStates[] = {CacheState::Hot, CacheState::Cold, CacheState::Fresh};
constexpr size_t kEvictedBytes = size_t{160} << 20;

void EvictCaches() {
  // A read and a write of every cache line, so that each line is taken into
  // the caches.
  static std::vector<uint8_t> evicted(kEvictedBytes, 0);
  for (size_t i = 0; i < evicted.size(); i += 64) evicted[i] = static_cast<uint8_t>(evicted[i] + 1);
  benchmark::DoNotOptimize(evicted.data());
  benchmark::ClobberMemory();
}

// `call(output)` timed once in `state`; `output` is the kept buffer of
// `bytes` bytes that hot and cold calls write.
template <class Call>
double TimedIn(CacheState state, uint8_t* output, size_t bytes, Call&& call) {
  switch (state) {
    case CacheState::Hot:
      call(output);
      return Seconds([&] { call(output); });
    case CacheState::Cold:
      EvictCaches();
      return Seconds([&] { call(output); });
    case CacheState::Fresh: {
      void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh == MAP_FAILED) std::abort();
      const double time = Seconds([&] { call(static_cast<uint8_t*>(fresh)); });
      munmap(fresh, bytes);
      return time;
    }
  }
  return 0;
}

// glibc's memcpy over the output, from the source again and again where the
// output is larger; where the source is larger, its bytes past the output's
// size are read (and folded into one word) too.
void MemcpyFloor(uint8_t* to, size_t to_bytes, const uint8_t* from, size_t from_bytes) {
  if (from_bytes == 0) {
    std::memset(to, 0, to_bytes);
    return;
  }
  for (size_t done = 0; done < to_bytes; done += from_bytes) {
    std::memcpy(to + done, from, std::min(from_bytes, to_bytes - done));
  }
  uint64_t folded = 0;
  for (size_t i = to_bytes; i + 8 <= from_bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    folded ^= word;
  }
  benchmark::DoNotOptimize(folded);
}

#if DHTEX_X86
// Each line of the source is asked for this far ahead of its reading, as the
// decoder's runs and rows ask (a copy that waits at each page of its source
// is not the floor).
constexpr size_t kSourceAhead = 4096;

DHTEX_BEGIN_TARGET("avx2")
// 32 bytes a load and a store, the loads spread evenly over the stores so
// that reading and writing go on side by side: every source byte read once,
// every output byte written once (each store holds the loads before it
// folded together). With kAhead, each 64 bytes of output also ask for the
// cache line `ahead` bytes from them, for writing, as the decoder's rows do
// for the row they write next (not part of F_copy: a floor kernel's).
template <bool kAhead = false>
void Avx2CopyFloor(uint8_t* to, size_t to_bytes, const uint8_t* from, size_t from_bytes, intptr_t ahead = 0) {
  __m256i folded = _mm256_setzero_si256();
  size_t in = 0, out = 0;
  for (; out + 32 <= to_bytes; out += 32) {
    if (kAhead && ahead != 0 && out % 64 == 0) __builtin_prefetch(to + out + ahead, 1, 3);
    // Loads until the source is as far on as the output, in proportion.
    while (in + 32 <= from_bytes && in * to_bytes <= out * from_bytes) {
      if (in % 64 == 0) __builtin_prefetch(from + in + kSourceAhead, 0, 3);
      folded = _mm256_xor_si256(folded, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + in)));
      in += 32;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + out), folded);
  }
  for (; in + 32 <= from_bytes; in += 32) {
    folded = _mm256_xor_si256(folded, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + in)));
  }
  uint8_t last = static_cast<uint8_t>(_mm256_extract_epi8(folded, 0));
  for (; in < from_bytes; ++in) last = static_cast<uint8_t>(last ^ from[in]);
  for (; out < to_bytes; ++out) to[out] = last;
  _mm256_zeroupper();
}

// What blending alphas that vary inside every block cannot do without, and
// nothing else: each 16-byte block read once, its sixteen alphas widened and
// paired with 15 - alpha, each pixel's pair spread over its three channels,
// and 48 channel bytes a block blended exactly over a grey (a byte pair with
// the grey, a multiply-add, the division by 15) and stored in order. The
// block's own bytes stand in for its colours: no palette, no index, no
// placement of rows. Two blocks a step.
void Avx2BlendFloor(uint8_t* to, size_t to_bytes, const uint8_t* from, size_t from_bytes) {
  const __m256i fifteen = _mm256_set1_epi8(15), greys = _mm256_set1_epi8(static_cast<char>(dhtex::CheckerLight));
  const __m256i seven = _mm256_set1_epi16(7), by15 = _mm256_set1_epi16(4370);
  // Output byte 16i + j of a block is a channel of pixel (16i + j) / 3: its
  // lane takes that pixel's pair, from the pairs of pixels 0-7 or of 8-15.
  __m256i spread[3][2];
  for (int i = 0; i < 3; ++i) {
    for (int half = 0; half < 2; ++half) {
      alignas(16) uint8_t mask[16];
      for (int j = 0; j < 8; ++j) {
        const int pixel = (16 * i + 8 * half + j) / 3 % 8;
        mask[2 * j] = static_cast<uint8_t>(2 * pixel);
        mask[2 * j + 1] = static_cast<uint8_t>(2 * pixel + 1);
      }
      spread[i][half] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
    }
  }
  size_t in = 0, out = 0;
  for (; in + 32 <= from_bytes && out + 96 <= to_bytes; in += 32, out += 96) {
    const __m256i blocks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + in));
    const __m256i alphas = _mm256_unpacklo_epi8(_mm256_and_si256(blocks, fifteen),
                                                _mm256_and_si256(_mm256_srli_epi16(blocks, 4), fifteen));
    const __m256i rest = _mm256_sub_epi8(fifteen, alphas);
    const __m256i pairs[2] = {_mm256_unpacklo_epi8(alphas, rest), _mm256_unpackhi_epi8(alphas, rest)};
    for (int i = 0; i < 3; ++i) {
      const __m256i low = _mm256_add_epi16(
          _mm256_maddubs_epi16(_mm256_unpacklo_epi8(blocks, greys), _mm256_shuffle_epi8(pairs[i == 2], spread[i][0])),
          seven);
      const __m256i high = _mm256_add_epi16(
          _mm256_maddubs_epi16(_mm256_unpackhi_epi8(blocks, greys), _mm256_shuffle_epi8(pairs[i != 0], spread[i][1])),
          seven);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + out + 32 * i),
                          _mm256_packus_epi16(_mm256_mulhi_epu16(low, by15), _mm256_mulhi_epu16(high, by15)));
    }
  }
  std::memset(to + out, dhtex::CheckerLight, to_bytes - out);
  _mm256_zeroupper();
}

// One byte written to each 4 KB page of the output, nothing read: into a
// newly mapped output, the page faults that any decoder or copy takes, and
// nothing else. Work between the faults does not overlap them, so on fresh
// pages a decoder takes about this plus its own time hot.
void PageFaults(uint8_t* to, size_t to_bytes) {
  for (size_t i = 0; i < to_bytes; i += 4096) to[i] = dhtex::CheckerLight;
  if (to_bytes != 0) to[to_bytes - 1] = dhtex::CheckerLight;
}

// The 256-bit copy a row at a time, source row i into output row rows - 1 - i:
// what raw data, whose rows run bottom-up, cannot avoid on its way to an
// output whose rows run top-down; each row asks for the lines of the row it
// writes next as it goes, as the decoder does.
void ReversedRowsFloor(uint8_t* to, size_t to_bytes, const uint8_t* from, size_t from_bytes, int32_t rows) {
  const size_t to_row = to_bytes / static_cast<size_t>(rows), from_row = from_bytes / static_cast<size_t>(rows);
  for (int32_t i = 0; i < rows; ++i) {
    const intptr_t ahead = i + 1 < rows ? -static_cast<intptr_t>(to_row) : 0;
    Avx2CopyFloor<true>(to + static_cast<size_t>(rows - 1 - i) * to_row, to_row,
                        from + static_cast<size_t>(i) * from_row, from_row, ahead);
  }
}

// The blocks' own order of writing, with nothing decoded: four blocks' bytes
// read once, then their 4 pixel rows written 16 bytes a store (48 bytes a row
// in a canvas, 64 in the RGBA form), the bottom row first; block rows in data
// order, which runs up through a bottom-up canvas and down through the RGBA
// form, each asking for the lines of the next block row at its own place as
// it goes, as the decoder does. What any decoder of blocks in data order does
// with memory (`side` a multiple of 16).
void BlockOrderFloor(uint8_t* to, bool canvas, const uint8_t* from, size_t from_bytes, int32_t side) {
  const size_t across = static_cast<size_t>(side) / 4;
  const size_t block_bytes = from_bytes / (across * across);
  const size_t piece = canvas ? 12 : 16;  // bytes of a block's pixel row
  const size_t row_bytes = across * piece;
  for (size_t by = 0; by < across; ++by) {
    uint8_t* rows[4];
    for (size_t r = 0; r < 4; ++r) {
      const size_t y = 4 * by + r;
      rows[r] = to + (canvas ? static_cast<size_t>(side) - 1 - y : y) * row_bytes;
    }
    const uint8_t* source = from + by * across * block_bytes;
    // From a row to the same place four rows on, in the order of writing.
    const intptr_t ahead = by + 1 < across ? (canvas ? -4 : 4) * static_cast<intptr_t>(row_bytes) : 0;
    for (size_t group = 0; group < across / 4; ++group, source += 4 * block_bytes) {
      for (size_t r = 0; r < 4 && ahead != 0; ++r) {
        for (size_t k = 0; k < 4 * piece; k += 64) __builtin_prefetch(rows[r] + 4 * piece * group + k + ahead, 1, 3);
      }
      for (size_t b = 0; b < 4 * block_bytes; b += 64) __builtin_prefetch(source + b + kSourceAhead, 0, 3);
      __m128i folded = _mm_setzero_si128();
      for (size_t b = 0; b < 4 * block_bytes; b += 16) {
        folded = _mm_xor_si128(folded, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + b)));
      }
      for (size_t r = 4; r-- > 0;) {
        for (size_t k = 0; k < 4 * piece; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + 4 * piece * group + k), folded);
        }
      }
    }
  }
}
DHTEX_END_TARGET
#endif

enum class Store { Canvas, Rgba };
enum class Content { Smooth, Random };

// The targets for one cell (decode / F_copy at the processor's widest
// level), or 0 where there is none.
struct Targets {
  double hot = 0, cold = 0, fresh = 0;
};
Targets TargetsOf(const LayoutName* layout, Store store, Content content) {
  Targets t;
  t.fresh = 1.15;  // every layout and output
  if (layout == nullptr) return t;
  const bool canvas = store == Store::Canvas;
  switch (layout->layout) {
    case Layout::BlockColourOnly:
      if (content == Content::Smooth) t.cold = canvas ? 1.4 : 1.2;
      if (content == Content::Smooth && canvas) t.hot = 2.5;
      break;
    case Layout::BlockExplicitAlpha:
      // Random bytes: alphas that vary inside every block.
      t.cold = content == Content::Random ? 2.0 : canvas ? 1.5 : 1.4;
      break;
    case Layout::Raw4:
    case Layout::Raw3:
    case Layout::Raw2:
      if (content == Content::Smooth) t.cold = canvas ? 1.15 : 1.3;
      break;
  }
  return t;
}

struct FloorRow {
  const LayoutName* layout;  // null: a header-only texture, all checkerboard
  Content content;
  Store store;
  Instructions level;
  const char* level_name;
  std::vector<double> to_floor[3], decode_seconds[3];
  int memcpy_faster[3] = {0, 0, 0};  // turns in which memcpy was the floor
  // Not a decoder but a floor kernel: Avx2BlendFloor, the copy of raw rows
  // into an output of rows the other way up (ReversedRowsFloor), the
  // blocks' order of writing (BlockOrderFloor), or a byte written to each
  // page of the output (PageFaults).
  enum class Kernel { None, Blend, ReversedRows, BlockOrder, PageFaults } kernel = Kernel::None;
};

constexpr struct {
  Instructions level;
  const char* name;
} kLevels[] = {{Instructions::Plain, "plain"}, {Instructions::Ssse3, "ssse3"}, {Instructions::Avx2, "avx2"}};

// A level this processor lacks would only repeat the one below it.
bool ProcessorHas(Instructions level) { return level <= dhtex::simd::ProcessorInstructions(); }

// The floor table's textures: smooth, the sample picture as `dhtex encode`
// writes it; random, pixel data of random bytes (explicit alpha then varies
// inside every block).
const Bytes& FloorTexture(const LayoutName* layout, Content content) {
  static std::map<std::pair<int, int>, Bytes> textures;
  const Layout which = layout != nullptr ? layout->layout : Layout::BlockColourOnly;
  const auto key = std::make_pair(layout != nullptr ? static_cast<int>(which) : -1, static_cast<int>(content));
  auto found = textures.find(key);
  if (found != textures.end()) return found->second;
  const Bytes header = dhtex::fixtures::MakeTexture(which, kFloorSide, kFloorSide, {});
  Bytes texture = header;
  if (layout != nullptr) {
    const size_t data = static_cast<size_t>(dhtex::CompletePixelDataLength(which, kFloorSide, kFloorSide));
    if (content == Content::Smooth) {
      const Bytes picture = dhtex::fixtures::SamplePicture(kFloorSide, kFloorSide);
      texture.resize(
          dhtex::EncodedTextureLength(header.data(), static_cast<int32_t>(header.size()), kFloorSide, kFloorSide));
      dhtex::EncodeTexture(header.data(), static_cast<int32_t>(header.size()), picture.data(), kFloorSide, kFloorSide,
                           texture.data());
    } else {
      std::mt19937 random(7);
      texture.resize(static_cast<size_t>(dhtex::DataOffset(which)) + data);
      for (size_t i = static_cast<size_t>(dhtex::DataOffset(which)); i < texture.size(); ++i) {
        texture[i] = static_cast<uint8_t>(random() >> 24);
      }
    }
  }
  return textures.emplace(key, std::move(texture)).first->second;
}

void PrintFloorTable(int repetitions) {
  std::vector<FloorRow> rows;
  for (Content content : {Content::Smooth, Content::Random}) {
    for (const LayoutName& l : kLayouts) {
      for (Store store : {Store::Canvas, Store::Rgba}) {
        for (const auto& level : kLevels) {
          if (!ProcessorHas(level.level)) continue;
          rows.push_back({&l, content, store, level.level, level.name, {}, {}});
        }
      }
    }
  }
  // The checkerboard alone: the same at every level.
  rows.push_back({nullptr, Content::Smooth, Store::Canvas, dhtex::simd::ProcessorInstructions(), "any", {}, {}});
  if (ProcessorHas(Instructions::Avx2)) {
    FloorRow blend{&kLayouts[1], Content::Random, Store::Canvas, Instructions::Avx2, "kernel", {}, {}};
    blend.kernel = FloorRow::Kernel::Blend;
    rows.push_back(blend);
    FloorRow faults{&kLayouts[1], Content::Random, Store::Canvas, Instructions::Avx2, "kernel", {}, {}};
    faults.kernel = FloorRow::Kernel::PageFaults;
    rows.push_back(faults);
    for (const LayoutName& l : kLayouts) {
      if (dhtex::IsBlockLayout(l.layout)) {
        for (Store store : {Store::Canvas, Store::Rgba}) {
          FloorRow order{&l, Content::Smooth, store, Instructions::Avx2, "kernel", {}, {}};
          order.kernel = FloorRow::Kernel::BlockOrder;
          rows.push_back(order);
        }
        continue;
      }
      FloorRow reversed{&l, Content::Smooth, Store::Rgba, Instructions::Avx2, "kernel", {}, {}};
      reversed.kernel = FloorRow::Kernel::ReversedRows;
      rows.push_back(reversed);
    }
  }
  Bytes canvas(CanvasBytes(kFloorSide), 0), rgba(RgbaBytes(kFloorSide), 0);
  const bool has_avx2 = ProcessorHas(Instructions::Avx2);
  std::mt19937 shuffle(2024);
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    // A new order of the rows each repetition, and the three calls of a
    // ratio in turns, so that no call always follows the same one.
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t index : order) {
      FloorRow& row = rows[index];
      const Bytes& texture = FloorTexture(row.layout, row.content);
      const Layout layout = row.layout != nullptr ? row.layout->layout : Layout::BlockColourOnly;
      const uint8_t* pixel_data = texture.data() + dhtex::DataOffset(layout);
      const size_t pixel_bytes = texture.size() - static_cast<size_t>(dhtex::DataOffset(layout));
      const bool is_canvas = row.store == Store::Canvas;
      uint8_t* output = is_canvas ? canvas.data() : rgba.data();
      const size_t bytes = is_canvas ? canvas.size() : rgba.size();
      for (int s = 0; s < 3; ++s) {
        auto memcpy_call = [&](uint8_t* out) {
          MemcpyFloor(out, bytes, pixel_data, pixel_bytes);
          benchmark::DoNotOptimize(out);
          benchmark::ClobberMemory();
        };
        auto avx2_call = [&](uint8_t* out) {
#if DHTEX_X86
          Avx2CopyFloor(out, bytes, pixel_data, pixel_bytes);
#endif
          benchmark::DoNotOptimize(out);
          benchmark::ClobberMemory();
        };
        auto decode_call = [&](uint8_t* out) {
          const int32_t available = static_cast<int32_t>(texture.size());
          if (row.kernel != FloorRow::Kernel::None) {
#if DHTEX_X86
            if (row.kernel == FloorRow::Kernel::PageFaults) {
              PageFaults(out, bytes);
            } else if (row.kernel == FloorRow::Kernel::Blend) {
              Avx2BlendFloor(out, bytes, pixel_data, pixel_bytes);
            } else if (row.kernel == FloorRow::Kernel::BlockOrder) {
              BlockOrderFloor(out, is_canvas, pixel_data, pixel_bytes, kFloorSide);
            } else {
              ReversedRowsFloor(out, bytes, pixel_data, pixel_bytes, kFloorSide);
            }
#endif
          } else if (is_canvas) {
            dhtex::DecodePictureUsing(texture.data(), available, dhtex::PixelCanvas{out, kFloorSide, kFloorSide},
                                      row.level);
          } else {
            dhtex::DecodePictureRgbaUsing(texture.data(), available, out, kFloorSide, kFloorSide, row.level);
          }
          benchmark::DoNotOptimize(out);
          benchmark::ClobberMemory();
        };
        double times[3] = {};
        const int calls = has_avx2 ? 3 : 2;
        for (int k = 0; k < calls; ++k) {
          const int which = (k + repetition) % calls;
          if (which == 0) times[0] = TimedIn(kStates[s], output, bytes, decode_call);
          if (which == 1) times[1] = TimedIn(kStates[s], output, bytes, memcpy_call);
          if (which == 2) times[2] = TimedIn(kStates[s], output, bytes, avx2_call);
        }
        const bool memcpy_floor = !has_avx2 || times[1] <= times[2];
        row.memcpy_faster[s] += memcpy_floor ? 1 : 0;
        row.to_floor[s].push_back(times[0] / (memcpy_floor ? times[1] : times[2]));
        row.decode_seconds[s].push_back(times[0]);
      }
    }
  }
  std::printf(
      "\nAgainst the floor at %d x %d: decode time / F_copy, the faster of glibc's memcpy and a 256-bit loop\n"
      "that read exactly the texture's pixel bytes and write exactly the output's (canvas %.1f MB, RGBA %.1f MB);\n"
      "medians of %d ratios, each from calls timed in turns. hot: the same call just before; cold: %zu MB\n"
      "written before each call; fresh: a newly mapped output, page faults included. smooth: the sample\n"
      "picture as `dhtex encode` writes it; random: random pixel bytes (explicit alpha varies in every\n"
      "block). checker: a header-only texture, all checkerboard. blend-floor: no decoder, only what a blend\n"
      "of alphas that vary in every block cannot do without (on the random block_alpha data); raw*-rev:\n"
      "no decoder, the 256-bit copy a row at a time into the output's rows the other way up, as bottom-up\n"
      "raw data meets a top-down output; block*-order: no decoder, the blocks' bytes read and the output\n"
      "written in the blocks' order, four rows at a time (both kinds of kernel ask for the lines of the\n"
      "row or block row they write next, and of the source a page ahead, as the decoders do); page-faults:\n"
      "a byte written to each 4 KB page of the canvas, nothing read: its fresh figure is the share of the\n"
      "page faults in F_copy, to which a decoder's own time (hot) adds. A figure is followed by its target, at the\n"
      "processor's widest level: \"<=T\" met, \"!>T\" missed. cpy: turns of %d in which memcpy was the\n"
      "faster floor (hot, cold, fresh).\n",
      kFloorSide, kFloorSide, canvas.size() / 1e6, rgba.size() / 1e6, repetitions, kEvictedBytes >> 20, repetitions);
  std::printf("%-17s %-6s %-6s %-6s | %-13s | %-13s | %-13s | %8s %8s\n", "layout", "data", "store", "level", "hot",
              "cold", "fresh", "cold ms", "cpy");
  int missed = 0, met = 0;
  for (const FloorRow& row : rows) {
    const std::string reversed = row.layout != nullptr ? std::string(row.layout->name) + "-rev" : "";
    const std::string order = row.layout != nullptr ? std::string(row.layout->name) + "-order" : "";
    std::printf("%-17s %-6s %-6s %-6s |",
                row.kernel == FloorRow::Kernel::Blend          ? "blend-floor"
                : row.kernel == FloorRow::Kernel::PageFaults   ? "page-faults"
                : row.kernel == FloorRow::Kernel::ReversedRows ? reversed.c_str()
                : row.kernel == FloorRow::Kernel::BlockOrder   ? order.c_str()
                : row.layout != nullptr                        ? row.layout->name
                                                               : "checker",
                row.content == Content::Smooth ? "smooth" : "random", row.store == Store::Canvas ? "canvas" : "rgba",
                row.level_name);
    const Targets targets = row.kernel != FloorRow::Kernel::None ? Targets{}
                                                                 : TargetsOf(row.layout, row.store, row.content);
    const double target_of[3] = {targets.hot, targets.cold, targets.fresh};
    const bool widest = row.level == dhtex::simd::ProcessorInstructions();
    for (int s = 0; s < 3; ++s) {
      const double figure = Median(row.to_floor[s]);
      std::string mark;
      if (widest && target_of[s] > 0) {
        const bool ok = figure <= target_of[s];
        (ok ? met : missed) += 1;
        mark = (ok ? "<=" : "!>") + Figure(target_of[s]);
      }
      std::printf(" %5s %-7s |", Figure(figure).c_str(), mark.c_str());
    }
    std::printf(" %8.2f %2d/%d/%d\n", Median(row.decode_seconds[1]) * 1e3, row.memcpy_faster[0], row.memcpy_faster[1],
                row.memcpy_faster[2]);
  }
  std::printf("Targets at the widest level: %d met, %d missed.\n", met, missed);
}

// ---- Against its peers ------------------------------------------------------

void PrintPeerTable() {
  std::printf(
      "\nAgainst its peers, hot: medians of ratios of calls timed in turns with DecodePicture.\n"
      "squish: libsquish's DecompressImage on one thread (RGBA out).\n");
  std::printf("%-12s %5s  %14s  %18s  %16s\n", "layout", "side", "decode/squish", "GetPicture/decode",
              "convert_bmp/decode");
  for (int32_t side : kSides) {
    for (const LayoutName& l : kLayouts) {
      const Case& c = GetCase(l.layout, side);
      const dhtex::cli::LoadedTexture texture = CliTexture(c);
      std::string squish = "-";
      if (dhtex::IsBlockLayout(l.layout)) {
        Bytes rgba(RgbaBytes(side));
        squish = Figure(1 / PairedRatioToDecode(c, [&] { SquishOnce(c, rgba.data()); }), 3);
      }
      std::printf("%-12s %5d  %14s  %18s  %16s\n", l.name, side, squish.c_str(),
                  Figure(PairedRatioToDecode(c, [&] { GetPictureOnce(c); })).c_str(),
                  Figure(PairedRatioToDecode(c, [&] { ConvertOnce(texture); })).c_str());
    }
  }
  std::printf("Targets at 2000: decode/squish <= 0.333 (3x faster); GetPicture/decode <= 1.05.\n");
}

// ---- PNG against ImageMagick ------------------------------------------------

// The directory of PATH that holds an executable `name`, or "".
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct ProcessTimes {
  double wall = 0, cpu = 0;  // seconds; cpu: user + system of the child
  long minor_faults = 0;     // pages the child mapped in without reading a disk
  bool ok = false;
};

extern "C" char** environ;

// Runs argv[0] with `extra` added to the environment; its output to /dev/null.
ProcessTimes RunTimed(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : extra) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ProcessTimes times;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return times;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return times;
  times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  times.minor_faults = usage.ru_minflt;
  times.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return times;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

// A PNG file's pixels as 8-bit RGB, top-down; empty if it does not decode.
Bytes PngRgb(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_file(context, file);
  size_t size = 0;
  Bytes pixels;
  if (spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
    pixels.resize(size);
    if (spng_decode_image(context, pixels.data(), size, SPNG_FMT_RGB8, 0) != 0) pixels.clear();
  }
  spng_ctx_free(context);
  std::fclose(file);
  return pixels;
}

// A DDS file of DXT1 blocks: the 128-byte header, then the blocks as they are.
Bytes MakeDds(int32_t width, int32_t height, const Bytes& blocks) {
  Bytes dds(128, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  dhtex::WriteLe32(&dds[4], 124);                                 // header size
  dhtex::WriteLe32(&dds[8], 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
  dhtex::WriteLe32(&dds[12], static_cast<uint32_t>(height));
  dhtex::WriteLe32(&dds[16], static_cast<uint32_t>(width));
  dhtex::WriteLe32(&dds[20], static_cast<uint32_t>(blocks.size()));
  dhtex::WriteLe32(&dds[76], 32);   // pixel format size
  dhtex::WriteLe32(&dds[80], 0x4);  // a FourCC
  std::memcpy(&dds[84], "DXT1", 4);
  dhtex::WriteLe32(&dds[108], 0x1000);  // a texture
  dds.insert(dds.end(), blocks.begin(), blocks.end());
  return dds;
}

// A new directory of the benchmark's own under /tmp, or "" (said why).
std::string NewBenchDirectory() {
  char dir_template[] = "/tmp/dhtex-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("decode_bench: mkdtemp");
    return "";
  }
  return dir_template;
}

void PrintPngTable(const std::string& dhtex, int repetitions) {
  std::printf("\n`dhtex convert` to PNG against ImageMagick, per core, on the same %d x %d DXT1 blocks\n", kFloorSide,
              kFloorSide);
  // ImageMagick 7's magick, else Debian's own name for version 6's convert
  // (a `convert` earlier on PATH may be a wrapper of another program's).
  std::string magick = FindProgram("magick");
  std::vector<std::string> magick_argv = {magick, "convert"};
  for (const char* name : {"convert-im6.q16", "convert"}) {
    if (!magick.empty()) break;
    magick = FindProgram(name);
    magick_argv = {magick};
  }
  if (magick.empty()) {
    std::printf("ImageMagick is not installed (no magick or convert on PATH): skipped.\n");
    return;
  }
  if (access(dhtex.c_str(), X_OK) != 0) {
    std::printf("no dhtex at %s: skipped.\n", dhtex.c_str());
    return;
  }
  const std::string base = NewBenchDirectory();
  if (base.empty()) return;
  // An opaque picture, so that both files hold the same pixels: colour blocks
  // that ImageMagick reads as DXT1 and dhtex as a texture of colour blocks.
  Bytes picture = dhtex::fixtures::SamplePicture(kFloorSide, kFloorSide);
  for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
  const Bytes blocks = dhtex::fixtures::EncodePixelData(Layout::BlockColourOnly, picture, kFloorSide, kFloorSide);
  const std::string tex = base + "/same.tex", dds = base + "/same.dds", magick_png = base + "/magick.png";
  std::vector<std::string> made = {tex, dds, magick_png};
  if (!WriteFile(tex, dhtex::fixtures::MakeTexture(Layout::BlockColourOnly, kFloorSide, kFloorSide, blocks)) ||
      !WriteFile(dds, MakeDds(kFloorSide, kFloorSide, blocks))) {
    std::printf("cannot write the inputs in %s: skipped.\n", base.c_str());
    return;
  }
  magick_argv.insert(magick_argv.end(), {dds, magick_png});
  // Both on one core: ImageMagick's own thread limit (and OpenMP's).
  const std::vector<std::string> one_thread = {"MAGICK_THREAD_LIMIT=1", "OMP_NUM_THREADS=1"};
  constexpr int kLevels = dhtex::MaxPngLevel + 1;
  std::vector<std::vector<std::string>> dhtex_argv;
  for (int level = 0; level < kLevels; ++level) {
    const std::string out = base + "/level" + std::to_string(level) + ".png";
    made.push_back(out);
    dhtex_argv.push_back({dhtex, "convert", "--png-level", std::to_string(level), tex, out});
  }
  std::vector<double> wall[kLevels], cpu[kLevels], magick_wall, magick_cpu;
  bool failed = false;
  for (int repetition = 0; repetition < repetitions + 1 && !failed; ++repetition) {
    // ImageMagick, then every level, starting one further each repetition;
    // the first repetition warms the page cache and is not counted.
    std::vector<ProcessTimes> times(kLevels + 1);
    for (int k = 0; k <= kLevels; ++k) {
      const int which = (k + repetition) % (kLevels + 1);
      times[size_t(which)] = which == kLevels ? RunTimed(magick_argv, one_thread)
                                              : RunTimed(dhtex_argv[size_t(which)], one_thread);
      if (!times[size_t(which)].ok) failed = true;
    }
    if (repetition == 0) continue;
    magick_wall.push_back(times[kLevels].wall);
    magick_cpu.push_back(times[kLevels].cpu);
    for (int level = 0; level < kLevels; ++level) {
      wall[level].push_back(times[kLevels].wall / times[size_t(level)].wall);
      cpu[level].push_back(times[kLevels].cpu / times[size_t(level)].cpu);
    }
  }
  if (failed) {
    std::printf("a conversion failed: skipped.\n");
  } else {
    const Bytes magick_pixels = PngRgb(magick_png);
    const long magick_size = FileSize(magick_png);
    std::printf(
        "ImageMagick: %s, MAGICK_THREAD_LIMIT=1, %ld bytes, median %.0f ms wall, %.0f ms CPU.\n"
        "Speed: ImageMagick's time / dhtex's (CPU time of each process, and wall time), medians of %d\n"
        "ratios of runs timed in turns; size: dhtex's file / ImageMagick's.\n",
        magick.c_str(), magick_size, Median(magick_wall) * 1e3, Median(magick_cpu) * 1e3, repetitions);
    std::printf("%-9s %11s %10s %10s %10s  %s\n", "png-level", "bytes", "size", "speed cpu", "speed wall", "pixels");
    for (int level = 0; level < kLevels; ++level) {
      const std::string out = base + "/level" + std::to_string(level) + ".png";
      const Bytes pixels = PngRgb(out);
      std::string same = pixels.empty()            ? "do not decode"
                         : pixels == magick_pixels ? "same as ImageMagick's"
                                                   : "DIFFER from ImageMagick's";
      std::printf("%-9s %11ld %10s %10s %10s  %s\n",
                  (std::to_string(level) + (level == dhtex::DefaultPngLevel ? " (dflt)" : "")).c_str(), FileSize(out),
                  Figure(double(FileSize(out)) / double(magick_size), 3).c_str(), Figure(Median(cpu[level])).c_str(),
                  Figure(Median(wall[level])).c_str(), same.c_str());
    }
    std::printf("Target at the default level: speed >= 3.00 per core, size <= 1.100.\n");
  }
  for (const std::string& path : made) unlink(path.c_str());
  rmdir(base.c_str());
}

// ---- Batches: what a worker's kept buffers save ------------------------------

// `dhtex convert -d` of kBatchFiles textures of 2000 x 2000 with one worker and
// with all, against converting one of them alone: each worker keeps its
// buffers between files, so a file after the first should cost no fresh page
// faults and less time than a lone conversion (which pays them, and the
// process's start). With `baseline` (another dhtex, e.g. an older build), its
// runs are timed in the same turns and each of its rows is compared with this
// one's.
constexpr int kBatchFiles = 16;

void PrintBatchTable(const std::string& dhtex, const std::string& baseline, int repetitions) {
  std::printf("\n`dhtex convert -q -d` of %d copies of the %d x %d DXT1 texture, to PNG at the default level\n",
              kBatchFiles, kFloorSide, kFloorSide);
  std::vector<std::string> programs = {dhtex};
  if (!baseline.empty()) programs.push_back(baseline);
  for (const std::string& program : programs) {
    if (access(program.c_str(), X_OK) != 0) {
      std::printf("no dhtex at %s: skipped.\n", program.c_str());
      return;
    }
  }
  const std::string base = NewBenchDirectory();
  if (base.empty()) return;
  const std::string inputs = base + "/in";
  mkdir(inputs.c_str(), 0700);
  const Bytes picture = dhtex::fixtures::SamplePicture(kFloorSide, kFloorSide);
  const Bytes texture = dhtex::fixtures::MakeTexture(
      Layout::BlockColourOnly, kFloorSide, kFloorSide,
      dhtex::fixtures::EncodePixelData(Layout::BlockColourOnly, picture, kFloorSide, kFloorSide));
  std::vector<std::string> made;
  bool written = true;
  for (int i = 0; i < kBatchFiles; ++i) {
    made.push_back(inputs + "/" + std::to_string(i) + ".tex");
    written = written && WriteFile(made.back(), texture);
  }
  // The rows: -j 1, -j 0 and one file alone, for each program.
  struct Row {
    std::string name;
    std::vector<std::string> argv;
    int files;
    std::vector<double> wall, faults;  // per file
  };
  std::vector<Row> rows;
  const unsigned workers = dhtex::cli::WorkerCount(0, kBatchFiles, dhtex::cli::MostMemoryOfOneConversion({}),
                                                   dhtex::cli::DefaultMemoryBudget());
  for (size_t p = 0; p < programs.size(); ++p) {
    const std::string who = p == 0 ? "" : " (baseline)";
    const std::string out = base + "/out" + std::to_string(p);
    rows.push_back(
        {"-j 1" + who, {programs[p], "convert", "-q", "-j", "1", "-d", out + "-1", inputs}, kBatchFiles, {}, {}});
    rows.push_back({"-j 0 (" + std::to_string(workers) + " workers)" + who,
                    {programs[p], "convert", "-q", "-j", "0", "-d", out + "-0", inputs},
                    kBatchFiles,
                    {},
                    {}});
    rows.push_back({"one file" + who, {programs[p], "convert", made[0], out + "-alone.png"}, 1, {}, {}});
  }
  bool failed = !written;
  for (int repetition = 0; repetition < repetitions + 1 && !failed; ++repetition) {
    // Every row in turn, starting one further each repetition; the first
    // repetition warms the page cache and writes the outputs once.
    for (size_t k = 0; k < rows.size() && !failed; ++k) {
      Row& row = rows[(k + size_t(repetition)) % rows.size()];
      const ProcessTimes times = RunTimed(row.argv, {});
      failed = !times.ok;
      if (repetition == 0) continue;
      row.wall.push_back(times.wall / row.files);
      row.faults.push_back(double(times.minor_faults) / row.files);
    }
  }
  if (failed) {
    std::printf("a conversion failed: skipped.\n");
  } else {
    const double canvas_pages = double(CanvasBytes(kFloorSide)) / double(sysconf(_SC_PAGESIZE));
    std::printf(
        "Per file: medians of %d runs, timed in turns; minor page faults also over the %.0f pages of one\n"
        "canvas; \"alone\": this row's time per file / one file alone by the same program, medians of the\n"
        "ratios of the same repetition%s.\n",
        repetitions, canvas_pages, baseline.empty() ? "" : "; \"/ baseline\": this program's / the baseline's");
    std::printf("%-30s %9s %13s %8s %8s %12s\n", "run", "ms/file", "faults/file", "/canvas", "alone",
                baseline.empty() ? "" : "/ baseline");
    const size_t per_program = 3;
    for (size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      const Row& alone = rows[r / per_program * per_program + 2];
      std::vector<double> to_alone, to_baseline, faults_to_baseline;
      for (size_t i = 0; i < row.wall.size(); ++i) to_alone.push_back(row.wall[i] / alone.wall[i]);
      std::string compared;
      if (!baseline.empty() && r < per_program) {
        const Row& before = rows[r + per_program];
        for (size_t i = 0; i < row.wall.size(); ++i) to_baseline.push_back(row.wall[i] / before.wall[i]);
        compared = Figure(Median(to_baseline));
      }
      std::printf("%-30s %9.1f %13.0f %8s %8s %12s\n", row.name.c_str(), Median(row.wall) * 1e3, Median(row.faults),
                  Figure(Median(row.faults) / canvas_pages).c_str(),
                  r % per_program == 2 ? "" : Figure(Median(to_alone)).c_str(), compared.c_str());
    }
  }
  std::string remove = "rm -rf '" + base + "'";
  if (std::system(remove.c_str()) != 0) std::printf("could not remove %s\n", base.c_str());
}

}  // namespace

// --write-textures DIR: the 2000 x 2000 texture of each layout, for the
// Windows timing host.
int WriteTextures(const char* dir) {
  for (const LayoutName& l : kLayouts) {
    const Case& c = GetCase(l.layout, 2000);
    if (!WriteFile(std::string(dir) + "/" + l.name + "-2000.tex", c.texture)) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-textures") == 0) return WriteTextures(argv[2]);
  // libsquish decompresses on every core through OpenMP; the decoder uses one,
  // so squish is timed on one too. OpenMP reads the setting when it loads,
  // before main, so the program starts again with it set; idle OpenMP
  // threads would also spin beside every other benchmark.
  const char* threads = std::getenv("OMP_NUM_THREADS");
  if (threads == nullptr || std::strcmp(threads, "1") != 0) {
    setenv("OMP_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("decode_bench: cannot start again with OMP_NUM_THREADS=1");
    return 1;
  }
  // Options of this program (the rest are Google Benchmark's):
  //   --ratios-only       no Google Benchmark table
  //   --repetitions=N     repetitions of the floor and PNG tables (default 15)
  //   --dhtex=PATH        the dhtex binary for the PNG and batch tables
  //   --baseline=PATH     another dhtex, timed beside it in the batch table
  //   --only=floor|peers|png|batch  that table alone (and no Google Benchmark table)
  //   --only=table        the Google Benchmark table alone
  bool table = true;
  std::string only;
  int repetitions = 15;
  std::string dhtex = DHTEX_CLI_PATH;
  std::string baseline;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ratios-only")
      table = false;
    else if (arg.rfind("--repetitions=", 0) == 0)
      repetitions = std::max(1, std::atoi(arg.c_str() + 14));
    else if (arg.rfind("--dhtex=", 0) == 0)
      dhtex = arg.substr(8);
    else if (arg.rfind("--baseline=", 0) == 0)
      baseline = arg.substr(11);
    else if (arg.rfind("--only=", 0) == 0)
      only = arg.substr(7), table = only == "table";
    else
      rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  PrintLoad("at the start");
  if (table) {
    for (int32_t side : kSides) {
      benchmark::RegisterBenchmark(("memset/canvas/" + std::to_string(side)).c_str(), BM_Memset, CanvasBytes(side));
      benchmark::RegisterBenchmark(("memset/rgba/" + std::to_string(side)).c_str(), BM_Memset, RgbaBytes(side));
      for (const LayoutName& l : kLayouts) {
        benchmark::RegisterBenchmark(Name("DecodePicture", l.name, side).c_str(), BM_DecodePicture, l.layout, side);
        benchmark::RegisterBenchmark(Name("DecodePictureRgba", l.name, side).c_str(), BM_DecodePictureRgba, l.layout,
                                     side);
        if (dhtex::IsBlockLayout(l.layout)) {
          benchmark::RegisterBenchmark(Name("squish", l.name, side).c_str(), BM_Squish, l.layout, side);
        }
        benchmark::RegisterBenchmark(Name("GetPicture_memory", l.name, side).c_str(), BM_GetPictureMemory, l.layout,
                                     side);
      }
    }
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
  }
  if (only.empty() || only == "floor") {
    PrintFloorTable(repetitions);
    PrintLoad("after the floor table");
  }
  if (only.empty() || only == "peers") PrintPeerTable();
  if (only.empty() || only == "png") PrintPngTable(dhtex, repetitions);
  if (only.empty() || only == "batch") PrintBatchTable(dhtex, baseline, repetitions);
  PrintLoad("at the end");
  return 0;
}
