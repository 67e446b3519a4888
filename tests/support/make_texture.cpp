// SPDX-License-Identifier: MIT
// make_texture LAYOUT WIDTH HEIGHT DATA_BYTES OUT: writes a texture for the
// command-line tests. LAYOUT is block-colour, block-alpha, raw4, raw3 or raw2;
// the pixel data is the sample picture encoded for that layout, cut or padded
// with zeros to DATA_BYTES ("all": as encoded).
//
// make_texture random SEED COUNT DIR: writes COUNT random textures of the
// decoder's tests (every layout, odd sizes, cut short or with bytes to
// spare) as DIR/random-N.tex, for the front-ends' tests to compare with the
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "fixtures/test_textures.h"
#include "support/random_texture.h"

using dhtex::Layout;

namespace {

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes, 1, size, out) != size || std::fclose(out) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

int WriteRandomTextures(unsigned seed, int count, const std::string& dir) {
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const dhtex::testing::RandomTexture t = dhtex::testing::MakeRandomTexture(random);
    if (!WriteFile(dir + "/random-" + std::to_string(i) + ".tex", t.bytes.data(), static_cast<size_t>(t.available)))
      return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "random") == 0) {
    return WriteRandomTextures(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]), argv[4]);
  }
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: make_texture LAYOUT WIDTH HEIGHT DATA_BYTES|all OUT\n"
                 "       make_texture random SEED COUNT DIR\n");
    return 2;
  }
  const std::string name = argv[1];
  Layout layout;
  if (name == "block-colour")
    layout = Layout::BlockColourOnly;
  else if (name == "block-alpha")
    layout = Layout::BlockExplicitAlpha;
  else if (name == "raw4")
    layout = Layout::Raw4;
  else if (name == "raw3")
    layout = Layout::Raw3;
  else if (name == "raw2")
    layout = Layout::Raw2;
  else {
    std::fprintf(stderr, "make_texture: unknown layout %s\n", argv[1]);
    return 2;
  }
  const int32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  dhtex::fixtures::Bytes data;
  if (width > 0 && height > 0) {
    data = dhtex::fixtures::EncodePixelData(layout, dhtex::fixtures::SamplePicture(width, height), width, height);
  }
  if (std::strcmp(argv[4], "all") != 0) data.resize(std::strtoul(argv[4], nullptr, 10), 0);
  const dhtex::fixtures::Bytes texture = dhtex::fixtures::MakeTexture(layout, width, height, data);
  return WriteFile(argv[5], texture.data(), texture.size()) ? 0 : 1;
}
