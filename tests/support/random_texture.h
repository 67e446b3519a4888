// SPDX-License-Identifier: MIT
// Random textures of every layout for the tests: odd sizes, random
// truncation (or a few bytes more than complete), alpha as textures have it.
#pragma once

#include <cstdint>
#include <random>

#include "fixtures/test_textures.h"

namespace dhtex::testing {

struct RandomTexture {
  fixtures::Bytes bytes;
  int32_t available;
  int32_t width, height;
};

RandomTexture MakeRandomTexture(std::mt19937& random);

}  // namespace dhtex::testing
