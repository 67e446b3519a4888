// The command line's one type for file contents and encoded pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace dhtex::cli {

using Bytes = std::vector<uint8_t>;

}  // namespace dhtex::cli
