// SPDX-License-Identifier: MIT
// The texture decoder for the Windows Imaging Component: one frame of
// 32-bit BGRA with the texture's own alpha, decoded once when the decoder is
// initialised and read-only after that, so any thread may use it.
#include <memory>
#include <new>
#include <vector>

#include "windows-shell/com_object.h"
#include "windows-shell/shell.h"

namespace dhtex::shell {
namespace {

// Turns a stream into pixels that WIC clients can copy out. Initialize loads and decodes the whole
// texture into a Picture, and GetFrame wraps that Picture in a Frame whose CopyPixels hands out
// rectangles of it. Decoder and its frames share the Picture through shared_ptr, so a frame keeps
// working after its decoder is released. Initialize must succeed before GetFrameCount or GetFrame;
// until then both answer WINCODEC_ERR_NOTINITIALIZED. QueryCapability can run earlier, because it
// keeps nothing from the stream it probes.
constexpr double kDotsPerInch = 96.0;

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;  // top-down, width * 4 bytes a row
};

// Needs no lock, because the Picture is const and the pointer to it is set once, in the
// constructor.
class Frame final : public ComObject<Frame, IWICBitmapFrameDecode> {
 public:
  explicit Frame(std::shared_ptr<const Picture> picture) : picture_(std::move(picture)) {}

  STDMETHODIMP GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = picture_->width;
    *height = picture_->height;
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat32bppBGRA;
    return S_OK;
  }
  STDMETHODIMP GetResolution(double* dpi_x, double* dpi_y) override {
    if (dpi_x == nullptr || dpi_y == nullptr) return E_INVALIDARG;
    *dpi_x = kDotsPerInch;
    *dpi_y = kDotsPerInch;
    return S_OK;
  }
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

  // Copies the requested rectangle row by row, with no scaling or format conversion. A null rect
  // means the whole picture, and a rectangle reaching outside the picture is refused rather than
  // clipped.
  STDMETHODIMP CopyPixels(const WICRect* rect, UINT stride, UINT buffer_size, BYTE* buffer) override {
    const Picture& picture = *picture_;
    WICRect whole{0, 0, static_cast<INT>(picture.width), static_cast<INT>(picture.height)};
    const WICRect& area = rect != nullptr ? *rect : whole;
    // The sums are widened to 64 bits because X + Width can exceed INT: 2147483647 + 1 would
    // overflow before the comparison could reject it.
    if (area.X < 0 || area.Y < 0 || area.Width < 0 || area.Height < 0 || int64_t{area.X} + area.Width > picture.width ||
        int64_t{area.Y} + area.Height > picture.height) {
      return E_INVALIDARG;
    }
    // An empty area succeeds even with a null buffer. Returning here also keeps Height - 1 below
    // from going negative.
    if (area.Width == 0 || area.Height == 0) return S_OK;
    if (buffer == nullptr) return E_INVALIDARG;
    const size_t row_bytes = size_t(area.Width) * 4;
    if (stride < row_bytes) return E_INVALIDARG;
    // The last row needs only its pixels, not a full stride. For a 3 by 2 area with stride 16, 16
    // * 1 + 12 = 28 bytes are enough, not 32. The product is taken in 64 bits so that a large
    // stride cannot wrap past the check.
    if (uint64_t{stride} * uint64_t(area.Height - 1) + row_bytes > buffer_size) {
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    for (INT y = 0; y < area.Height; ++y) {
      // Source rows are packed at the full picture width, whatever the area's width. In a picture
      // 10 wide, an area at X 2, Y 1 starts at byte (1 * 10 + 2) * 4 = 48.
      const uint8_t* source = picture.bgra.data() + (size_t(area.Y + y) * picture.width + size_t(area.X)) * 4;
      CopyMemory(buffer + size_t(y) * stride, source, row_bytes);
    }
    return S_OK;
  }

  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 private:
  const std::shared_ptr<const Picture> picture_;
};

// Holds at most one Picture: once picture_ is set it is never replaced, so every frame handed out
// shows the same pixels.
class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  Decoder() { InitializeSRWLock(&lock_); }

  // Reads the stream and puts its position back where it was, as WIC asks.
  STDMETHODIMP QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    ULARGE_INTEGER position{};
    const LARGE_INTEGER here{};
    if (const HRESULT seek = stream->Seek(here, STREAM_SEEK_CUR, &position); FAILED(seek)) return seek;
    StreamTexture texture;
    const HRESULT loaded = LoadTexture(stream, texture, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, WINCODEC_ERR_BADHEADER);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    // An unrecognised or malformed stream is an answer, not a failure: the call succeeds with
    // capability left at 0. Other errors go back to the caller.
    if (loaded == WINCODEC_ERR_UNKNOWNIMAGEFORMAT || loaded == WINCODEC_ERR_BADHEADER) return S_OK;
    if (FAILED(loaded)) return loaded;
    *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
    return S_OK;
  }

  // Runs once per successful load. The exclusive lock covers both the test and the load, so of two
  // concurrent calls only one can fill picture_. A failed load leaves it null, so Initialize may
  // be called again.
  STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    AcquireSRWLockExclusive(&lock_);
    HRESULT result = WINCODEC_ERR_WRONGSTATE;
    if (picture_ == nullptr) result = Load(stream);
    ReleaseSRWLockExclusive(&lock_);
    return result;
  }

  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = ContainerFormat;
    return S_OK;
  }

  STDMETHODIMP GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(WicDecoderClsid, &component);
    if (SUCCEEDED(result)) {
      // QueryInterface gives the caller a reference of its own, so component and factory can both
      // be released here.
      result = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
      component->Release();
    }
    factory->Release();
    return result;
  }

  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetPreview(IWICBitmapSource** preview) override {
    if (preview != nullptr) *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

  STDMETHODIMP GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = Loaded() != nullptr ? 1 : 0;
    return Loaded() != nullptr ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }

  STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    std::shared_ptr<const Picture> picture = Loaded();
    if (picture == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    // Zero is the only valid index, matching the count of 1 from GetFrameCount.
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) Frame(std::move(picture));
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Called with the lock held.
  HRESULT Load(IStream* stream) {
    StreamTexture texture;
    const HRESULT result = LoadTexture(stream, texture, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, WINCODEC_ERR_BADHEADER);
    if (FAILED(result)) return result;
    // Allocation failure becomes an HRESULT here, since an exception must not cross the COM
    // boundary or skip the lock release in Initialize.
    try {
      auto picture = std::make_shared<Picture>();
      picture->width = static_cast<uint32_t>(texture.width);
      picture->height = static_cast<uint32_t>(texture.height);
      picture->bgra = DecodeBgra(texture);
      // Published last, so a throw while decoding leaves the decoder uninitialised instead of
      // holding a half-filled Picture.
      picture_ = std::move(picture);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Returns a copy of the pointer taken under the shared lock, so the caller can go on using the
  // Picture after the lock is released.
  std::shared_ptr<const Picture> Loaded() {
    AcquireSRWLockShared(&lock_);
    std::shared_ptr<const Picture> picture = picture_;
    ReleaseSRWLockShared(&lock_);
    return picture;
  }

  // Guards picture_. SRW locks are not recursive, so Load must not call Loaded: it would deadlock
  // on the lock Initialize already holds.
  SRWLOCK lock_;
  std::shared_ptr<const Picture> picture_;
};

}  // namespace

HRESULT CreateWicDecoder(REFIID riid, void** object) { return CreateComObject<Decoder>(riid, object); }

}  // namespace dhtex::shell
