// SPDX-License-Identifier: MIT
// Explorer's thumbnails of textures: the same scaler as `dhtex thumbnail`,
// handed over as a 32-bit top-down DIB section with the texture's own alpha,
// and the checkerboard, opaque, where a file cut short holds no pixels (left
// transparent, such a thumbnail would show nothing at all).
// `.tex` is also LaTeX's extension, so anything without the signature fails
// with E_FAIL and Explorer keeps that file's own icon.
#include <new>
#include <vector>

#include <propsys.h>
#include <thumbcache.h>

#include "thumbnail/thumbnail.h"
#include "windows-shell/com_object.h"
#include "windows-shell/shell.h"

namespace dhtex::shell {
namespace {

class ThumbnailProvider final : public ComObject<ThumbnailProvider, IThumbnailProvider, IInitializeWithStream> {
 public:
  ThumbnailProvider() { InitializeSRWLock(&lock_); }

  // The stream is read here and not kept.
  STDMETHODIMP Initialize(IStream* stream, DWORD) override {
    if (stream == nullptr) return E_INVALIDARG;
    AcquireSRWLockExclusive(&lock_);
    HRESULT result = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    if (!initialized_) {
      result = LoadTexture(stream, texture_, E_FAIL, E_FAIL);
      initialized_ = SUCCEEDED(result);
      // Drops whatever a failed load left behind, so that a later Initialize starts afresh.
      if (!initialized_) texture_ = StreamTexture{};
    }
    ReleaseSRWLockExclusive(&lock_);
    return result;
  }

  STDMETHODIMP GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
    if (bitmap == nullptr || alpha == nullptr) return E_POINTER;
    *bitmap = nullptr;
    *alpha = WTSAT_UNKNOWN;
    // The upper bound keeps the cast to int32_t below from turning a large size negative.
    if (size == 0 || size > INT32_MAX) return E_INVALIDARG;
    AcquireSRWLockShared(&lock_);
    HRESULT result = E_UNEXPECTED;
    if (initialized_) result = MakeThumbnail(static_cast<int32_t>(size), bitmap);
    ReleaseSRWLockShared(&lock_);
    if (SUCCEEDED(result)) *alpha = WTSAT_ARGB;
    return result;
  }

 private:
  HRESULT MakeThumbnail(int32_t size, HBITMAP* bitmap) const {
    int32_t width = 0, height = 0;
    ThumbnailSize(texture_.width, texture_.height, size, width, height);
    std::vector<uint8_t> pixels;
    try {
      std::vector<uint8_t> rgba(size_t(texture_.width) * size_t(texture_.height) * 4);
      DecodeThumbnailRgba(texture_.bytes.data(), texture_.available(), rgba.data(), texture_.width, texture_.height);
      pixels = ResizeRgba(rgba, texture_.width, texture_.height, width, height);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    SwapRedBlue(pixels);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section == nullptr || bits == nullptr) {
      if (section != nullptr) DeleteObject(section);
      return E_OUTOFMEMORY;
    }
    CopyMemory(bits, pixels.data(), pixels.size());
    *bitmap = section;
    return S_OK;
  }

  SRWLOCK lock_;
  bool initialized_ = false;
  StreamTexture texture_;
};

}  // namespace

HRESULT CreateThumbnailProvider(REFIID riid, void** object) { return CreateComObject<ThumbnailProvider>(riid, object); }

}  // namespace dhtex::shell
