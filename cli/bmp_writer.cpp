// SPDX-License-Identifier: MIT
#include "bmp_writer.h"

#include <algorithm>
#include <cstring>

#include "decode/texture.h"

namespace dhtex::cli {

namespace {

constexpr size_t kInfoHeaderSize = 40;
static_assert(BmpPixelOffset == 14 + kInfoHeaderSize);

}  // namespace

void StartBmp(int32_t width, int32_t height, Bytes& bmp) {
  const size_t stride = static_cast<size_t>(RowStride(width));
  const size_t rows = static_cast<size_t>(height);
  const size_t pixel_bytes = stride * rows;
  bmp.resize(BmpPixelOffset + pixel_bytes);
  std::fill(bmp.begin(), bmp.begin() + BmpPixelOffset, uint8_t{0});
  // The decoder never writes the spare bytes at the end of a row: an earlier,
  // wider or narrower picture left its pixels there.
  const size_t spare = stride - static_cast<size_t>(width) * 3;
  if (spare != 0) {
    for (size_t y = 0; y < rows; ++y) {
      std::memset(&bmp[BmpPixelOffset + y * stride + stride - spare], 0, spare);
    }
  }
  bmp[0] = 'B';
  bmp[1] = 'M';
  WriteLe32(&bmp[2], static_cast<uint32_t>(bmp.size()));
  WriteLe32(&bmp[10], static_cast<uint32_t>(BmpPixelOffset));
  WriteLe32(&bmp[14], static_cast<uint32_t>(kInfoHeaderSize));  // biSize
  WriteLe32(&bmp[18], static_cast<uint32_t>(width));            // biWidth
  WriteLe32(&bmp[22], static_cast<uint32_t>(height));           // biHeight, positive: bottom-up
  WriteLe16(&bmp[26], 1);                                       // biPlanes
  WriteLe16(&bmp[28], 24);                                      // biBitCount; biCompression 0: BI_RGB
  WriteLe32(&bmp[34], static_cast<uint32_t>(pixel_bytes));      // biSizeImage; the rest stays 0
}

}  // namespace dhtex::cli
