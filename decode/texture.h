// SPDX-License-Identifier: MIT
// dhtex texture decoding: the file layout, the size rule, the block and raw
// pixel decoders and the checkerboard canvas.
//
// Everything here works on byte buffers that the caller owns. Nothing is
// allocated, nothing is kept between calls, no exception is thrown and no
// operating-system function is called: the acceptance test answers why it
// refuses a texture, and each front-end tells its user in its own way.
#pragma once

#include <cstdint>

namespace dhtex {

// ---- File layout ----------------------------------------------------------

inline constexpr int32_t MinTextureLength = 96;
inline constexpr int32_t MaxPictureSide = 2000;
inline constexpr int32_t FixedPictureSide = 250;
inline constexpr uint8_t FixedSizeFormatByte = 0x74;
inline constexpr int32_t RawDataOffset = 86;
inline constexpr int32_t BlockDataOffset = 196;
inline constexpr int32_t FormatWordOffset = 64;
inline constexpr int32_t TextureSignatureLength = 19;
// Bytes that MeasurePicture reads: offsets 0 to 85.
inline constexpr int32_t MeasuredHeaderLength = 86;

// The six signed 16-bit size fields at offsets 74 to 84. Each side of the
// picture is the distance between the two fields of a pair; which pairs count
// depends on the kind, and offsets 80 and 82 serve both kinds.
struct SizeFieldPair {
  int32_t first;
  int32_t second;
};
inline constexpr SizeFieldPair BlockHeightFields{74, 80};
inline constexpr SizeFieldPair BlockWidthFields{82, 84};
inline constexpr SizeFieldPair RawWidthFields{76, 80};
inline constexpr SizeFieldPair RawHeightFields{78, 82};
static_assert(MeasuredHeaderLength == BlockWidthFields.second + 2, "the last size field ends the measured header");
// No decoder reads at or past this offset: raw data of the largest picture,
// 2000 x 2000 pixels of 4 bytes, after its header. Block data ends earlier.
inline constexpr int32_t MaxUsefulTextureLength = RawDataOffset + MaxPictureSide * MaxPictureSide * 4;

// "Talvor Texture file", without a terminating zero.
inline constexpr char TextureSignature[TextureSignatureLength + 1] = "Talvor Texture file";

// The checkerboard's two greys and the side of its squares.
inline constexpr uint8_t CheckerLight = 0x99;
inline constexpr uint8_t CheckerDark = 0x66;
inline constexpr int32_t CheckerSquare = 16;

// The checkerboard's grey at picture column x, row y (from the top).
inline uint8_t CheckerValue(int32_t x, int32_t y) {
  return ((x ^ y) & CheckerSquare) != 0 ? CheckerDark : CheckerLight;
}

// Little-endian reads; never a pointer cast on unaligned data.
inline uint32_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}
inline uint32_t ReadLe32(const uint8_t* bytes) { return ReadLe16(bytes) | (ReadLe16(bytes + 2) << 16); }
// And writes, for the tools around the decoder that make headers.
inline void WriteLe16(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}
inline void WriteLe32(uint8_t* bytes, uint32_t value) {
  WriteLe16(bytes, value & 0xFFFF);
  WriteLe16(bytes + 2, value >> 16);
}

inline uint32_t FormatWord(const uint8_t* texture) { return ReadLe32(texture + FormatWordOffset); }
inline uint8_t FormatByte(const uint8_t* texture) { return texture[FormatWordOffset]; }

// Bit 7 set and bits 0 to 3 clear: 0x80, 0x90, ..., 0xF0.
inline constexpr bool IsBlockKind(uint8_t format_byte) { return (format_byte & 0x8F) == 0x80; }

// Bytes of one canvas row: width * 3 rounded up to a multiple of 4. The last
// width mod 4 bytes of a row are spare and never written.
inline constexpr int32_t RowStride(int32_t width) { return (width * 3 + 3) & ~3; }

// A caller-owned area of width x height blue-green-red pixels, RowStride(width)
// bytes a row, the picture's bottom row first in memory.
struct PixelCanvas {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
};

// ---- Header and size rule -------------------------------------------------

// True when the first 19 bytes are the signature. The caller guarantees 19
// readable bytes.
bool HasTextureSignature(const uint8_t* bytes);

// Derives width and height from the header (86 readable bytes), stores both
// on every call, and answers 0 when each is at most MaxPictureSide, else -1.
int32_t MeasurePicture(const uint8_t* header, int32_t* width, int32_t* height);

// What the acceptance test found, in the order it tests.
enum class TextureCheck {
  Accepted,
  TooShort,       // fewer than MinTextureLength bytes; nothing was read
  NoSignature,    // the first 19 bytes are not the signature
  SizeOverLimit,  // a side over MaxPictureSide; width and height hold it
};

// The full acceptance test: length, signature, size rule, in that order,
// stopping at the first that fails. Width and height are written once the
// size rule runs (so also for SizeOverLimit).
TextureCheck CheckTexture(const uint8_t* texture, int32_t available, int32_t* width, int32_t* height);

// A few words for people on why a texture was refused ("" for Accepted).
const char* TextureCheckReason(TextureCheck check);

// ---- Pixel layouts --------------------------------------------------------

// How a texture's pixel data is laid out. The kind (FormatByte) decides
// between blocks and raw pixels; FormatWord against the picture's size
// decides which of them, once for the whole texture.
enum class Layout {
  BlockColourOnly,     // 8-byte colour blocks, every pixel opaque
  BlockExplicitAlpha,  // 16-byte blocks: 4-bit alpha, then colour
  Raw4,                // blue, green, red, alpha
  Raw3,                // blue, green, red, opaque
  Raw2,                // a 5:5:5 colour word, opaque
};

