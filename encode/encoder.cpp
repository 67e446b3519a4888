// A whole texture: the original's header, then its layout filled with the
// picture, keeping each block or raw pixel the picture did not change.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/texture.h"
#include "encoder.h"

namespace dhtex {

namespace {

int32_t DataOffsetOf(const uint8_t* original) {
  return IsBlockKind(FormatByte(original)) ? BlockDataOffset : RawDataOffset;
}

size_t PixelIndex(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

bool SamePixel(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

struct BlockJob {
  const uint8_t* original;
  int32_t available;
  const uint8_t* rgba;
  const uint8_t* decoded;  // what the original decodes to, same shape as rgba
  int32_t width, height;
  bool explicit_alpha;
  uint8_t* data;  // the output's pixel data
};

struct RowCounts {
  int32_t kept = 0, fresh = 0;
  bool alpha_dropped = false;
};

// Blocks first to end - 1 of block row `by`.
RowCounts EncodeBlockRun(const BlockJob& job, int32_t by, int32_t first, int32_t end) {
  RowCounts counts;
  const int32_t size = BlockSize(job.explicit_alpha);
  const int32_t columns = (job.width + 3) / 4;
  for (int32_t bx = first; bx < end; ++bx) {
    const int32_t index = by * columns + bx;
    const int32_t offset = BlockDataOffset + index * size;
    uint8_t* target = job.data + static_cast<size_t>(index) * static_cast<size_t>(size);

    // The block's 16 picture pixels; those past the picture's edge stay out
    // of the mask and the comparison.
    uint8_t pixels[64] = {};
    uint32_t mask = 0;
    bool unchanged = true;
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
    const bool held = offset + size <= job.available;
    if (held && unchanged) {
      std::memcpy(target, job.original + offset, static_cast<size_t>(size));
      ++counts.kept;
      continue;
    }
    ++counts.fresh;
    if (job.explicit_alpha) {
      CompressAlphaBlock(pixels, mask, target);
      CompressColourBlock(pixels, mask, true, target + 8);
    } else {
      counts.alpha_dropped = counts.alpha_dropped || translucent;
      CompressColourBlock(pixels, mask, false, target);
    }
  }
  return counts;
}

// Threads take block rows in pieces of this many blocks, in order: in text
// and drawings a few rows hold nearly all the blocks of more than one colour
// (one row of a line of text can be a seventh of the work), and threads
// that took whole rows would wait on those.
constexpr int32_t kBlocksAPiece = 16;

EncodeSummary EncodeBlocks(const BlockJob& job, unsigned threads) {
  const int32_t columns = (job.width + 3) / 4;
  const int32_t pieces_a_row = (columns + kBlocksAPiece - 1) / kBlocksAPiece;
  const int32_t pieces = ((job.height + 3) / 4) * pieces_a_row;
  std::vector<RowCounts> counts(static_cast<size_t>(pieces));
  std::atomic<int32_t> next{0};
  auto work = [&] {
    for (int32_t piece = next++; piece < pieces; piece = next++) {
      const int32_t first = piece % pieces_a_row * kBlocksAPiece;
      counts[static_cast<size_t>(piece)] =
          EncodeBlockRun(job, piece / pieces_a_row, first, std::min(first + kBlocksAPiece, columns));
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(pieces, 1)));
  // Starting a thread takes tens of microseconds on a busy machine, as long
  // as some pieces take: so one helper starts the others while this thread
  // begins on the pieces, and stops once every piece is taken. Where the
  // system gives no more threads, those there are do the work.
  auto start_and_work = [&] {
    std::vector<std::thread> workers;
    for (unsigned i = 2; i < threads && next.load() < pieces; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (std::thread& worker : workers) worker.join();
  };
  std::thread starter;
  if (threads > 1) {
    try {
      starter = std::thread(start_and_work);
    } catch (const std::system_error&) {
    }
  }
  work();
  if (starter.joinable()) starter.join();

  EncodeSummary summary;
  for (const RowCounts& row : counts) {
    summary.units_kept += row.kept;
    summary.units_new += row.fresh;
    summary.alpha_dropped = summary.alpha_dropped || row.alpha_dropped;
  }
  return summary;
}

EncodeSummary EncodeRaw(const uint8_t* original, int32_t available, const uint8_t* rgba,
                        const uint8_t* decoded, int32_t width, int32_t height, uint8_t* data) {
  EncodeSummary summary;
  const int32_t size = RawPixelSize(FormatWord(original), width, height);
  int32_t offset = RawDataOffset;
  // Raw data runs bottom-up: data row j is picture row height - 1 - j.
  for (int32_t j = 0; j < height; ++j) {
    const int32_t y = height - 1 - j;
    for (int32_t x = 0; x < width; ++x, offset += size, data += size) {
      const size_t at = PixelIndex(x, y, width) * 4;
      const uint8_t* p = rgba + at;
      if (offset + size <= available && SamePixel(p, decoded + at)) {
        std::memcpy(data, original + offset, static_cast<size_t>(size));
        ++summary.units_kept;
        continue;
      }
      ++summary.units_new;
      switch (size) {
        case 4:
          data[0] = p[2], data[1] = p[1], data[2] = p[0], data[3] = p[3];
          break;
        case 3:
          data[0] = p[2], data[1] = p[1], data[2] = p[0];
          summary.alpha_dropped = summary.alpha_dropped || p[3] < 255;
          break;
        default:
          WriteLe16(data, Pack555(p[0], p[1], p[2]));
          summary.alpha_dropped = summary.alpha_dropped || p[3] < 255;
      }
    }
  }
  return summary;
}

// The raw decoder reads every pixel as 4 bytes, so the last pixel of 3- or
// 2-byte data shows only when 1 or 2 bytes follow it. Those of the original's
// bytes that follow its complete data are kept, up to that many, so that a
// picture the original showed whole stays whole.
int32_t KeptTailLength(const uint8_t* original, int32_t available, int32_t width, int32_t height) {
  if (IsBlockKind(FormatByte(original)) || width <= 0 || height <= 0) return 0;
  const int32_t end = RawDataOffset + CompletePixelDataLength(original, width, height);
  const int32_t needed = 4 - RawPixelSize(FormatWord(original), width, height);
  return std::clamp(available - end, 0, needed);
}

}  // namespace

size_t EncodedTextureLength(const uint8_t* original, int32_t available, int32_t width, int32_t height) {
  const size_t length = static_cast<size_t>(DataOffsetOf(original)) +
                        static_cast<size_t>(CompletePixelDataLength(original, width, height)) +
                        static_cast<size_t>(KeptTailLength(original, available, width, height));
  return std::max(length, static_cast<size_t>(MinTextureLength));
}

EncodeSummary EncodeTexture(const uint8_t* original, int32_t available, const uint8_t* rgba,
                            int32_t width, int32_t height, uint8_t* out, const EncodeOptions& options) {
  const int32_t offset = DataOffsetOf(original);
  const size_t length = EncodedTextureLength(original, available, width, height);
  std::memset(out, 0, length);
  std::memcpy(out, original, static_cast<size_t>(std::min(available, offset)));
  if (width <= 0 || height <= 0) return {};
  const int32_t end = offset + CompletePixelDataLength(original, width, height);
  const int32_t tail = KeptTailLength(original, available, width, height);
  std::memcpy(out + end, original + end, static_cast<size_t>(tail));

  std::vector<uint8_t> decoded(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  DecodePictureRgba(original, available, decoded.data(), width, height);
  uint8_t* data = out + offset;
  if (!IsBlockKind(FormatByte(original))) {
    return EncodeRaw(original, available, rgba, decoded.data(), width, height, data);
  }
  const BlockJob job{original, available, rgba, decoded.data(), width, height,
                     BlockHasExplicitAlpha(FormatWord(original), width, height), data};
  return EncodeBlocks(job, options.threads);
}

}  // namespace dhtex
