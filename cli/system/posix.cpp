// SPDX-License-Identifier: MIT
// The system layer on POSIX (Linux): file descriptors, O_TMPFILE and rename,
// a signal handler with a self-pipe, sysconf and /proc.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "system.h"

namespace dhtex::cli::os {

namespace {

constexpr int kCloseOnExec = O_CLOEXEC;

// ---- Interrupts

std::atomic<int> taken_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The read end stays readable once one byte was written to the write end.
int wake_pipe[2] = {-1, -1};

// Runs on whichever thread the signal reaches: only what is safe in a signal
// handler (a lock-free atomic and write(2)), and errno kept for the code it
// interrupted.
void TakeSignal(int signal) {
  const int saved_errno = errno;
  TakeInterrupt(signal);
  errno = saved_errno;
}

bool WaitFor(int fd, short events) {
  pollfd wanted[2] = {{fd, events, 0}, {wake_pipe[0], POLLIN, 0}};
  for (;;) {
    if (InterruptSignal() != 0) return false;
    const int n = poll(wanted, wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read or write itself report the error
    if (wanted[1].revents != 0 || InterruptSignal() != 0) return false;
    if (wanted[0].revents != 0) return true;
  }
}

// Waits until `fd` is ready for reading (or writing) or an interrupt was
// taken; answers false on the interrupt.
bool WaitReadable(int fd) { return WaitFor(fd, POLLIN); }
bool WaitWritable(int fd) { return WaitFor(fd, POLLOUT); }

// ---- Files

FileStatus StatusFrom(const std::string& path, const struct stat& status) {
  FileStatus result;
  result.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  if (S_ISREG(status.st_mode)) {
    result.kind = FileKind::Regular;
    result.read_only = (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
  } else if (S_ISDIR(status.st_mode)) {
    result.kind = FileKind::Directory;
  }
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows a chain of symlinks whose end does not exist yet, to the path a new
// file must get so that the last link points at it.
std::string FollowDanglingLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : DirectoryOf(path) + "/" + target;
  }
  return path;
}

// Writes everything; descriptors that can block (pipes, terminals, devices)
// are waited on in pieces a pipe takes at once, so an interrupt is seen.
int WriteAll(int fd, const Bytes& bytes, bool can_block) {
  size_t written = 0;
  while (written < bytes.size()) {
    if (InterruptSignal() != 0) return EINTR;
    size_t piece = bytes.size() - written;
    if (can_block) {
      if (!WaitWritable(fd)) return EINTR;
      piece = std::min<size_t>(piece, PIPE_BUF);
    }
    const ssize_t n = write(fd, bytes.data() + written, piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// Opens a FIFO, device or terminal for writing without blocking forever: a
// FIFO without a reader yet is waited for until an interrupt.
int OpenSpecialFile(const std::string& path, int& error_number) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | kCloseOnExec);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != ENXIO || InterruptSignal() != 0) {
      error_number = InterruptSignal() != 0 ? EINTR : errno;
      return -1;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

WriteOutcome Failed(const std::string& path, int error_number, const std::string& reason = {}) {
  return {error_number, path, reason};
}

WriteOutcome WriteStraightThrough(const std::string& path, const Bytes& bytes) {
  int error_number = 0;
  const int fd = OpenSpecialFile(path, error_number);
  if (fd < 0) return Failed(path, error_number);
  error_number = WriteAll(fd, bytes, true);
  if (close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) return Failed(path, error_number);
  return {};
}

// Truncates and writes the file itself. A file this call created is removed
// on failure, an existing one left empty rather than half-written.
WriteOutcome WriteInPlace(const std::string& path, const Bytes& bytes) {
  bool created = true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | kCloseOnExec, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | kCloseOnExec);
  }
  if (fd < 0) return Failed(path, errno);
  int error_number = WriteAll(fd, bytes, false);
  if (close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    if (created)
      unlink(path.c_str());
    else
      truncate(path.c_str(), 0);
    return Failed(path, error_number);
  }
  return {};
}

// A short hidden name beside the target: ".dhtex-" and six letters, so that
// any name the file system takes for the output also works for it.
std::string HiddenNameIn(const std::string& directory) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t count = counter++;
  uint64_t seed = static_cast<uint64_t>(getpid()) * uint64_t{0x9E3779B97F4A7C15} ^
                  static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  count * uint64_t{0xD1B54A32D192ED03};
  std::string name = directory + "/.dhtex-";
  for (int i = 0; i < 6; ++i) {
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
    seed /= 36;
  }
  return name;
}

// Links an unnamed (O_TMPFILE) file at `path`; EEXIST when something is there.
int LinkUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int first = errno;
  if (first != ENOENT) return first;
  // No /proc: the direct form, which needs CAP_DAC_READ_SEARCH.
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// `existing`: the regular file's stat, or nullptr for a new name.
WriteOutcome ReplaceAtomically(const std::string& target, const std::string& shown, const Bytes& bytes,
                               const struct stat* existing) {
  const std::string directory = DirectoryOf(target);
  const mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : 0666;
  std::string hidden;  // the named temporary file, when there is one
  int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | kCloseOnExec, mode);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      hidden = HiddenNameIn(directory);
      fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | kCloseOnExec, mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    const int error_number = errno;
    // A directory closed to us around a file open to us: write the file itself.
    if ((error_number == EACCES || error_number == EPERM) && existing != nullptr && access(target.c_str(), W_OK) == 0) {
      return WriteInPlace(target, bytes);
    }
    return Failed(shown, error_number);
  }
  auto give_up = [&](int error_number) {
    close(fd);
    if (!hidden.empty()) unlink(hidden.c_str());
    return Failed(shown, error_number, error_number == EINTR ? "interrupted" : std::string());
  };
  int error_number = WriteAll(fd, bytes, false);
  if (error_number != 0) return give_up(error_number);
  if (existing != nullptr) {
    // The replacement is the old file's: its bits exactly, whatever the umask,
    // and (where we may) its owner.
    fchmod(fd, mode);
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      [[maybe_unused]] const int ignored = fchown(fd, existing->st_uid, existing->st_gid);
    }
  }
  if (InterruptSignal() != 0) return give_up(EINTR);
  if (hidden.empty()) {
    // Unnamed: link it at the target if nothing is there, else at a hidden
    // name that is then renamed over the target.
    if (existing == nullptr) {
      error_number = LinkUnnamed(fd, target);
      if (error_number == 0) {
        close(fd);
        return {};
      }
      if (error_number != EEXIST) return give_up(error_number);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      hidden = HiddenNameIn(directory);
      error_number = LinkUnnamed(fd, hidden);
      if (error_number != EEXIST) break;
    }
    if (error_number != 0) {
      hidden.clear();
      return give_up(error_number);
    }
  }
  if (close(fd) != 0) {
    error_number = errno;
    unlink(hidden.c_str());
    return Failed(shown, error_number);
  }
  if (rename(hidden.c_str(), target.c_str()) != 0) {
    error_number = errno;
    unlink(hidden.c_str());
    return Failed(shown, error_number);
  }
  return {};
}

}  // namespace

