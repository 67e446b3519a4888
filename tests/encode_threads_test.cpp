// SPDX-License-Identifier: MIT
// The block encoder on many threads: the shared pool runs every piece once,
// reuses its helpers, serves several callers at once and lets the process
// exit; the encoder writes the same bytes and counts on any number of
// threads, each block what its own pixels alone give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "decode/texture.h"
#include "encode/encoder.h"
#include "encode/worker_pool.h"
#include "fixtures/test_textures.h"

namespace dhtex {
namespace {

using fixtures::Bytes;

// ---- The pool ----------------------------------------------------------------

std::vector<int> RunCounts(int32_t pieces, unsigned threads) {
  std::vector<std::atomic<int>> runs(static_cast<size_t>(pieces));
  ForEachPiece(pieces, threads, [&](int32_t piece) { runs[static_cast<size_t>(piece)]++; });
  std::vector<int> counts;
  for (const std::atomic<int>& n : runs) counts.push_back(n.load());
  return counts;
}

TEST(WorkerPoolTest, EveryPieceRunsExactlyOnce) {
  const int32_t piece_counts[] = {0, 1, 2, 3, 15, 16, 17, 100, 5000};
  const unsigned thread_counts[] = {0, 1, 2, 3, 8, 15, 64};
  for (int32_t pieces : piece_counts) {
    for (unsigned threads : thread_counts) {
      SCOPED_TRACE(::testing::Message() << pieces << " pieces, " << threads << " threads");
      for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(RunCounts(pieces, threads), std::vector<int>(static_cast<size_t>(pieces), 1));
      }
    }
  }
}

// Piece 0 waits for piece 1, which only another thread can take while the
// first is inside piece 0: a pool that never sends a helper fails here
// (after 20 seconds) instead of passing on one thread.
TEST(WorkerPoolTest, HelpersTakePiecesWhileTheCallerWorks) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> second_done{false};
    std::atomic<bool> waited_out{false};
    std::thread::id first_thread, second_thread;
    ForEachPiece(2, 2, [&](int32_t piece) {
      if (piece == 1) {
        second_thread = std::this_thread::get_id();
        second_done = true;
        return;
      }
      first_thread = std::this_thread::get_id();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!second_done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      waited_out = !second_done;
    });
    ASSERT_FALSE(waited_out) << "round " << round << ": no helper took piece 1";
    EXPECT_NE(first_thread, second_thread);
  }
}

