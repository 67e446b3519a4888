// SPDX-License-Identifier: MIT
// What `dhtex info` tells about a texture file; the record and its JSON are
// info/texture_info.h's, shared with the WebAssembly module.
#pragma once

#include <string>
#include <vector>

#include "info/texture_info.h"

namespace dhtex::cli {

bool ReadTextureInfo(const std::string& path, TextureInfo& info, std::string& error);
// Aligned columns with a heading line.
std::string InfoAsTable(const std::vector<TextureInfo>& rows);

}  // namespace dhtex::cli
