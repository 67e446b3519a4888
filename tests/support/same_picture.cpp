// SPDX-License-Identifier: MIT
// same_picture A.png B.png: answers 0 when both PNGs, read by libspng, hold
// the same pixels (as 8-bit RGBA: a 24-bit picture's alpha is 255), else
// says where they first differ and answers 1; 2 when one cannot be read.
#include <cstdio>
#include <string>

#include "support/expected_png.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_picture A.png B.png\n");
    return 2;
  }
  dhtex::testing::RgbaPicture pictures[2];
  for (int i = 0; i < 2; ++i) {
    if (!dhtex::testing::DecodePngWithSpng(dhtex::testing::ReadFileBytes(argv[1 + i]), pictures[i])) {
      std::printf("%s: not a PNG that libspng reads\n", argv[1 + i]);
      return 2;
    }
  }
  const std::string difference = dhtex::testing::PictureDifference(pictures[0], pictures[1]);
  if (difference.empty()) return 0;
  std::printf("%s against %s: %s\n", argv[1], argv[2], difference.c_str());
  return 1;
}
