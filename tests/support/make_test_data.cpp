// SPDX-License-Identifier: MIT
// make_test_data DIR: writes the shared test files into DIR (tests/data/):
// the samples, the bad and edge textures, the expected pictures of every
// texture that shows and manifest.tsv (test_data.h describes them).
// make_test_data --check DIR: answers 1, naming each file, when DIR does not
// hold exactly those bytes.
//
// The expected pictures come from the reference decoder, which is written
// from the format's description alone, never from decode/.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode/texture.h"  // the header layout's constants only
#include "fixtures/samples.h"
#include "fixtures/test_textures.h"
#include "png/png_writer.h"
#include "support/reference_decoder.h"
#include "support/test_data.h"

namespace {

using dhtex::Layout;
using dhtex::fixtures::Bytes;
using dhtex::fixtures::MakeHeader;
using dhtex::test_data::Entry;
using dhtex::test_data::Expectation;
using dhtex::test_data::Reason;

// A texture of the set, with the size its header measures (set here by hand,
// so that nothing of decode/ decides what is expected).
struct TestFile {
  std::string file;  // relative to the data directory
  Bytes bytes;
  Expectation expectation;
  Reason reason;
  int32_t width = 0, height = 0;
};

Bytes Sized(Bytes bytes, size_t size, uint8_t filler = 0) {
  bytes.resize(size, filler);
  return bytes;
}

// Pixel data of the sample picture in `layout`, cut to `kept` bytes.
Bytes PixelData(Layout layout, int32_t width, int32_t height, size_t kept = SIZE_MAX) {
  Bytes data = dhtex::fixtures::EncodePixelData(layout, dhtex::fixtures::SamplePicture(width, height), width, height);
  if (kept < data.size()) data.resize(kept);
  return data;
}

Bytes Texture(uint32_t format_word, int32_t width, int32_t height, const Bytes& data) {
  Bytes texture = MakeHeader(format_word, width, height);
  texture.insert(texture.end(), data.begin(), data.end());
  return texture;
}

Bytes CutTexture(Layout layout, int32_t width, int32_t height, size_t kept) {
  return Texture(dhtex::fixtures::FormatWordFor(layout, width, height), width, height,
                 PixelData(layout, width, height, kept));
}

std::vector<TestFile> TestFiles() {
  std::vector<TestFile> files;
  // The shipped samples (samples/ holds the same bytes, for users), so that
  // the set is one folder that any host can be given.
  for (const auto& recipe : dhtex::fixtures::Samples()) {
    files.push_back({std::string(recipe.file_name), dhtex::fixtures::BuildSample(recipe),
                     recipe.pixel_data_kept >= 0 ? Expectation::CutShort : Expectation::Picture, Reason::None,
                     recipe.width, recipe.height});
  }
  const Bytes raw_4x4 = MakeHeader(0x41, 4, 4);
  auto refused = [&](const char* name, Bytes bytes, Reason reason) {
    files.push_back({name, std::move(bytes), Expectation::Refused, reason});
  };
  refused("empty.tex", {}, Reason::TooShort);
  refused("signature-only.tex", Bytes(raw_4x4.begin(), raw_4x4.begin() + 19), Reason::TooShort);
  refused("header-95-bytes.tex", Sized(raw_4x4, 95), Reason::TooShort);
  Bytes capital = Sized(raw_4x4, 200);
  capital[15] = 'F';  // "Talvor Texture File", as the file-type description spells it
  refused("capital-file.tex", capital, Reason::NoSignature);
  refused("zeros.tex", Bytes(4096, 0), Reason::NoSignature);
  // A LaTeX file named *.tex, long enough to be tested for the signature.
  const std::string latex =
      "\\documentclass{article}\n\\title{Talvor Texture file}\n\\begin{document}\n\\maketitle\n"
      "The signature is in the text, not at the start.\n\\end{document}\n";
  refused("latex.tex", Bytes(latex.begin(), latex.end()), Reason::NoSignature);
  refused("raw-2001x5.tex", Sized(MakeHeader(0, 2001, 5), 100), Reason::SizeOverLimit);
  Bytes widest = Sized(MakeHeader(0, 0, 10), 100);
  dhtex::WriteLe16(&widest[76], 0x8000);  // -32768 .. 32767 measures 65535, which must not wrap
  dhtex::WriteLe16(&widest[80], 0x7FFF);
  refused("raw-65535-wide.tex", widest, Reason::SizeOverLimit);
  refused("block-8x2001.tex", Sized(MakeHeader(0x80, 8, 2001), 300), Reason::SizeOverLimit);
  refused("raw-0x5.tex", Sized(MakeHeader(0, 0, 5), 96 + 10), Reason::NoPixels);
  refused("block-8x0.tex", Sized(MakeHeader(0x80, 8, 0), 300), Reason::NoPixels);

  auto shown = [&](const char* name, Bytes bytes, Expectation expectation, int32_t width, int32_t height) {
    files.push_back({name, std::move(bytes), expectation, Reason::None, width, height});
  };
  // The largest picture, of which the file holds the header and two
  // transparent pixels.
  shown("raw-2000x2000-header-only.tex",
        Sized(MakeHeader(dhtex::fixtures::FormatWordFor(Layout::Raw4, 2000, 2000), 2000, 2000), 96),
        Expectation::CutShort, 2000, 2000);
  shown("block-header-only.tex", MakeHeader(0x80, 64, 32), Expectation::CutShort, 64, 32);
  shown("block-96-bytes.tex", Sized(MakeHeader(0x180, 40, 24), 96), Expectation::CutShort, 40, 24);
  // Cut short in the layouts the samples do not cut, each inside a block or a
  // pixel.
  shown("cut-short-dxt3.tex", CutTexture(Layout::BlockExplicitAlpha, 48, 40, 16 * 13 + 9), Expectation::CutShort, 48,
        40);
  shown("cut-short-bgra.tex", CutTexture(Layout::Raw4, 40, 30, 4 * 40 * 11 + 6), Expectation::CutShort, 40, 30);
  shown("cut-short-555.tex", CutTexture(Layout::Raw2, 40, 30, 2 * 40 * 17 + 1), Expectation::CutShort, 40, 30);
  // FormatByte 0x74: 250 x 250 whatever the size fields say (3000 x 3000
  // here); FormatWord 0x3D074 takes 3-byte pixels.
  shown("fixed-250.tex", Texture(0x3D074, 3000, 3000, PixelData(Layout::Raw3, 250, 250, 3 * 250 * 40 + 2)),
        Expectation::CutShort, 250, 250);
  // 0xF0 is of the block kind, 0xF4 of the raw kind (4-byte pixels: 30 * 4
  // <= 0xF4).
  shown("block-f0-5x6.tex", Texture(0xF0, 5, 6, PixelData(Layout::BlockColourOnly, 5, 6)), Expectation::Picture, 5, 6);
  shown("raw-f4-6x5.tex", Texture(0xF4, 6, 5, PixelData(Layout::Raw4, 6, 5)), Expectation::Picture, 6, 5);
  // Bytes after the picture change nothing.
  shown("ring-dxt1-trailing.tex",
        Sized(dhtex::fixtures::BuildSample(dhtex::fixtures::Samples()[0]),
              dhtex::fixtures::BuildSample(dhtex::fixtures::Samples()[0]).size() + 1000, 0xA5),
        Expectation::Picture, 96, 64);
  return files;
}

// Every file that DIR must hold, by its path relative to DIR.
bool Outputs(std::map<std::string, Bytes>& outputs) {
  std::string manifest =
      "# The shared test textures: FILE (relative to this folder), then picture, cut-short or refused,\n"
      "# then the reason of a refusal: too-short, no-signature, size-over-limit or no-pixels (else -).\n"
      "# Written by make_test_data with the expected pictures in expected/; tests/support/test_data.h reads it.\n";
  for (const TestFile& file : TestFiles()) {
    Entry entry;
    std::string error;
    if (!dhtex::test_data::ParseManifestLine(file.file + "\t" + dhtex::test_data::ExpectationKey(file.expectation) +
                                                 "\t" + dhtex::test_data::ReasonKey(file.reason),
                                             entry, error)) {
      std::fprintf(stderr, "make_test_data: %s\n", error.c_str());
      return false;
    }
    manifest += dhtex::test_data::ManifestLine(entry) + "\n";
    outputs[file.file] = file.bytes;
    if (!entry.Shown()) continue;
    const auto available = static_cast<int32_t>(file.bytes.size());
    Bytes canvas(static_cast<size_t>(dhtex::RowStride(file.width)) * static_cast<size_t>(file.height), 0);
    dhtex::reference::DecodePicture(file.bytes.data(), available, canvas.data(), file.width, file.height);
    const Bytes rgba = dhtex::reference::DecodeRgba(file.bytes.data(), available, file.width, file.height);
    Bytes thumbnail_rgba = dhtex::reference::DecodeThumbnailRgba(file.bytes.data(), available, file.width, file.height);
    for (size_t i = 0; i < thumbnail_rgba.size(); i += 4) {
      if (thumbnail_rgba[i + 3] == 0) std::memset(&thumbnail_rgba[i], 0, 3);
    }
    Bytes picture, alpha, thumbnail;
    if (!dhtex::EncodePngFromCanvas(canvas.data(), file.width, file.height, picture, error, 9) ||
        !dhtex::EncodePngFromRgba(rgba.data(), file.width, file.height, alpha, error, 9) ||
        !dhtex::EncodePngFromRgba(thumbnail_rgba.data(), file.width, file.height, thumbnail, error, 9)) {
      std::fprintf(stderr, "make_test_data: %s: %s\n", file.file.c_str(), error.c_str());
      return false;
    }
    outputs["expected/" + entry.name + ".png"] = picture;
    outputs["expected/" + entry.name + "-alpha.png"] = alpha;
    outputs["expected/" + entry.name + "-thumbnail.png"] = thumbnail;
  }
  outputs["manifest.tsv"] = Bytes(manifest.begin(), manifest.end());
  return true;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: make_test_data [--check] DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  std::map<std::string, Bytes> outputs;
  if (!Outputs(outputs)) return 1;
  if (check) {
    int stale = 0;
    for (const auto& [name, bytes] : outputs) {
      if (!std::filesystem::is_regular_file(dir / name) || ReadBytes(dir / name) != bytes) {
        std::printf("%s differs from what make_test_data writes\n", (dir / name).string().c_str());
        ++stale;
      }
    }
    std::error_code error;
    for (const auto& found : std::filesystem::recursive_directory_iterator(dir, error)) {
      const std::string name = std::filesystem::relative(found.path(), dir).generic_string();
      if (found.is_regular_file() && outputs.count(name) == 0) {
        std::printf("%s is not one of the files make_test_data writes\n", found.path().string().c_str());
        ++stale;
      }
    }
    if (error) {
      std::printf("cannot list %s: %s\n", dir.string().c_str(), error.message().c_str());
      return 1;
    }
    if (stale != 0) std::printf("%d files are out of date: run make_test_data %s\n", stale, dir.string().c_str());
    return stale == 0 ? 0 : 1;
  }
  for (const auto& [name, bytes] : outputs) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::perror(path.string().c_str());
      return 1;
    }
  }
  return 0;
}
