// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dhtex::cli {

namespace {

std::atomic<int> taken_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The read end stays readable once one byte was written to the write end.
int wake_pipe[2] = {-1, -1};

// Runs on whichever thread the signal reaches: only what is safe in a signal
// handler (a lock-free atomic and write(2)), and errno kept for the code it
// interrupted.
void TakeSignal(int signal) {
  const int saved_errno = errno;
  int expected = 0;
  if (taken_signal.compare_exchange_strong(expected, signal) && wake_pipe[1] >= 0) {
    const char byte = 1;
    while (write(wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
}

bool WaitFor(int fd, short events) {
  pollfd wanted[2] = {{fd, events, 0}, {wake_pipe[0], POLLIN, 0}};
  for (;;) {
    if (Interrupted()) return false;
    const int n = poll(wanted, wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read or write itself report the error
    if (wanted[1].revents != 0 || Interrupted()) return false;
    if (wanted[0].revents != 0) return true;
  }
}

}  // namespace

void InstallInterruptHandling() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Without the pipe, a wait is still ended by the signal itself (poll
  // answers EINTR on the thread it reaches), so the handler goes in anyway.
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // Started with it ignored (nohup, a shell's background job): it stays so.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction taken {};
    taken.sa_handler = TakeSignal;
    sigfillset(&taken.sa_mask);
    // Reads and writes go on where they were; every wait that can last
    // looks at the flag or the pipe.
    taken.sa_flags = SA_RESTART;
    sigaction(signal, &taken, nullptr);
  }
}

int InterruptSignal() { return taken_signal.load(std::memory_order_acquire); }

int InterruptDescriptor() { return wake_pipe[0]; }

bool WaitReadable(int fd) { return WaitFor(fd, POLLIN); }
bool WaitWritable(int fd) { return WaitFor(fd, POLLOUT); }

}  // namespace dhtex::cli
