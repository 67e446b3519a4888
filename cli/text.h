// SPDX-License-Identifier: MIT
// Small helpers for the words of messages and names, shared by the commands.
#pragma once

#include <cstdint>
#include <string>

#include "info/texture_info.h"  // CountOf

namespace dhtex::cli {

// The extension of the path's last component without the dot, in lower case;
// empty if it has none.
std::string LowerCaseExtension(const std::string& path);

}  // namespace dhtex::cli
