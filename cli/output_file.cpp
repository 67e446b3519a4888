// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "decode/texture.h"
#include "interrupt.h"
#include "texture_file.h"

namespace dhtex::cli {

namespace {

constexpr int kCloseOnExec = O_CLOEXEC;

std::string Reason(int error_number) { return std::strerror(error_number); }

WriteResult Failed(const std::string& path, int error_number, const std::string& reason = {}) {
  return {false, error_number, "cannot write " + path + ": " + (reason.empty() ? Reason(error_number) : reason)};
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
    if (Interrupted()) return EINTR;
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
    if (errno != ENXIO || Interrupted()) {
      error_number = Interrupted() ? EINTR : errno;
      return -1;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

WriteResult WriteStraightThrough(const std::string& path, const Bytes& bytes) {
  int error_number = 0;
  const int fd = OpenSpecialFile(path, error_number);
  if (fd < 0) return Failed(path, error_number);
  error_number = WriteAll(fd, bytes, true);
  if (close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) return Failed(path, error_number);
  return {true, 0, {}};
}

WriteResult WriteToStandardOutput(const Bytes& bytes) {
  struct stat status;
  const bool can_block = fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode);
  const int error_number = WriteAll(STDOUT_FILENO, bytes, can_block);
  if (error_number != 0) return Failed("standard output", error_number);
  return {true, 0, {}};
}

// Truncates and writes the file itself. A file this call created is removed
// on failure, an existing one left empty rather than half-written.
WriteResult WriteInPlace(const std::string& path, const Bytes& bytes) {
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
  return {true, 0, {}};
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

struct Existing {
  bool regular = false;
  struct stat status {};
};

WriteResult ReplaceAtomically(const std::string& target, const std::string& shown, const Bytes& bytes,
                              const Existing& existing) {
  const std::string directory = DirectoryOf(target);
  const mode_t mode = existing.regular ? (existing.status.st_mode & 07777) : 0666;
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
    if ((error_number == EACCES || error_number == EPERM) && existing.regular && access(target.c_str(), W_OK) == 0) {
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
  if (existing.regular) {
    // The replacement is the old file's: its bits exactly, whatever the umask,
    // and (where we may) its owner.
    fchmod(fd, mode);
    if (existing.status.st_uid != geteuid() || existing.status.st_gid != getegid()) {
      [[maybe_unused]] const int ignored = fchown(fd, existing.status.st_uid, existing.status.st_gid);
    }
  }
  if (Interrupted()) return give_up(EINTR);
  if (hidden.empty()) {
    // Unnamed: link it at the target if nothing is there, else at a hidden
    // name that is then renamed over the target.
    if (!existing.regular) {
      error_number = LinkUnnamed(fd, target);
      if (error_number == 0) {
        close(fd);
        return {true, 0, {}};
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
  return {true, 0, {}};
}

std::string ForceHint(const OutputOptions& options) { return options.force_offered ? " (--force replaces it)" : ""; }

bool IsReadOnly(const std::string& path, const struct stat& status) {
  return (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

bool BeginsWithSignature(const std::string& path) {
  uint8_t head[TextureSignatureLength];
  return ReadFileHead(path, head, sizeof head) == sizeof head && HasTextureSignature(head);
}

}  // namespace

bool InputIdentity(const std::string& path, FileIdentity& identity) {
  struct stat status;
  const int result = path == "-" ? fstat(STDIN_FILENO, &status) : stat(path.c_str(), &status);
  if (result != 0) return false;
  identity = {status.st_dev, status.st_ino};
  return true;
}

bool CheckOutput(const std::string& path, const std::vector<FileIdentity>& inputs, const OutputOptions& options,
                 std::string& error) {
  if (path == "-") return true;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return true;  // nothing there yet (or a dangling link)
  const FileIdentity identity{status.st_dev, status.st_ino};
  for (const FileIdentity& input : inputs) {
    if (input == identity) {
      error = path + ": is the same file as the input; refusing to overwrite it";
      return false;
    }
  }
  if (S_ISDIR(status.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  if (!S_ISREG(status.st_mode) || options.force) return true;
  if (BeginsWithSignature(path)) {
    error = path + ": is a texture; refusing to overwrite it" + ForceHint(options);
    return false;
  }
  if (IsReadOnly(path, status)) {
    error = path + ": is read-only; refusing to replace it" + ForceHint(options);
    return false;
  }
  return true;
}

WriteResult WriteOutput(const std::string& path, const Bytes& bytes, const OutputOptions& options) {
  if (path == "-") return WriteToStandardOutput(bytes);
  Existing existing;
  std::string target = path;
  if (stat(path.c_str(), &existing.status) == 0) {
    if (S_ISREG(existing.status.st_mode)) {
      existing.regular = true;
      // Through any symlinks to the file itself, so the links stay links.
      char real[PATH_MAX];
      if (realpath(path.c_str(), real) != nullptr) target = real;
      if (!options.force && IsReadOnly(path, existing.status)) {
        return Failed(path, EACCES, "is read-only" + ForceHint(options));
      }
    } else if (S_ISDIR(existing.status.st_mode)) {
      return Failed(path, EISDIR, "is a directory");
    } else {
      return WriteStraightThrough(path, bytes);
    }
  } else {
    target = FollowDanglingLinks(path);
  }
  if (options.in_place) return WriteInPlace(target, bytes);
  return ReplaceAtomically(target, path, bytes, existing);
}

}  // namespace dhtex::cli