// The pool grows to what a call wants and never past it, and keeps its
// helpers for the next calls. (Under ctest each test has a process of its
// own and the pool starts empty; run together, earlier tests leave helpers.)
TEST(WorkerPoolTest, CallsReuseTheHelpersTheyStarted) {
  const unsigned before = WorkerPoolThreads();
  ForEachPiece(64, 1, [](int32_t) {});
  EXPECT_EQ(WorkerPoolThreads(), before) << "one thread needs no helper";
  ForEachPiece(2, 8, [](int32_t) {});
  EXPECT_EQ(WorkerPoolThreads(), std::max(before, 1u)) << "two pieces need one helper";
  ForEachPiece(64, 4, [](int32_t) {});
  const unsigned four = std::max(before, 3u);
  ASSERT_EQ(WorkerPoolThreads(), four);
  for (int call = 0; call < 200; ++call) {
    ASSERT_EQ(RunCounts(64, 4), std::vector<int>(64, 1));
    // A pause now and then, so that the helpers park in between.
    if (call % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(WorkerPoolThreads(), four);
  ForEachPiece(64, 8, [](int32_t) {});
  EXPECT_EQ(WorkerPoolThreads(), std::max(before, 7u));
}

TEST(WorkerPoolTest, SeveralCallersAtOnceEachGetEveryPieceOnce) {
  const unsigned thread_counts[] = {0, 2, 4, 15};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 6; ++caller) {
    callers.emplace_back([&, caller] {
      for (int call = 0; call < 100; ++call) {
        const int32_t pieces = 1 + (caller * 37 + call * 11) % 300;
        const std::vector<int> counts = RunCounts(pieces, thread_counts[(caller + call) % 4]);
        if (counts != std::vector<int>(static_cast<size_t>(pieces), 1)) ++wrong;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The helpers are joined at exit, whether parked, spinning or just started.
TEST(WorkerPoolDeathTest, TheProcessExitsWithHelpersAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ForEachPiece(100, 8, [](int32_t) {});
        std::exit(RunCounts(1000, 8) == std::vector<int>(1000, 1) ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        ForEachPiece(100, 8, [](int32_t) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // parked by now
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- The encoder ---------------------------------------------------------------

// Pictures whose blocks cost very differently and repeat: noise; one plain
// colour but for two busy block rows; runs of a few 4 x 4 tiles that share
// their top row (so a block that only looks like the one before it must not
// take its bytes); and columns of two white pixels and two transparent
// black ones, where a block at the right edge that holds only the white
// ones has the same pixels as the one before it, and yet is plain white.
enum class Kind { Noise, BusyRows, Tiles, Stripes };

Bytes MakePicture(Kind kind, int32_t width, int32_t height, std::mt19937& random) {
  Bytes rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  uint8_t tiles[3][64];
  for (auto& tile : tiles) {
    for (uint8_t& byte : tile) byte = static_cast<uint8_t>(random());
  }
  for (int t = 1; t < 3; ++t) std::memcpy(tiles[t], tiles[0], 16);
  const int32_t columns = (width + 3) / 4;
  std::vector<int> tile_of_block(static_cast<size_t>(columns * ((height + 3) / 4)));
  for (size_t b = 0; b < tile_of_block.size(); ++b) {
    tile_of_block[b] = (b > 0 && random() % 3 != 0) ? tile_of_block[b - 1] : static_cast<int>(random() % 3);
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      switch (kind) {
        case Kind::Noise:
          for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(random());
          break;
        case Kind::BusyRows:
          if (y / 4 == 2 || y / 4 == 3) {
            for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(random());
          } else {
            p[0] = 0x20, p[1] = 0x60, p[2] = 0xA0, p[3] = 0xFF;
          }
          break;
        case Kind::Stripes:
          if (x % 4 < 2) p[0] = p[1] = p[2] = p[3] = 0xFF;
          break;
        case Kind::Tiles:
          std::memcpy(p, &tiles[tile_of_block[static_cast<size_t>(y / 4 * columns + x / 4)]][(y % 4 * 4 + x % 4) * 4],
                      4);
          break;
      }
    }
  }
  return rgba;
}

struct Encoded {
  Bytes texture;
  EncodeSummary summary;
};

Encoded Encode(const Bytes& original, int32_t available, const Bytes& rgba, int32_t width, int32_t height,
               unsigned threads) {
  Encoded result;
  // Filled with a byte the encoder must overwrite everywhere.
  result.texture.assign(EncodedTextureLength(original.data(), available, width, height), 0xEE);
  EncodeOptions options;
  options.threads = threads;
  result.summary = EncodeTexture(original.data(), available, rgba.data(), width, height, result.texture.data(),
                                 options);
  return result;
}

// Each block on its own: the original's bytes where it holds the block whole
// and the picture shows what they decode to, else the block of its own
// pixels.
Encoded EncodeBlockByBlock(const Bytes& original, int32_t available, const Bytes& rgba, int32_t width, int32_t height) {
  Encoded result;
  result.texture.assign(EncodedTextureLength(original.data(), available, width, height), 0);
  std::copy(original.begin(), original.begin() + std::min(available, BlockDataOffset), result.texture.begin());
  Bytes decoded(rgba.size());
  DecodePictureRgba(original.data(), available, decoded.data(), width, height);
  const Layout layout = LayoutOf(original.data(), width, height);
  const bool explicit_alpha = layout == Layout::BlockExplicitAlpha;
  const int32_t size = UnitSize(layout);
  const int32_t columns = (width + 3) / 4, rows = (height + 3) / 4;
  for (int32_t index = 0; index < columns * rows; ++index) {
    uint8_t pixels[64] = {};
    uint32_t mask = 0;
    bool same = true;
    for (int i = 0; i < 16; ++i) {
      const int32_t x = index % columns * 4 + i % 4, y = index / columns * 4 + i / 4;
      if (x >= width || y >= height) continue;
      mask |= 1u << i;
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      std::memcpy(pixels + 4 * i, &rgba[at], 4);
      same = same && std::memcmp(&rgba[at], &decoded[at], 4) == 0;
    }
    const int32_t offset = BlockDataOffset + index * size;
    uint8_t* target = &result.texture[static_cast<size_t>(offset)];
    if (same && offset + size <= available) {
      std::memcpy(target, &original[static_cast<size_t>(offset)], static_cast<size_t>(size));
      ++result.summary.units_kept;
      continue;
    }
    ++result.summary.units_new;
    if (explicit_alpha) {
      CompressAlphaBlock(pixels, mask, target);
      CompressColourBlock(pixels, mask, true, target + 8);
    } else {
      CompressColourBlock(pixels, mask, false, target);
      for (int i = 0; i < 16; ++i) {
        if ((mask >> i & 1) != 0 && pixels[4 * i + 3] < 255) result.summary.alpha_dropped = true;
      }
    }
  }
  return result;
}

void ExpectSame(const Encoded& got, const Encoded& want) {
  ASSERT_EQ(got.texture.size(), want.texture.size());
  for (size_t i = 0; i < want.texture.size(); ++i) {
    ASSERT_EQ(got.texture[i], want.texture[i])
        << "byte " << i << " (block " << (int(i) - BlockDataOffset) / 8 << " if of 8 bytes)";
  }
  EXPECT_EQ(got.summary.units_kept, want.summary.units_kept);
  EXPECT_EQ(got.summary.units_new, want.summary.units_new);
  EXPECT_EQ(got.summary.alpha_dropped, want.summary.alpha_dropped);
}

// The originals a picture is encoded against: a header alone (every block
// new), a whole texture whose picture was edited in some blocks (most
// kept), and the same cut short in the middle of its data.
struct Original {
  const char* name;
  Bytes bytes;
  int32_t available;
  Bytes rgba;  // the picture to encode
};

std::vector<Original> OriginalsFor(Layout layout, Kind kind, int32_t width, int32_t height, std::mt19937& random) {
  const uint32_t word = fixtures::FormatWordFor(layout, width, height);
  const int32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  const int32_t size = UnitSize(layout);
  std::vector<Original> originals;
  Bytes header = fixtures::MakeHeader(word, width, height);
  originals.push_back(
      {"header alone", header, static_cast<int32_t>(header.size()), MakePicture(kind, width, height, random)});

  // The whole texture holds the picture's own blocks, so that it decodes
  // near the picture; then a few pixels change.
  Bytes data(static_cast<size_t>(blocks * size));
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  Bytes whole = fixtures::MakeTexture(layout, width, height, data);
  Bytes rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  DecodePictureRgba(whole.data(), static_cast<int32_t>(whole.size()), rgba.data(), width, height);
  const Bytes picture = MakePicture(kind, width, height, random);
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    if (random() % 64 == 0) std::memcpy(&rgba[4 * p], &picture[4 * p], 4);
  }
  originals.push_back({"whole, edited", whole, static_cast<int32_t>(whole.size()), rgba});
  const int32_t cut = BlockDataOffset + static_cast<int32_t>(random() % static_cast<uint32_t>(blocks * size));
  originals.push_back({"cut short, edited", whole, std::max(cut, MinTextureLength), rgba});
  return originals;
}

struct Shape {
  int32_t width, height;
};

// 1 x 1 to a few hundred blocks; widths and heights not multiples of 4;
// tall and thin, wide and flat.
const Shape kShapes[] = {{1, 1}, {3, 5}, {5, 3}, {4, 4}, {8, 4}, {17, 9}, {1, 203}, {203, 1}, {6, 64}, {130, 67}};
// One thread, a few, more than cores, more than pieces, one a core.
const unsigned kThreadCounts[] = {1, 2, 3, 7, 16, 64, 0};

TEST(EncodeThreadsTest, EveryThreadCountWritesEachBlockAsItsOwnPixelsGive) {
  std::mt19937 random(20261221);
  int32_t kept = 0, fresh = 0;
  for (Layout layout : {Layout::BlockColourOnly, Layout::BlockExplicitAlpha}) {
    for (Kind kind : {Kind::Noise, Kind::BusyRows, Kind::Tiles, Kind::Stripes}) {
      for (const Shape& shape : kShapes) {
        for (const Original& original : OriginalsFor(layout, kind, shape.width, shape.height, random)) {
          SCOPED_TRACE(::testing::Message() << "layout " << int(layout) << ", kind " << int(kind) << ", " << shape.width
                                            << "x" << shape.height << ", " << original.name);
          const Encoded want = EncodeBlockByBlock(original.bytes, original.available, original.rgba, shape.width,
                                                  shape.height);
          kept += want.summary.units_kept;
          fresh += want.summary.units_new;
          for (unsigned threads : kThreadCounts) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            ExpectSame(Encode(original.bytes, original.available, original.rgba, shape.width, shape.height, threads),
                       want);
          }
        }
      }
    }
  }
  // Both kinds of block were there to get wrong.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(fresh, 1000);
}

// Callers on several threads at once share the pool; each gets its own
// picture's texture, on every call.
TEST(EncodeThreadsTest, CallsFromSeveralThreadsAtOnceAreEachRight) {
  std::mt19937 random(5);
  struct Case {
    Bytes original;
    Bytes rgba;
    Shape shape;
    Encoded want;
  };
  std::vector<Case> cases;
  const Shape shapes[] = {{130, 67}, {64, 64}, {17, 9}, {203, 1}, {40, 40}, {1, 1}};
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const Shape shape = shapes[i];
    const Layout layout = i % 2 ? Layout::BlockExplicitAlpha : Layout::BlockColourOnly;
    Case c{fixtures::MakeHeader(fixtures::FormatWordFor(layout, shape.width, shape.height), shape.width, shape.height),
           MakePicture(i % 3 == 0 ? Kind::Noise : Kind::BusyRows, shape.width, shape.height, random),
           shape,
           {}};
    c.want = Encode(c.original, static_cast<int32_t>(c.original.size()), c.rgba, shape.width, shape.height, 1);
    cases.push_back(std::move(c));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < cases.size(); ++i) {
    callers.emplace_back([&, i] {
      const Case& c = cases[i];
      for (int call = 0; call < 15; ++call) {
        const Encoded got = Encode(c.original, static_cast<int32_t>(c.original.size()), c.rgba, c.shape.width,
                                   c.shape.height,
                                   kThreadCounts[(i + static_cast<size_t>(call)) % std::size(kThreadCounts)]);
        if (got.texture != c.want.texture || got.summary.units_new != c.want.summary.units_new) ++wrong;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace dhtex
