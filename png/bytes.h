// SPDX-License-Identifier: MIT
// The one type for file contents and encoded pictures, shared by the PNG
// library, the encoder's whole-file entry and the command line, and the
// buffer that work done over and over keeps from one time to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace dhtex {

using Bytes = std::vector<uint8_t>;

// Working memory kept between pictures, for buffers their writer fills before
// reading: it grows to the largest size asked for and is never zero-filled,
// so a batch of pictures of one size maps and touches it once, not once a
// picture. What it holds beyond what the current user wrote is an earlier
// user's bytes: read only what was written.
class ScratchBytes {
 public:
  // At least `size` bytes, or nullptr when memory ran out (what was held is
  // released then).
  uint8_t* Take(size_t size) {
    if (size > capacity_ || bytes_ == nullptr) {
      bytes_.reset();
      capacity_ = 0;
      if (size == 0) size = 1;  // so that nullptr only ever means no memory
      bytes_.reset(new (std::nothrow) uint8_t[size]);
      if (bytes_ == nullptr) return nullptr;
      capacity_ = size;
    }
    return bytes_.get();
  }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

}  // namespace dhtex
