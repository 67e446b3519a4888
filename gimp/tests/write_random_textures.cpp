// SPDX-License-Identifier: MIT
// write_random_textures DIR COUNT SEED: writes COUNT of the decoder tests'
// random textures (every layout, odd sizes, cut short or with a few bytes
// more) as DIR/random-N.tex, for the tests of programs that read files.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/random_texture.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_random_textures DIR COUNT SEED\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  std::mt19937 random(static_cast<std::mt19937::result_type>(std::strtoul(argv[3], nullptr, 10)));
  for (int i = 0; i < count; ++i) {
    const dhtex::testing::RandomTexture texture = dhtex::testing::MakeRandomTexture(random);
    const std::string path = std::string(argv[1]) + "/random-" + std::to_string(i) + ".tex";
    FILE* file = std::fopen(path.c_str(), "wb");
    const size_t length = static_cast<size_t>(texture.available);
    if (file == nullptr || std::fwrite(texture.bytes.data(), 1, length, file) != length || std::fclose(file) != 0) {
      std::fprintf(stderr, "write_random_textures: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
