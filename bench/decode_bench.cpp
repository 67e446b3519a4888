// Decoding speed against the floors that matter, measured in one run: memcpy
// of a buffer of the canvas's size (the bandwidth floor) and libsquish's
// DecompressImage on the same block data. Also the plug-in's GetPicture in
// memory mode and `dhtex convert` to BMP against DecodePicture alone.
//
// Prints Google Benchmark's table, then the ratios.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "decode/texture.h"
#include "fixtures/texture_writer.h"
#include "plugin.h"
#include "render.h"

namespace {

using dhtex::fixtures::Bytes;
using dhtex::fixtures::Layout;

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

void SetPixels(benchmark::State& state, int32_t side) {
  state.counters["Mpx/s"] = benchmark::Counter(double(side) * side * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
}

// One call of each path that the ratios compare.
void DecodeOnce(const Case& c, uint8_t* canvas) {
  dhtex::DecodePicture(c.texture.data(), static_cast<int32_t>(c.texture.size()),
                       dhtex::PixelCanvas{canvas, c.side, c.side});
  benchmark::DoNotOptimize(canvas);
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
void ConvertOnce(const dhtex::cli::Texture& texture) {
  Bytes bmp;
  std::string error;
  dhtex::cli::EncodeTexture(texture, {dhtex::cli::OutputFormat::Bmp, false}, bmp, error);
  benchmark::DoNotOptimize(bmp.data());
}
dhtex::cli::Texture CliTexture(const Case& c) {
  dhtex::cli::Texture texture;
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

void BM_Memcpy(benchmark::State& state, int32_t side) {
  Bytes source(CanvasBytes(side), 1), target(CanvasBytes(side), 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), target.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetPixels(state, side);
}

void BM_Squish(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  Bytes rgba(static_cast<size_t>(side) * side * 4);
  const int flags = layout == Layout::BlockColourOnly ? squish::kDxt1 : squish::kDxt3;
  for (auto _ : state) {
    squish::DecompressImage(rgba.data(), side, side, c.blocks.data(), flags);
    benchmark::DoNotOptimize(rgba.data());
    benchmark::ClobberMemory();
  }
  SetPixels(state, side);
}

void BM_GetPictureMemory(benchmark::State& state, Layout layout, int32_t side) {
  const Case& c = GetCase(layout, side);
  for (auto _ : state) {
    if (!GetPictureOnce(c)) state.SkipWithError("GetPicture failed");
  }
  SetPixels(state, side);
}

void BM_ConvertBmp(benchmark::State& state, Layout layout, int32_t side) {
  const dhtex::cli::Texture texture = CliTexture(GetCase(layout, side));
  for (auto _ : state) ConvertOnce(texture);
  SetPixels(state, side);
}

// A path against DecodePicture timed in turns, call after call, which a
// shared machine's slow spells then meet alike: the median of the pairs'
// ratios. The 5 % that GetPicture may add is far less than such a spell
// moves a figure between two benchmarks run one after the other.
template <class Path>
double PairedRatioToDecode(const Case& c, Path&& path) {
  auto seconds = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // DecodePicture into a block taken from the allocator as GetPicture takes
  // its own (the same size, taken and given back outside the timing), so
  // that both write the same memory: where a 12 MB block lies alone moves a
  // figure by several per cent here.
  auto decode_seconds = [&] {
    void* canvas = std::malloc(CanvasBytes(c.side));
    if (canvas == nullptr) std::abort();
    const double time = seconds([&] { DecodeOnce(c, static_cast<uint8_t*>(canvas)); });
    std::free(canvas);
    return time;
  };
  const int pairs = c.side >= 1000 ? 101 : 1001;
  std::vector<double> ratios;
  for (int i = 0; i < pairs + 2; ++i) {
    // Alternate which goes first, so that neither always meets the caches
    // as the other left them; the first two calls of each warm up.
    double decode = 0, other = 0;
    if (i % 2 == 0) {
      decode = decode_seconds();
      other = seconds(path);
    } else {
      other = seconds(path);
      decode = decode_seconds();
    }
    if (i >= 2) ratios.push_back(other / decode);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

// Keeps each run's time per iteration, to print ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  // With repetitions, the median of each benchmark's runs; else its one run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") seconds[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (seconds.find(run.run_name.str()) == seconds.end() || run.repetitions <= 1) {
        seconds[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Name(const char* what, const char* layout, int32_t side) {
  return std::string(what) + "/" + layout + "/" + std::to_string(side);
}

}  // namespace

// --write-textures DIR: the 2000 x 2000 texture of each layout, for the
// Windows timing host.
int WriteTextures(const char* dir) {
  for (const LayoutName& l : kLayouts) {
    const Case& c = GetCase(l.layout, 2000);
    const std::string path = std::string(dir) + "/" + l.name + "-2000.tex";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(c.texture.data(), 1, c.texture.size(), file) != c.texture.size()) return 1;
    std::fclose(file);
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
  for (int32_t side : kSides) {
    benchmark::RegisterBenchmark(("memcpy/canvas/" + std::to_string(side)).c_str(), BM_Memcpy, side);
    for (const LayoutName& l : kLayouts) {
      benchmark::RegisterBenchmark(Name("DecodePicture", l.name, side).c_str(), BM_DecodePicture, l.layout, side);
      if (l.layout == Layout::BlockColourOnly || l.layout == Layout::BlockExplicitAlpha) {
        benchmark::RegisterBenchmark(Name("squish", l.name, side).c_str(), BM_Squish, l.layout, side);
      }
      benchmark::RegisterBenchmark(Name("GetPicture_memory", l.name, side).c_str(), BM_GetPictureMemory, l.layout, side);
      benchmark::RegisterBenchmark(Name("convert_bmp", l.name, side).c_str(), BM_ConvertBmp, l.layout, side);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios, same run (time / time; lower is faster). To memcpy and squish: medians of the\n"
              "benchmarks above; GetPicture and convert: medians over calls timed in turns with DecodePicture.\n");
  std::printf("%-12s %5s  %14s  %14s  %16s  %16s\n", "layout", "side", "decode/memcpy", "decode/squish",
              "GetPicture/decode", "convert/decode");
  for (int32_t side : kSides) {
    for (const LayoutName& l : kLayouts) {
      const auto decode = reporter.seconds.find(Name("DecodePicture", l.name, side));
      if (decode == reporter.seconds.end()) continue;
      auto ratio = [&](const std::string& name, double base) {
        const auto other = reporter.seconds.find(name);
        return other == reporter.seconds.end() ? std::string("-") : std::to_string(base / other->second).substr(0, 5);
      };
      const Case& c = GetCase(l.layout, side);
      const dhtex::cli::Texture texture = CliTexture(c);
      // GetPicture and conversion: timed in turns with DecodePicture.
      auto over = [&](const char* what, auto&& path) {
        if (reporter.seconds.find(Name(what, l.name, side)) == reporter.seconds.end()) return std::string("-");
        return std::to_string(PairedRatioToDecode(c, path)).substr(0, 5);
      };
      std::printf("%-12s %5d  %14s  %14s  %16s  %16s\n", l.name, side,
                  ratio("memcpy/canvas/" + std::to_string(side), decode->second).c_str(),
                  ratio(Name("squish", l.name, side), decode->second).c_str(),
                  over("GetPicture_memory", [&] { GetPictureOnce(c); }).c_str(),
                  over("convert_bmp", [&] { ConvertOnce(texture); }).c_str());
    }
  }
  std::printf("\nTargets at 2000: decode/memcpy <= 2.0 (block, raw3, raw2), <= 3.0 (block_alpha, raw4);\n"
              "decode/squish <= 0.333 (3x faster); GetPicture/decode <= 1.05.\n");
  return 0;
}
