// SPDX-License-Identifier: MIT
// IsSupported on arbitrary bytes, with a head buffer (zero-padded to 2048
// bytes, as hosts pass it) and through a file opened by name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "plugin.h"
#include "win32_compat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> head(2048, 0);
  std::memcpy(head.data(), data, size < head.size() ? size : head.size());
  const bool expected = size >= 19 && std::memcmp(data, "Talvor Texture file", 19) == 0;

  if (IsSupported("/nonexistent", reinterpret_cast<ULONG_PTR>(head.data())) != (expected ? 1 : 0)) std::abort();

  static const std::string path = [] {
    char name[] = "/tmp/dhtex-fuzz-supported-XXXXXX";
    close(mkstemp(name));
    std::atexit([] { std::remove(path.c_str()); });
    return std::string(name);
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  // Any head word without bits above the lowest 16 is a handle, never used.
  const ULONG_PTR handle_word = size > 0 ? data[0] : 0;
  if (IsSupported(path.c_str(), handle_word) != (expected ? 1 : 0)) std::abort();
  if (dhtex::compat::OpenFileCount() != 0) std::abort();
  return 0;
}
