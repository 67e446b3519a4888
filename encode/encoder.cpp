// SPDX-License-Identifier: MIT
// A whole texture: the original's header, then its layout filled with the
// picture, keeping each block or raw pixel the picture did not change.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "decode/texture.h"
#include "encoder.h"
#include "worker_pool.h"

namespace dhtex {

namespace {

size_t PixelIndex(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

bool SamePixel(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

struct BlockJob {
  const uint8_t* original;
  int32_t available;
  const uint8_t* rgba;
  const uint8_t* decoded;  // what the original decodes to, same shape as rgba (where it holds blocks)
  int32_t width, height;
  Layout layout;  // one of the two block layouts
  uint8_t* data;  // the output's pixel data
};

struct RowCounts {
  int32_t kept = 0, fresh = 0;
  bool alpha_dropped = false;
};

// Blocks first to end - 1, counted left to right along each block row and
// the rows top-down.
RowCounts EncodeBlockRun(const BlockJob& job, int32_t first, int32_t end) {
  RowCounts counts;
  const bool explicit_alpha = job.layout == Layout::BlockExplicitAlpha;
  const int32_t size = UnitSize(job.layout);
  const int32_t columns = (job.width + 3) / 4;
  // The last block encoded anew, for the next one that has the same pixels:
  // in drawings and text most blocks are one plain colour, in runs.
  uint8_t last_pixels[64];
  uint32_t last_mask = 0;  // no block: every block has a pixel in the picture
  uint8_t last_block[16];
  for (int32_t index = first; index < end; ++index) {
    const int32_t bx = index % columns, by = index / columns;
    const int32_t offset = DataOffset(job.layout) + index * size;
    uint8_t* target = job.data + static_cast<size_t>(index) * static_cast<size_t>(size);

    // The block's 16 picture pixels; those past the picture's edge stay out
    // of the mask and the comparison, and 0 in `pixels`. Only a block that
    // the original holds whole can be kept.
    const bool held = offset + size <= job.available;
    uint8_t pixels[64] = {};
    uint32_t mask = 0;
    bool unchanged = held;
    bool translucent = false;
    for (int i = 0; i < 16; ++i) {
      const int32_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
      if (x >= job.width || y >= job.height) continue;
      mask |= 1u << i;
      const size_t at = PixelIndex(x, y, job.width) * 4;
      std::memcpy(pixels + 4 * i, job.rgba + at, 4);
      unchanged = unchanged && SamePixel(job.rgba + at, job.decoded + at);
      translucent = translucent || job.rgba[at + 3] < 255;
    }
    if (unchanged) {
      std::memcpy(target, job.original + offset, static_cast<size_t>(size));
      ++counts.kept;
      continue;
    }
    ++counts.fresh;
    if (!explicit_alpha) counts.alpha_dropped = counts.alpha_dropped || translucent;
    if (mask == last_mask && std::memcmp(pixels, last_pixels, sizeof pixels) == 0) {
      std::memcpy(target, last_block, static_cast<size_t>(size));
      continue;
    }
    if (explicit_alpha) {
      CompressAlphaBlock(pixels, mask, target);
      CompressColourBlock(pixels, mask, true, target + 8);
    } else {
      CompressColourBlock(pixels, mask, false, target);
    }
    std::memcpy(last_pixels, pixels, sizeof pixels);
    last_mask = mask;
    std::memcpy(last_block, target, static_cast<size_t>(size));
  }
  return counts;
}

// Threads take runs of consecutive blocks (across the ends of block rows),
// many more runs than threads: a block of many colours costs up to a hundred
// times one of a single colour, and in text and drawings such blocks gather
// in a few rows (one row of a line of text can be a seventh of the work), so
// the pieces must be small enough that whoever takes the last of them is not
// long behind the others. Each piece costs a step of a counter that all the
// threads share, so they are not smaller than they need to be. At most 8
// blocks: longer runs on the edges of a drawing held the last thread back
// (docs/performance.md).
constexpr int64_t kPiecesAThread = 48;
constexpr int32_t kMostBlocksAPiece = 8;

int32_t BlocksAPiece(int32_t blocks, unsigned threads) {
  if (threads <= 1) return std::max(blocks, 1);
  const int64_t wanted = blocks / (static_cast<int64_t>(threads) * kPiecesAThread);
  return static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, kMostBlocksAPiece));
}

EncodeSummary EncodeBlocks(const BlockJob& job, unsigned threads) {
  const int32_t blocks = ((job.width + 3) / 4) * ((job.height + 3) / 4);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const int32_t blocks_a_piece = BlocksAPiece(blocks, threads);
  const int32_t pieces = (blocks + blocks_a_piece - 1) / blocks_a_piece;
  std::vector<RowCounts> counts(static_cast<size_t>(pieces));
  ForEachPiece(pieces, threads, [&](int32_t piece) {
    const int32_t first = piece * blocks_a_piece;
    counts[static_cast<size_t>(piece)] = EncodeBlockRun(job, first, std::min(first + blocks_a_piece, blocks));
  });

  EncodeSummary summary;
  for (const RowCounts& piece : counts) {
    summary.units_kept += piece.kept;
    summary.units_new += piece.fresh;
    summary.alpha_dropped = summary.alpha_dropped || piece.alpha_dropped;
  }
  return summary;
}

// Raw pixels of kSize bytes.
template <int32_t kSize>
EncodeSummary EncodeRaw(const uint8_t* original, int32_t available, const uint8_t* rgba, const uint8_t* decoded,
                        int32_t width, int32_t height, uint8_t* data) {
  EncodeSummary summary;
  int32_t offset = RawDataOffset;
  // Raw data runs bottom-up: data row j is picture row height - 1 - j.
  for (int32_t j = 0; j < height; ++j) {
    const int32_t y = height - 1 - j;
    for (int32_t x = 0; x < width; ++x, offset += kSize, data += kSize) {
      const size_t at = PixelIndex(x, y, width) * 4;
      const uint8_t* p = rgba + at;
      if (offset + kSize <= available && SamePixel(p, decoded + at)) {
        std::memcpy(data, original + offset, static_cast<size_t>(kSize));
        ++summary.units_kept;
        continue;
      }
      ++summary.units_new;
      if constexpr (kSize == 4) {
        data[0] = p[2], data[1] = p[1], data[2] = p[0], data[3] = p[3];
      } else if constexpr (kSize == 3) {
        data[0] = p[2], data[1] = p[1], data[2] = p[0];
        summary.alpha_dropped = summary.alpha_dropped || p[3] < 255;
      } else {
        static_assert(kSize == 2, "raw pixels are 4, 3 or 2 bytes");
        WriteLe16(data, Pack555(p[0], p[1], p[2]));
        summary.alpha_dropped = summary.alpha_dropped || p[3] < 255;
      }
    }
  }
  return summary;
}

// A decoder that reads every raw pixel as 4 bytes shows the last pixel of 3-
// or 2-byte data only when 1 or 2 bytes follow it (ours needs only the
// pixel's own bytes, docs/format.md). Those of the original's
// bytes that follow its complete data are kept, up to that many, so that a
// picture the original showed whole stays whole.
int32_t KeptTailLength(const uint8_t* original, int32_t available, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const Layout layout = LayoutOf(original, width, height);
  int32_t needed = 0;
  switch (layout) {
    case Layout::BlockColourOnly:
    case Layout::BlockExplicitAlpha:
    case Layout::Raw4:
      return 0;
    case Layout::Raw3:
      needed = 1;
      break;
    case Layout::Raw2:
      needed = 2;
      break;
  }
  const int32_t end = DataOffset(layout) + CompletePixelDataLength(layout, width, height);
  return std::clamp(available - end, 0, needed);
}

}  // namespace

size_t EncodedTextureLength(const uint8_t* original, int32_t available, int32_t width, int32_t height) {
  const Layout layout = LayoutOf(original, width, height);
  const size_t length = static_cast<size_t>(DataOffset(layout)) +
                        static_cast<size_t>(CompletePixelDataLength(layout, width, height)) +
                        static_cast<size_t>(KeptTailLength(original, available, width, height));
  return std::max(length, static_cast<size_t>(MinTextureLength));
}

EncodeSummary EncodeTexture(const uint8_t* original, int32_t available, const uint8_t* rgba, int32_t width,
                            int32_t height, uint8_t* out, const EncodeOptions& options) {
  const Layout layout = LayoutOf(original, width, height);
  const int32_t offset = DataOffset(layout);
  const size_t length = EncodedTextureLength(original, available, width, height);
  // The header, then zeros where the original is shorter than its header.
  const int32_t header_kept = std::min(available, offset);
  std::memcpy(out, original, static_cast<size_t>(header_kept));
  std::memset(out + header_kept, 0, static_cast<size_t>(offset - header_kept));
  // Every block or raw pixel of the data is written below; after them come
  // the kept tail and zeros up to the least length.
  const int32_t end = offset + (width > 0 && height > 0 ? CompletePixelDataLength(layout, width, height) : 0);
  const int32_t tail = KeptTailLength(original, available, width, height);
  std::memcpy(out + end, original + end, static_cast<size_t>(tail));
  std::memset(out + end + tail, 0, length - static_cast<size_t>(end + tail));
  if (width <= 0 || height <= 0) return {};

  // What the original's units show, to find those the picture left as they
  // were; an original that holds no whole unit (a header alone, to make a
  // texture from nothing) keeps none, and needs no decoding.
  std::vector<uint8_t> decoded;
  if (available - offset >= UnitSize(layout)) {
    decoded.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    DecodePictureRgba(original, available, decoded.data(), width, height);
  }
  uint8_t* data = out + offset;
  switch (layout) {
    case Layout::BlockColourOnly:
    case Layout::BlockExplicitAlpha:
      return EncodeBlocks(BlockJob{original, available, rgba, decoded.data(), width, height, layout, data},
                          options.threads);
    case Layout::Raw4:
      return EncodeRaw<4>(original, available, rgba, decoded.data(), width, height, data);
    case Layout::Raw3:
      return EncodeRaw<3>(original, available, rgba, decoded.data(), width, height, data);
    case Layout::Raw2:
      return EncodeRaw<2>(original, available, rgba, decoded.data(), width, height, data);
  }
  return {};  // not reached: a Layout is one of the five
}

}  // namespace dhtex
