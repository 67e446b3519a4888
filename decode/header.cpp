// SPDX-License-Identifier: MIT
// Signature, size rule and acceptance test.
#include "texture.h"

namespace dhtex {

namespace {

// Decides whether bytes are a texture, how large its picture is and which pixel layout it has.
// CheckTexture tests the length before anything else, because the signature and size steps read
// the header with no bound of their own. The layout functions compare the picture's area with the
// format word, and CompletePixelDataLength turns the chosen layout into a byte count.
int32_t SignedField(const uint8_t* header, int32_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(ReadLe16(header + offset)));
}

// The order of the two fields does not matter: -8 and 8 give 16, and so do 8 and -8.
int32_t PairDistance(const uint8_t* header, SizeFieldPair pair) {
  const int32_t difference = SignedField(header, pair.second) - SignedField(header, pair.first);
  return difference < 0 ? -difference : difference;
}

}  // namespace

bool HasTextureSignature(const uint8_t* bytes) {
  for (int32_t i = 0; i < TextureSignatureLength; ++i) {
    if (bytes[i] != static_cast<uint8_t>(TextureSignature[i])) return false;
  }
  return true;
}

int32_t MeasurePicture(const uint8_t* header, int32_t* width, int32_t* height) {
  const uint8_t format_byte = FormatByte(header);
  int32_t measured_width;
  int32_t measured_height;
  if (IsBlockKind(format_byte)) {
    measured_height = PairDistance(header, BlockHeightFields);
    measured_width = PairDistance(header, BlockWidthFields);
  } else {
    measured_width = PairDistance(header, RawWidthFields);
    measured_height = PairDistance(header, RawHeightFields);
  }
  if (format_byte == FixedSizeFormatByte) {
    measured_width = FixedPictureSide;
    measured_height = FixedPictureSide;
  }
  *width = measured_width;
  *height = measured_height;
  // Both sides are already stored, so a caller can report a size that is refused. A side of 0
  // passes; the decoders return early on it.
  return measured_width > MaxPictureSide || measured_height > MaxPictureSide ? -1 : 0;
}

TextureCheck CheckTexture(const uint8_t* texture, int32_t available, int32_t* width, int32_t* height) {
  if (available < MinTextureLength) return TextureCheck::TooShort;
  if (!HasTextureSignature(texture)) return TextureCheck::NoSignature;
  if (MeasurePicture(texture, width, height) != 0) return TextureCheck::SizeOverLimit;
  return TextureCheck::Accepted;
}

const char* TextureCheckReason(TextureCheck check) {
  switch (check) {
    case TextureCheck::Accepted:
      return "";
    case TextureCheck::TooShort:
      return "too short for a texture";
    case TextureCheck::NoSignature:
      return "not a texture: no \"Talvor Texture file\" signature";
    case TextureCheck::SizeOverLimit:
      return "picture size over the limit of 2000 x 2000";
  }
  return "";
}

// The mask drops the format byte and the top byte. For 64 x 64, an area of 4096, a masked word of
// 4096 gives explicit alpha and 2048 colour only.
Layout BlockLayout(uint32_t format_word, int32_t width, int32_t height) {
  return static_cast<uint32_t>(width * height) <= (format_word & 0x00FFFF00u) ? Layout::BlockExplicitAlpha
                                                                              : Layout::BlockColourOnly;
}

// Here the whole word counts, as a signed number. For 10 x 10, 400 or more gives Raw4, 300 to 399
// Raw3, and less, or a negative value, Raw2.
Layout RawLayout(uint32_t format_word, int32_t width, int32_t height) {
  const int32_t pixels = width * height;
  const int32_t limit = static_cast<int32_t>(format_word);
  if (pixels * 4 <= limit) return Layout::Raw4;
  if (pixels * 3 <= limit) return Layout::Raw3;
  return Layout::Raw2;
}

Layout LayoutOfFormatWord(uint32_t format_word, int32_t width, int32_t height) {
  return IsBlockKind(static_cast<uint8_t>(format_word)) ? BlockLayout(format_word, width, height)
                                                        : RawLayout(format_word, width, height);
}

int32_t CompletePixelDataLength(Layout layout, int32_t width, int32_t height) {
  // Partial blocks at the edges count as whole ones: 5 x 5 pixels take 2 x 2 blocks.
  if (IsBlockLayout(layout)) return ((width + 3) / 4) * ((height + 3) / 4) * UnitSize(layout);
  return width * height * UnitSize(layout);
}

}  // namespace dhtex
