// SPDX-License-Identifier: MIT
// The chooser. Its only state is the level, kept in one atomic so that the
// first caller's choice is every thread's, without a lock (the DLLs may be
// called from any thread of a host).
#include "simd/instructions.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>

namespace dhtex::simd {

namespace {

bool SameLetters(const char* text, const char* lower_case) {
  for (; *lower_case != '\0'; ++text, ++lower_case) {
    const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (c != *lower_case) return false;
  }
  return *text == '\0';
}

const char* OverrideValue() {
  const char* value = std::getenv("DHTEX_SIMD");
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// 0 until chosen, then the level + 1.
std::atomic<int> chosen_level{0};

}  // namespace

Instructions ProcessorInstructions() {
#if DHTEX_X86
  // Safe to call more than once; needed if the first call comes from a
  // static constructor, before libgcc has looked at the processor.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Instructions::Avx2;
  if (__builtin_cpu_supports("ssse3")) return Instructions::Ssse3;
  return Instructions::Plain;
#elif DHTEX_WASM_SSSE3
  return Instructions::Ssse3;
#else
  return Instructions::Plain;
#endif
}

bool ParseInstructions(const char* text, Instructions* level) {
  for (Instructions candidate : {Instructions::Plain, Instructions::Ssse3, Instructions::Avx2}) {
    if (SameLetters(text, InstructionsName(candidate))) {
      *level = candidate;
      return true;
    }
  }
  return false;
}

const char* InstructionsName(Instructions level) {
  switch (level) {
    case Instructions::Plain:
      return "plain";
    case Instructions::Ssse3:
      return "ssse3";
    case Instructions::Avx2:
      return "avx2";
  }
  return "plain";
}

Instructions LevelForOverride(const char* value, Instructions processor) {
  Instructions asked;
  if (value == nullptr || !ParseInstructions(value, &asked)) return processor;
  return asked < processor ? asked : processor;
}

Instructions ChosenInstructions() {
  int level = chosen_level.load(std::memory_order_relaxed);
  if (level == 0) {
    const int mine = static_cast<int>(LevelForOverride(OverrideValue(), ProcessorInstructions())) + 1;
    // The first to store wins, so that no two threads ever see two levels.
    level = chosen_level.compare_exchange_strong(level, mine, std::memory_order_relaxed) ? mine : level;
  }
  return static_cast<Instructions>(level - 1);
}

Instructions Within(Instructions most) {
  const Instructions processor = ProcessorInstructions();
  return most < processor ? most : processor;
}

const char* UnknownOverride() {
  const char* value = OverrideValue();
  Instructions level;
  return value != nullptr && !ParseInstructions(value, &level) ? value : nullptr;
}

}  // namespace dhtex::simd
