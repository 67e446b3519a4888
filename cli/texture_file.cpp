// SPDX-License-Identifier: MIT
#include "texture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "decode/texture.h"
#include "info/texture_info.h"
#include "interrupt.h"
#include "stream/read_up_to.h"

namespace dhtex::cli {

bool ReadTextureBytes(const std::string& path, Bytes& bytes, int64_t& file_size, std::string& error) {
  return ReadFileBytes(path, static_cast<size_t>(MaxUsefulTextureLength), bytes, file_size, error);
}

namespace {

// A file descriptor as a source for the shared read loop. Pipes and FIFOs are
// waited on, so that an interrupt is seen.
struct FileSource {
  int fd;
  bool regular;
  int error = 0;
};

SourceStatus ReadFromFile(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* file = static_cast<FileSource*>(context);
  if (!file->regular && !WaitReadable(file->fd)) {
    file->error = EINTR;
    return SourceStatus::Error;
  }
  const ssize_t n = read(file->fd, buffer, count);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return SourceStatus::Data;  // nothing yet
  if (n < 0) {
    file->error = errno;
    return SourceStatus::Error;
  }
  if (n == 0) return SourceStatus::End;
  *got = static_cast<size_t>(n);
  return SourceStatus::Data;
}

}  // namespace

bool ReadFileBytes(const std::string& path, size_t limit, Bytes& bytes, int64_t& file_size, std::string& error) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  auto finish = [&](int error_number) {
    if (!standard_input) close(fd);
    if (error_number == EINTR)
      error = "interrupted";
    else if (error_number == ENOMEM)
      error = "out of memory";
    else if (error_number != 0)
      error = std::strerror(error_number);
    return error_number == 0;
  };
  struct stat status;
  if (fstat(fd, &status) != 0) return finish(errno);
  if (S_ISDIR(status.st_mode)) return finish(EISDIR);
  const bool regular = S_ISREG(status.st_mode);
  bytes.clear();
  if (regular) {
    try {
      bytes.reserve(static_cast<size_t>(std::clamp<off_t>(status.st_size, 0, off_t(limit))));
    } catch (const std::bad_alloc&) {
      return finish(ENOMEM);
    }
  }
  FileSource source{fd, regular};
  switch (ReadUpTo(ReadFromFile, &source, limit, bytes)) {
    case ReadUpToResult::Whole:
    case ReadUpToResult::EndedEarly:
      break;
    case ReadUpToResult::Failed:
      return finish(source.error);
    case ReadUpToResult::OutOfMemory:
      return finish(ENOMEM);
  }
  file_size = static_cast<int64_t>(bytes.size());
  // Past the limit, only the size is wanted.
  if (regular && bytes.size() == limit) {
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end > 0) file_size = end;
  }
  return finish(0);
}

size_t ReadFileHead(const std::string& path, uint8_t* head, size_t size) {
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

bool FileMayBeTexture(const std::string& path) {
  uint8_t head[TextureSignatureLength];
  return MayBeTexture(head, ReadFileHead(path, head, sizeof head));
}

bool LoadTexture(const std::string& path, LoadedTexture& texture, std::string& error) {
  return ReadTextureBytes(path, texture.bytes, texture.file_size, error) &&
         CheckTextureBytes(texture.bytes.data(), texture.available(), texture.width, texture.height, error);
}

}  // namespace dhtex::cli
