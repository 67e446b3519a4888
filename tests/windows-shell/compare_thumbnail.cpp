// SPDX-License-Identifier: MIT
// compare_thumbnail PNG DUMP: the thumbnail `dhtex thumbnail` wrote as PNG and
// the one the shell extension made (the Windows host's dump: width and height
// as little-endian 32-bit numbers, then top-down BGRA) hold the same pixels.
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode/texture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns false just when the file cannot be opened. An empty file succeeds with empty bytes, so
// main tests the dump's size before it reads the two numbers at its start.
bool ReadFile(const char* path, Bytes& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool DecodePng(const Bytes& png, uint32_t& width, uint32_t& height, Bytes& rgba) {
  spng_ctx* context = spng_ctx_new(0);
  if (context == nullptr) return false;
  spng_ihdr header{};
  size_t size = 0;
  // The steps run in this order and stop at the first failure. The size is asked for the same
  // RGBA8 format that the decode below uses, so the buffer has exactly the length the decoder
  // fills.
  bool ok = spng_set_png_buffer(context, png.data(), png.size()) == 0 && spng_get_ihdr(context, &header) == 0 &&
            spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) {
    rgba.resize(size);
    ok = spng_decode_image(context, rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    width = header.width;
    height = header.height;
  }
  spng_ctx_free(context);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PNG DUMP\n", argv[0]);
    return 2;
  }
  Bytes png, dump, rgba;
  uint32_t width = 0, height = 0;
  if (!ReadFile(argv[1], png) || !DecodePng(png, width, height, rgba)) {
    std::printf("cannot decode %s\n", argv[1]);
    return 1;
  }
  if (!ReadFile(argv[2], dump) || dump.size() < 8) {
    std::printf("cannot read %s\n", argv[2]);
    return 1;
  }
  const uint32_t dump_width = dhtex::ReadLe32(dump.data()), dump_height = dhtex::ReadLe32(dump.data() + 4);
  // Once this passes, every index in the loop below lies inside both buffers. The product is taken
  // in size_t: a 32x21 picture needs 8 + 32 * 21 * 4 = 2696 bytes, and a dump with even one byte
  // more is refused.
  if (dump_width != width || dump_height != height || dump.size() != 8 + size_t(width) * height * 4) {
    std::printf("%s is %ux%u, %s is %ux%u (%zu bytes)\n", argv[1], width, height, argv[2], dump_width, dump_height,
                dump.size());
    return 1;
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    const uint8_t* p = &rgba[i * 4];
    const uint8_t* q = &dump[8 + i * 4];
    // The PNG side is RGBA and the dump BGRA, so red at p[0] is compared with q[2] and blue at
    // p[2] with q[0].
    if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != q[3]) {
      if (differing++ == 0) first = i;
    }
  }
  if (differing != 0) {
    // The pixel index becomes a column and a row: index 70 in a picture 32 wide is (6, 2).
    std::printf("%zu of %u pixels differ, the first at (%zu, %zu)\n", differing, width * height, first % width,
                first / width);
    return 1;
  }
  return 0;
}
