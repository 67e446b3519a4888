// SPDX-License-Identifier: MIT
#include "text.h"

#include <algorithm>
#include <cctype>

namespace dhtex::cli {

// Takes what follows the last dot unless a slash comes after it, so "a.b/c" gives an empty string.
std::string LowerCaseExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  // tolower does not accept negative values, so bytes above 127 reach it as unsigned char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace dhtex::cli
