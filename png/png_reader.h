// SPDX-License-Identifier: MIT
// Pictures in: any PNG that libspng reads, as 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "png/bytes.h"

namespace dhtex {

// Decodes a PNG of any colour type and bit depth (grey, palette, 16-bit, with
// or without alpha or tRNS) to top-down red-green-blue-alpha, 8 bits a
// channel. Pictures with a side over `max_side` are refused before their
// pixels are decoded. On failure answers false with `error` for people;
// width and height are the header's once it was read, else -1.
bool ReadPngRgba(const uint8_t* png, size_t size, uint32_t max_side, Bytes& rgba, int32_t& width, int32_t& height,
                 std::string& error);

}  // namespace dhtex
