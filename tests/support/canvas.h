// SPDX-License-Identifier: MIT
// A PixelCanvas for tests, with guard bytes around it, so that a write
// outside the picture's own pixels shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "decode/texture.h"

namespace dhtex::testing {

using Bgr = std::array<uint8_t, 3>;
inline Bgr Grey(uint8_t v) { return {v, v, v}; }
// The checkerboard's pixel at (x, y), y counted from the top: 16 x 16
// squares, the top-left one 0x99.
inline Bgr CheckerAt(int32_t x, int32_t y) { return Grey(((x ^ y) & 16) ? 0x66 : 0x99); }

class GuardedCanvas {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedCanvas(int32_t width, int32_t height, uint8_t fill = 0x5A)
      : width_(width),
        height_(height),
        size_(static_cast<size_t>(RowStride(width)) * static_cast<size_t>(height)),
        bytes_(2 * kGuard + size_, fill) {
    std::fill_n(bytes_.begin(), kGuard, kGuardByte);
    std::fill_n(bytes_.end() - kGuard, kGuard, kGuardByte);
  }

  // A canvas whose pixels hold the checkerboard (painted here, not by the
  // decoder) and whose spare bytes hold `spare`.
  static GuardedCanvas Checkerboard(int32_t width, int32_t height, uint8_t spare = 0x5A) {
    GuardedCanvas canvas(width, height, spare);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) canvas.Set(x, y, CheckerAt(x, y));
    }
    return canvas;
  }

  uint8_t* pixels() { return bytes_.data() + kGuard; }
  const uint8_t* pixels() const { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PixelCanvas canvas() { return PixelCanvas{pixels(), width_, height_}; }
  std::vector<uint8_t> contents() const { return {pixels(), pixels() + size()}; }

  // Blue, green, red of the pixel at (x, y), y counted from the top.
  Bgr At(int32_t x, int32_t y) const {
    const uint8_t* p = Address(x, y);
    return {p[0], p[1], p[2]};
  }
  void Set(int32_t x, int32_t y, Bgr value) { std::memcpy(Address(x, y), value.data(), 3); }

  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }

  // True when every spare byte at the end of a row still holds `value`.
  bool SpareBytesAre(uint8_t value) const {
    const int32_t stride = RowStride(width_);
    for (int32_t row = 0; row < height_; ++row) {
      for (int32_t i = width_ * 3; i < stride; ++i) {
        if (pixels()[static_cast<size_t>(row) * stride + i] != value) return false;
      }
    }
    return true;
  }

 private:
  const uint8_t* Address(int32_t x, int32_t y) const {
    return pixels() + static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(RowStride(width_)) +
           static_cast<size_t>(3 * x);
  }
  uint8_t* Address(int32_t x, int32_t y) { return const_cast<uint8_t*>(std::as_const(*this).Address(x, y)); }

  int32_t width_, height_;
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// A plain output of `size` bytes (the RGBA form) with guard bytes around it.
class GuardedBytes {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedBytes(size_t size, uint8_t fill) : size_(size), bytes_(2 * kGuard + size, fill) {
    std::fill_n(bytes_.begin(), kGuard, kGuardByte);
    std::fill_n(bytes_.end() - kGuard, kGuard, kGuardByte);
  }
  uint8_t* data() { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace dhtex::testing
