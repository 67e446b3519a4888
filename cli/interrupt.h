// SPDX-License-Identifier: MIT
// Clean interrupts: SIGINT, SIGTERM and SIGHUP are taken by a signal handler
// (no thread of its own, which could fail to start), which records the first
// one and wakes whoever waits. Work then
// stops at the next point that can stop cleanly (before a job starts, before
// an output is committed, in any wait for a descriptor), so no partial output
// is left and the program can still say what it did.
#pragma once

namespace dhtex::cli {

// Takes the three signals, those not ignored from the start: a signal this
// program was started with ignored (nohup) stays ignored. Interrupted
// reads and writes are restarted.
void InstallInterruptHandling();

// The first interrupting signal taken, or 0.
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }

// A descriptor that becomes readable once an interrupt was taken (never before
// InstallInterruptHandling), for poll().
int InterruptDescriptor();

// Waits until `fd` is ready for reading (or writing) or an interrupt was
// taken; answers false on the interrupt. Regular files are always ready.
bool WaitReadable(int fd);
bool WaitWritable(int fd);

// The exit status of a program ended by `signal`: 128 + its number.
inline int InterruptExitStatus(int signal) { return 128 + signal; }

}  // namespace dhtex::cli
