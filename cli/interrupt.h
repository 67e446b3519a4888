// SPDX-License-Identifier: MIT
// Clean interrupts, as the commands see them (system/system.h takes them):
// work stops at the next point that can stop cleanly, and the program still
// says what it did.
#pragma once

#include "system/system.h"

namespace dhtex::cli {

using os::InstallInterruptHandling;
using os::InterruptSignal;
inline bool Interrupted() { return InterruptSignal() != 0; }

// The exit status of a program ended by `signal`: 128 + its number.
inline int InterruptExitStatus(int signal) { return 128 + signal; }

}  // namespace dhtex::cli
