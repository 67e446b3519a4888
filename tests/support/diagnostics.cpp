/*
 * Gathers diagnostic text per thread until a test takes it.
 */
#include "diagnostics.h"

namespace {
thread_local std::string captured;
}

extern "C" void DhtexDiagnostic(const char* text) { captured += text; }

namespace dhtex::testing {
std::string TakeDiagnostics() {
  std::string taken;
  // Swapping with an empty string also clears the buffer.
  taken.swap(captured);
  return taken;
}
}  // namespace dhtex::testing
