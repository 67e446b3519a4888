// SPDX-License-Identifier: MIT
// make_texture LAYOUT WIDTH HEIGHT DATA_BYTES OUT: writes a texture for the
// command-line tests. LAYOUT is block-colour, block-alpha, raw4, raw3 or raw2;
// the pixel data is the sample picture encoded for that layout, cut or padded
// with zeros to DATA_BYTES ("all": as encoded).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/test_textures.h"

using dhtex::Layout;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_texture LAYOUT WIDTH HEIGHT DATA_BYTES|all OUT\n");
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
  std::FILE* out = std::fopen(argv[5], "wb");
  if (out == nullptr || std::fwrite(texture.data(), 1, texture.size(), out) != texture.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[5]);
    return 1;
  }
  return 0;
}
