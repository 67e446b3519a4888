// SPDX-License-Identifier: MIT
// Small helpers for the words of messages and names, shared by the commands.
#pragma once

#include <cstdint>
#include <string>

namespace dhtex::cli {

// "1 byte", "2 bytes": a count and its noun, singular for one.
std::string CountOf(int64_t count, const char* singular, const char* plural);

// The extension of the path's last component without the dot, in lower case;
// empty if it has none.
std::string LowerCaseExtension(const std::string& path);

}  // namespace dhtex::cli
