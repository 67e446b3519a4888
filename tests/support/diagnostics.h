// Collects what the decoder writes to its diagnostic channel in this thread.
#pragma once

#include <string>

namespace dhtex::testing {
std::string TakeDiagnostics();
}
