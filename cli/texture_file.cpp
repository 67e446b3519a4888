// SPDX-License-Identifier: MIT
#include "texture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "decode/texture.h"
#include "info/texture_info.h"
#include "stream/read_up_to.h"
#include "system/system.h"

namespace dhtex::cli {

// Reads files through the system layer and the shared ReadUpTo loop, and turns error numbers into
// message text. LoadTexture reads with ReadTextureBytes, which is ReadFileBytes with a fixed
// limit, and checks the bytes only if the read succeeded. A FileSource travels through the loop as
// an untyped context pointer and brings back the error number of a failed read.
bool ReadTextureBytes(const std::string& path, Bytes& bytes, int64_t& file_size, std::string& error) {
  return ReadFileBytes(path, static_cast<size_t>(MaxUsefulTextureLength), bytes, file_size, error);
}

namespace {

// An open file as a source for the shared read loop.
struct FileSource {
  os::InputFile file;
  int error = 0;
};

SourceStatus ReadFromFile(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* source = static_cast<FileSource*>(context);
  size_t n = 0;
  const int error_number = os::ReadInput(source->file, buffer, count, n);
  if (error_number == EAGAIN) return SourceStatus::Data;  // nothing yet
  if (error_number != 0) {
    source->error = error_number;
    return SourceStatus::Error;
  }
  if (n == 0) return SourceStatus::End;
  *got = n;
  return SourceStatus::Data;
}

}  // namespace

bool ReadFileBytes(const std::string& path, size_t limit, Bytes& bytes, int64_t& file_size, std::string& error) {
  FileSource source;
  if (const int opened = os::OpenInput(path, source.file); opened != 0) {
    error = os::ErrorText(opened);
    return false;
  }
  // Once the file is open, every return goes through here, so that it is closed; 0 leaves `error`
  // untouched.
  auto finish = [&](int error_number) {
    os::CloseInput(source.file);
    if (error_number == EINTR)
      error = "interrupted";
    else if (error_number == ENOMEM)
      error = "out of memory";
    else if (error_number != 0)
      error = os::ErrorText(error_number);
    return error_number == 0;
  };
  const bool regular = source.file.regular;
  bytes.clear();
  if (regular) {
    try {
      // The reported size only guides the reservation: a negative one reserves nothing, a huge one
      // no more than `limit`.
      bytes.reserve(static_cast<size_t>(std::clamp<int64_t>(source.file.size, 0, int64_t(limit))));
    } catch (const std::bad_alloc&) {
      return finish(ENOMEM);
    }
  }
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
    const int64_t end = os::InputLength(source.file);
    if (end > 0) file_size = end;
  }
  return finish(0);
}

size_t ReadFileHead(const std::string& path, uint8_t* head, size_t size) { return os::ReadHead(path, head, size); }

bool FileMayBeTexture(const std::string& path) {
  uint8_t head[TextureSignatureLength];
  // Passes on how many bytes were read, since the rest of `head` is uninitialized.
  return MayBeTexture(head, ReadFileHead(path, head, sizeof head));
}

bool LoadTexture(const std::string& path, LoadedTexture& texture, std::string& error) {
  return ReadTextureBytes(path, texture.bytes, texture.file_size, error) &&
         CheckTextureBytes(texture.bytes.data(), texture.available(), texture.width, texture.height, error);
}

}  // namespace dhtex::cli