std::string ErrorText(int error_number) { return std::strerror(error_number); }

bool IsDiskFull(int error_number) { return error_number == ENOSPC || error_number == EROFS || error_number == EDQUOT; }

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::path(name); }
std::string NameOf(const std::filesystem::path& path) { return path.string(); }
std::string ComparableName(const std::string& name) { return name; }

int StatusOf(const std::string& path, FileStatus& status) {
  struct stat found;
  const int result = path == "-" ? fstat(STDIN_FILENO, &found) : stat(path.c_str(), &found);
  if (result != 0) return errno;
  status = StatusFrom(path, found);
  return 0;
}

int KindOf(const std::string& path, FileKind& kind) {
  FileStatus status;
  const int error_number = StatusOf(path, status);
  kind = status.kind;
  return error_number;
}

int NamesInAnyCase(const std::string& directory, const std::string& stem, const std::string& extension,
                   std::vector<std::string>& names) {
  names.clear();
  // Each spelling is asked for by name, not looked for in a listing, so that
  // a folder of many files is not read once for each.
  const size_t letters = std::min<size_t>(extension.size(), 16);
  for (uint32_t spelling = 0; spelling < (1u << letters); ++spelling) {
    std::string name = stem + "." + extension;
    for (size_t letter = 0; letter < letters; ++letter) {
      char& c = name[stem.size() + 1 + letter];
      const bool upper = (spelling >> (letters - 1 - letter) & 1) != 0;
      if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - ('a' - 'A'));
      if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c + ('a' - 'A'));
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;  // a letter without case
    struct stat found;
    if (stat((directory + "/" + name).c_str(), &found) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    names.push_back(name);
  }
  return 0;
}

