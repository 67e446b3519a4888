// A PixelCanvas for tests, with guard bytes around it, so that a write
// outside the picture's own pixels shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/texture.h"

namespace dhtex::testing {

class GuardedCanvas {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedCanvas(int32_t width, int32_t height, uint8_t fill = 0x5A)
      : width_(width), height_(height),
        size_(static_cast<size_t>(RowStride(width)) * static_cast<size_t>(height)),
        bytes_(kGuard, kGuardByte) {
    bytes_.insert(bytes_.end(), size_, fill);
    bytes_.insert(bytes_.end(), kGuard, kGuardByte);
  }

  uint8_t* pixels() { return bytes_.data() + kGuard; }
  const uint8_t* pixels() const { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PixelCanvas canvas() { return PixelCanvas{pixels(), width_, height_}; }
  std::vector<uint8_t> contents() const { return {pixels(), pixels() + size()}; }

  // Blue, green, red of the pixel at (x, y), y counted from the top.
  std::array<uint8_t, 3> At(int32_t x, int32_t y) const {
    const uint8_t* p = pixels() + static_cast<size_t>(height_ - 1 - y) * RowStride(width_) + 3 * x;
    return {p[0], p[1], p[2]};
  }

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
  int32_t width_, height_;
  size_t size_;
  std::vector<uint8_t> bytes_;
};

using Bgr = std::array<uint8_t, 3>;
inline Bgr Grey(uint8_t v) { return {v, v, v}; }
inline Bgr CheckerAt(int32_t x, int32_t y) { return Grey(((x ^ y) & 16) ? 0x66 : 0x99); }

}  // namespace dhtex::testing
