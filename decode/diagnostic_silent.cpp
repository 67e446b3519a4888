// For programs that report rejected sizes themselves: the decoder's
// diagnostic text goes nowhere.
#include "texture.h"

extern "C" void DhtexDiagnostic(const char*) {}