int ListDirectory(const std::string& path, std::vector<std::string>& names) {
  std::error_code code;
  names.clear();
  std::filesystem::directory_iterator it(path, code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    names.push_back(it->path().filename().string());
  }
  return code ? code.value() : 0;
}

int MakeDirectories(const std::string& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  return code ? code.value() : 0;
}

int OpenInput(const std::string& path, InputFile& file) {
  file = {};
  file.standard_input = path == "-";
  const int fd = file.standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  file.handle = fd;
  struct stat status;
  int error_number = 0;
  if (fstat(fd, &status) != 0)
    error_number = errno;
  else if (S_ISDIR(status.st_mode))
    error_number = EISDIR;
  if (error_number != 0) {
    CloseInput(file);
    return error_number;
  }
  file.regular = S_ISREG(status.st_mode);
  file.size = file.regular ? static_cast<int64_t>(status.st_size) : 0;
  return 0;
}

int ReadInput(InputFile& file, uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  const int fd = static_cast<int>(file.handle);
  // Pipes and FIFOs are waited on, so that an interrupt is seen.
  if (!file.regular && !WaitReadable(fd)) return EINTR;
  const ssize_t n = read(fd, buffer, count);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return EAGAIN;
  if (n < 0) return errno;
  got = static_cast<size_t>(n);
  return 0;
}

int64_t InputLength(InputFile& file) {
  const off_t end = lseek(static_cast<int>(file.handle), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

void CloseInput(InputFile& file) {
  if (!file.standard_input && file.handle >= 0) close(static_cast<int>(file.handle));
  file.handle = -1;
}

size_t ReadHead(const std::string& path, uint8_t* head, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, head + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got;
}

WriteOutcome WriteFile(const std::string& path, const Bytes& bytes, const FileStatus* existing, bool in_place) {
  if (existing != nullptr && existing->kind == FileKind::Other) return WriteStraightThrough(path, bytes);
  struct stat old;
  const bool regular = existing != nullptr && stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string target = path;
  if (regular) {
    // Through any symlinks to the file itself, so the links stay links.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) target = real;
  } else {
    target = FollowDanglingLinks(path);
  }
  if (in_place) return WriteInPlace(target, bytes);
  return ReplaceAtomically(target, path, bytes, regular ? &old : nullptr);
}

int WriteStandardOutput(const Bytes& bytes) {
  struct stat status;
  const bool can_block = fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode);
  return WriteAll(STDOUT_FILENO, bytes, can_block);
}

void PrepareForWriting() { signal(SIGXFSZ, SIG_IGN); }

void Print(Stream stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream == Stream::Output ? stdout : stderr);
  if (stream == Stream::Error) std::fflush(stderr);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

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

// Safe in a signal handler: a lock-free atomic and write(2).
void TakeInterrupt(int signal) {
  int expected = 0;
  if (taken_signal.compare_exchange_strong(expected, signal) && wake_pipe[1] >= 0) {
    const char byte = 1;
    while (write(wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

size_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? size_t(pages) * size_t(page_size) : 0;
}

size_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The first number of statm is the pages mapped now.
  size_t mapped_pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re"); statm != nullptr) {
    if (std::fscanf(statm, "%zu", &mapped_pages) != 1) mapped_pages = 0;
    std::fclose(statm);
  }
  const size_t mapped = mapped_pages * size_t(sysconf(_SC_PAGESIZE));
  const size_t most = size_t(limit.rlim_cur);
  return most > mapped ? most - mapped : 0;
}

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace dhtex::cli::os
