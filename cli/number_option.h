// SPDX-License-Identifier: MIT
// The check of a whole-number option (-s, --png-level, -j): its words for a
// value that is no number at all, one that is not whole, and one out of range.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace dhtex::cli {

// As CLI::Range(min, max), which calls a word "not in range" too; this says
// that it is not a number.
template <typename T>
CLI::Validator WholeNumberIn(T min, T max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        int64_t value = 0;
        if (!CLI::detail::lexical_cast(text, value)) {
          double real = 0;
          return text + (CLI::detail::lexical_cast(text, real) ? " is not a whole number" : " is not a number") + " (" +
                 range + ")";
        }
        if (value < int64_t(min) || value > int64_t(max)) return "Value " + text + " not in range " + range;
        return {};
      },
      std::string(CLI::detail::type_name<T>()) + " in [" + std::to_string(min) + " - " + std::to_string(max) + "]");
}

}  // namespace dhtex::cli
