#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace dhtex::cli {

namespace {

std::atomic<int> taken_signal{0};
// The read end stays readable once one byte was written to the write end.
int wake_pipe[2] = {-1, -1};

// The three signals, but not those this program was started with ignored
// (nohup, a shell's background job): those stay ignored.
sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  return signals;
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
  if (wake_pipe[0] >= 0) return;
  if (pipe2(wake_pipe, O_CLOEXEC) != 0) return;
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      int expected = 0;
      if (taken_signal.compare_exchange_strong(expected, signal)) {
        const char byte = 1;
        while (write(wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
      }
    }
  }).detach();
}

int InterruptSignal() { return taken_signal.load(std::memory_order_acquire); }

int InterruptDescriptor() { return wake_pipe[0]; }

bool WaitReadable(int fd) { return WaitFor(fd, POLLIN); }
bool WaitWritable(int fd) { return WaitFor(fd, POLLOUT); }

}  // namespace dhtex::cli