// Block data carries explicit alpha when
// width * height <= (FormatWord AND 0x00FFFF00); equality chooses alpha.
Layout BlockLayout(uint32_t format_word, int32_t width, int32_t height);

// Raw pixels take 4 bytes when n * 4 <= FormatWord (signed), else 3 when
// n * 3 <= FormatWord, else 2; equality chooses the larger size.
Layout RawLayout(uint32_t format_word, int32_t width, int32_t height);

// The layout that a FormatWord gives a picture of width x height: its first
// byte chooses the kind, then the block or the raw rule.
Layout LayoutOfFormatWord(uint32_t format_word, int32_t width, int32_t height);

// The layout of a texture that passed CheckTexture with this size.
inline Layout LayoutOf(const uint8_t* texture, int32_t width, int32_t height) {
  return LayoutOfFormatWord(FormatWord(texture), width, height);
}

inline constexpr bool IsBlockLayout(Layout layout) {
  switch (layout) {
    case Layout::BlockColourOnly:
    case Layout::BlockExplicitAlpha:
      return true;
    case Layout::Raw4:
    case Layout::Raw3:
    case Layout::Raw2:
      return false;
  }
  return false;  // not reached: a Layout is one of the five
}

// Where the pixel data begins: RawDataOffset or BlockDataOffset.
inline constexpr int32_t DataOffset(Layout layout) { return IsBlockLayout(layout) ? BlockDataOffset : RawDataOffset; }

// Bytes of one unit of pixel data: a block, or a raw pixel.
inline constexpr int32_t UnitSize(Layout layout) {
  switch (layout) {
    case Layout::BlockExplicitAlpha:
      return 16;
    case Layout::BlockColourOnly:
      return 8;
    case Layout::Raw4:
      return 4;
    case Layout::Raw3:
      return 3;
    case Layout::Raw2:
      return 2;
  }
  return 16;  // not reached: a Layout is one of the five
}

// True when the layout holds alpha of its own; the others are opaque.
inline constexpr bool LayoutHasAlpha(Layout layout) {
  switch (layout) {
    case Layout::BlockExplicitAlpha:
    case Layout::Raw4:
      return true;
    case Layout::BlockColourOnly:
    case Layout::Raw3:
    case Layout::Raw2:
      return false;
  }
  return false;  // not reached: a Layout is one of the five
}

// Bytes of pixel data that a complete picture of width x height needs in
// this layout, counted from its data offset: whole blocks of 4 x 4 pixels,
// or one unit a pixel.
int32_t CompletePixelDataLength(Layout layout, int32_t width, int32_t height);

// The same for a texture that passed CheckTexture with this size.
inline int32_t CompletePixelDataLength(const uint8_t* texture, int32_t width, int32_t height) {
  return CompletePixelDataLength(LayoutOf(texture, width, height), width, height);
}

// 5:6:5 and 5:5:5 colours widened to 8-bit channels (only the low 16 bits of
// the argument count). Inline: the raw decoder widens every 2-byte pixel.
inline int Widen5(uint32_t field) { return static_cast<int>((field << 3) | (field >> 2)); }
inline int Widen6(uint32_t field) { return static_cast<int>((field << 2) | (field >> 4)); }

inline void Expand565(uint32_t colour, int* blue, int* green, int* red) {
  *red = Widen5((colour >> 11) & 31);
  *green = Widen6((colour >> 5) & 63);
  *blue = Widen5(colour & 31);
}
inline void Expand555(uint32_t colour, int* blue, int* green, int* red) {
  *red = Widen5((colour >> 10) & 31);
  *green = Widen5((colour >> 5) & 31);
  *blue = Widen5(colour & 31);
}

// ---- Decoding -------------------------------------------------------------

// Both decoders blend the texture's pixels onto whatever the canvas holds,
// stop silently at the first block or pixel whose bytes are not all below
// `available`, and never write a spare row byte or outside the picture.
void DecodeBlockPixels(const uint8_t* texture, uint8_t* canvas, int32_t available, int32_t width, int32_t height);
void DecodeRawPixels(const uint8_t* texture, uint8_t* canvas, int32_t available, int32_t width, int32_t height);

// Paints every pixel of the canvas with 16 x 16 squares of 0x99 and 0x66, the
// top-left square light.
void FillCheckerboard(PixelCanvas canvas);

// The viewer's picture: the texture over the checkerboard. The texture must
// have passed CheckTexture with the canvas's width and height. The result is
// the same as FillCheckerboard followed by the kind's decoder.
void DecodePicture(const uint8_t* texture, int32_t available, PixelCanvas canvas);

// The texture's own pixels as top-down red-green-blue-alpha, 4 bytes a pixel,
// width * 4 bytes a row, no padding. 4-bit block alpha is widened (x 17), raw
// 4-byte alpha kept, everything else opaque; pixels the data does not hold are
// 0, 0, 0, 0. The texture must have passed CheckTexture with this size.
void DecodePictureRgba(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height);

// The canvas's pixels (the viewer's picture, say) as top-down opaque
// red-green-blue-alpha, 4 bytes a pixel, width * 4 bytes a row, no padding,
// for what draws RGBA; the spare row bytes are never read.
void RgbaFromCanvas(PixelCanvas canvas, uint8_t* rgba);

// The same pixels for a thumbnail: the texture's own alpha where the data
// holds pixels, and where it does not the checkerboard, opaque, as the viewer
// shows it, so that a texture cut short (or only a header) never becomes a
// thumbnail with nothing to see.
void DecodeThumbnailRgba(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height);

}  // namespace dhtex
