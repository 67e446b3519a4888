// SPDX-License-Identifier: MIT
// The program's entry on POSIX: its arguments are already the bytes it works in.
#include "system.h"

int main(int argc, char** argv) { return dhtex::cli::ProgramMain(argc, argv); }
