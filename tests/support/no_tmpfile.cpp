// SPDX-License-Identifier: MIT
// Preloaded into dhtex by a test: open() with O_TMPFILE fails with
// EOPNOTSUPP, as on file systems without unnamed files, so that the writer's
// other way (a short hidden name beside the target) is tested. Each refusal
// appends a line to the file named by DHTEX_NO_TMPFILE_LOG, so the test can
// tell that the other way was taken.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Refuse(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  if (const char* log = std::getenv("DHTEX_NO_TMPFILE_LOG")) {
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = write(fd, "refused\n", 8);
      close(fd);
    }
  }
  errno = EOPNOTSUPP;
  return true;
}

template <const char* kName>
int Forward(const char* path, int flags, mode_t mode) {
  using OpenFunction = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, kName));
  return real(path, flags, mode);
}

constexpr char kOpen[] = "open";
constexpr char kOpen64[] = "open64";

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refuse(flags)) return -1;
  return Forward<kOpen>(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refuse(flags)) return -1;
  return Forward<kOpen64>(path, flags, mode);
}
