// SPDX-License-Identifier: MIT
// Downscaling for thumbnails: one scaler for the command line (`dhtex
// thumbnail`, which Linux file managers run) and the Windows shell extension,
// so that their thumbnails agree pixel for pixel. The KIO thumbnail creator
// and gdk-pixbuf's thumbnailer scale with their own toolkits (Qt, gdk-pixbuf)
// instead. Plain C++, no operating-system call.
#pragma once

#include <cstdint>
#include <vector>

namespace dhtex {

// The size of a thumbnail whose longest side is `size`, aspect kept; pictures
// already that small keep their size. Neither side is below 1.
void ThumbnailSize(int32_t width, int32_t height, int32_t size, int32_t& out_width, int32_t& out_height);

// Area-averaging resize of top-down RGBA: each target pixel is the mean of the
// source area it covers, weighted by coverage and by alpha, so transparent
// pixels lend no colour to their neighbours.
std::vector<uint8_t> ResizeRgba(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, int32_t out_width,
                                int32_t out_height);

}  // namespace dhtex
