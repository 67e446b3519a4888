// SPDX-License-Identifier: MIT
// An edited picture back into a texture, all in memory: a PNG's bytes (or the
// picture's RGBA pixels) and the original texture's bytes in, the new
// texture's bytes out. What `dhtex encode --like` does once it has read both
// files, and what any other front-end that writes textures calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/texture.h"
#include "encode/encoder.h"
#include "png/bytes.h"

namespace dhtex {

// The largest PNG that EncodeLike takes: over twice the picture of the
// largest texture at 16 bits a channel with alpha, room for any PNG writer.
inline constexpr size_t MostPngBytes = size_t(64) << 20;
static_assert(MostPngBytes >= size_t(2) * 8 * size_t(MaxPictureSide) * size_t(MaxPictureSide));

// Decodes the PNG (any colour type and bit depth; into `picture` when given),
// checks it against the original, whose first `original_length` bytes are
// given, and encodes the new texture into `texture` (replaced whole). The
// names are only for messages (an empty `png_name`: said of "the picture", or
// the reason alone). On failure answers false with `error`, one line for
// people, and leaves `texture` as it was.
bool EncodeLike(const Bytes& png, const std::string& png_name, const uint8_t* original, int32_t original_length,
                const std::string& original_name, Bytes& texture, EncodeSummary& summary, std::string& error,
                const EncodeOptions& options = {}, Bytes* picture = nullptr);

// The same for a picture already in memory: `rgba` is width x height pixels,
// top-down red-green-blue-alpha, width * 4 bytes a row. A picture of another
// size than the original's is refused, naming both sizes, before any pixel is
// read (`rgba` may then be null).
bool EncodeLikeRgba(const uint8_t* rgba, int32_t width, int32_t height, const std::string& picture_name,
                    const uint8_t* original, int32_t original_length, const std::string& original_name, Bytes& texture,
                    EncodeSummary& summary, std::string& error, const EncodeOptions& options = {});

// What a layout without room for alpha is called in a warning, or "" when the
// layout of the original (which passed CheckTexture with this size) keeps alpha.
std::string LayoutWithoutAlpha(const uint8_t* original, int32_t width, int32_t height);

// The warning (without "warning: ") for an encoding whose summary says alpha
// was dropped: the picture, the original and the original's layout named.
std::string AlphaDroppedWarning(const std::string& picture_name, const uint8_t* original, int32_t width, int32_t height,
                                const std::string& original_name);

}  // namespace dhtex
