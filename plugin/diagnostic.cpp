// The decoder's one diagnostic goes to the debugger channel.
#include "decode/texture.h"
#include "win32.h"

extern "C" void DhtexDiagnostic(const char* text) { OutputDebugStringA(text); }
