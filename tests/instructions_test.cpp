// SPDX-License-Identifier: MIT
// The one chooser of instruction levels: what an override value gives on each
// processor, that it never goes above the processor (whose flags Linux lists
// in /proc/cpuinfo), and that the process's level follows DHTEX_SIMD (ctest
// runs ChosenLevelFollowsTheEnvironment once with each value).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "simd/instructions.h"

namespace dhtex {
namespace {

using simd::Instructions;

TEST(InstructionsTest, AnOverrideLowersTheLevelAndNeverRaisesIt) {
  const struct {
    const char* value;  // null: DHTEX_SIMD unset
    Instructions processor, expected;
  } cases[] = {
      {nullptr, Instructions::Avx2, Instructions::Avx2},
      {nullptr, Instructions::Ssse3, Instructions::Ssse3},
      {nullptr, Instructions::Plain, Instructions::Plain},
      {"plain", Instructions::Avx2, Instructions::Plain},
      {"ssse3", Instructions::Avx2, Instructions::Ssse3},
      {"avx2", Instructions::Avx2, Instructions::Avx2},
      {"avx2", Instructions::Ssse3, Instructions::Ssse3},
      {"avx2", Instructions::Plain, Instructions::Plain},
      {"ssse3", Instructions::Plain, Instructions::Plain},
      {"plain", Instructions::Plain, Instructions::Plain},
      {"PLAIN", Instructions::Avx2, Instructions::Plain},
      {"Ssse3", Instructions::Avx2, Instructions::Ssse3},
      // Names of no level are no override.
      {"", Instructions::Avx2, Instructions::Avx2},
      {"sse2", Instructions::Avx2, Instructions::Avx2},
      {"avx512", Instructions::Ssse3, Instructions::Ssse3},
      {"plain ", Instructions::Avx2, Instructions::Avx2},
      {"plai", Instructions::Avx2, Instructions::Avx2},
      {"plainer", Instructions::Avx2, Instructions::Avx2},
      {"0", Instructions::Avx2, Instructions::Avx2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simd::LevelForOverride(c.value, c.processor), c.expected)
        << "DHTEX_SIMD=" << (c.value ? c.value : "(unset)") << " on a processor with "
        << simd::InstructionsName(c.processor);
  }
}

TEST(InstructionsTest, NamesReadBack) {
  for (Instructions level : {Instructions::Plain, Instructions::Ssse3, Instructions::Avx2}) {
    Instructions parsed = level == Instructions::Plain ? Instructions::Avx2 : Instructions::Plain;
    EXPECT_TRUE(simd::ParseInstructions(simd::InstructionsName(level), &parsed));
    EXPECT_EQ(parsed, level);
  }
  EXPECT_STREQ(simd::InstructionsName(Instructions::Ssse3), "ssse3");
  Instructions untouched = Instructions::Ssse3;
  EXPECT_FALSE(simd::ParseInstructions("avx", &untouched));
  EXPECT_EQ(untouched, Instructions::Ssse3);
}

// The processor's widest level from the flags the kernel lists, an oracle of
// its own beside the compiler's processor checks.
Instructions LevelFromCpuinfo() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream flags(line.substr(line.find(':') + 1));
    bool ssse3 = false, avx2 = false;
    for (std::string flag; flags >> flag;) ssse3 |= flag == "ssse3", avx2 |= flag == "avx2";
    return avx2 ? Instructions::Avx2 : ssse3 ? Instructions::Ssse3 : Instructions::Plain;
  }
  return Instructions::Plain;
}

TEST(InstructionsTest, NeverAboveWhatTheProcessorHas) {
  if (!std::ifstream("/proc/cpuinfo")) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  const Instructions processor = LevelFromCpuinfo();
  EXPECT_EQ(simd::ProcessorInstructions(), processor);
  EXPECT_LE(simd::ChosenInstructions(), processor);
  for (Instructions most : {Instructions::Plain, Instructions::Ssse3, Instructions::Avx2})
    EXPECT_EQ(simd::Within(most), most < processor ? most : processor) << simd::InstructionsName(most);
}

// Run by ctest with DHTEX_SIMD set to each level's name and to one that names
// none; also passes without it (the processor's level).
TEST(InstructionsTest, ChosenLevelFollowsTheEnvironment) {
  const char* value = std::getenv("DHTEX_SIMD");
  const std::string asked = value != nullptr ? value : "";
  const Instructions processor = simd::ProcessorInstructions();
  Instructions expected = processor;
  if (asked == "plain") expected = Instructions::Plain;
  if (asked == "ssse3" && processor == Instructions::Avx2) expected = Instructions::Ssse3;
  EXPECT_EQ(simd::ChosenInstructions(), expected) << "DHTEX_SIMD=" << asked;
  // Chosen once: the same however often it is asked.
  EXPECT_EQ(simd::ChosenInstructions(), simd::ChosenInstructions());
  const bool names_a_level = asked == "plain" || asked == "ssse3" || asked == "avx2";
  EXPECT_EQ(simd::UnknownOverride() != nullptr, !asked.empty() && !names_a_level) << "DHTEX_SIMD=" << asked;
}

}  // namespace
}  // namespace dhtex
