// SPDX-License-Identifier: MIT
// A program that knows nothing of textures but what Windows tells it: it
// opens pictures through WIC (CreateDecoderFromFilename/-Stream, no decoder
// named) and asks the shell's thumbnail handler of `.tex` for thumbnails,
// found through the registry, as Explorer does. DATA_DIR is the shared test
// files' folder (tests/data/): WIC's answers are checked against their
// expected pictures, read by WIC's own PNG decoder, and the refusals the
// manifest names; thumbnails against the project's own decoder.
//
//   shell_host wic DATA_DIR WORK_DIR        WIC on every test file, shown or refused
//   shell_host thumbnail DATA_DIR WORK_DIR  thumbnails at 32, 96 and 256; writes
//                                           WORK_DIR\NAME-SIZE.bgra for comparison;
//                                           at full size, the expected thumbnails
//   shell_host soak DATA_DIR WORK_DIR       1,000 decode and thumbnail cycles
//   shell_host threads DATA_DIR WORK_DIR    one decoder, frame and thumbnail provider
//                                           used by 8 threads at once
//   shell_host com DATA_DIR WORK_DIR        what COM asks of every object: QueryInterface,
//                                           reference counts, DllCanUnloadNow, counted server
//                                           locks, one Initialize, a failing stream's own error
//   shell_host registered                      the keys regsvr32 wrote are there
//   shell_host unregistered                    WIC finds no texture decoder
//   shell_host volatile-key KEY                makes HKEY_CLASSES_ROOT\KEY volatile
// Each mode ends with "N passed, N failed".
#define WIN32_LEAN_AND_MEAN
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "decode/texture.h"
#include "tests/wine/host_support.h"
#include "tests/wine/test_files.h"
#include "windows-shell/shell_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dhtex::shell::ContainerFormat;
using dhtex::shell::WicDecoderClsid;

using dhtex::wine_host::Check;
using dhtex::wine_host::failed;
using dhtex::wine_host::Summary;

// Releases a COM pointer when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release it twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // Lets go of the pointer held so far before handing out the slot, so the same Com can be passed
  // to several calls without a leak. A caller must not expect the old object to survive the call,
  // even when the call then fails.
  T** Out() {
    Reset();
    return &pointer_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  void Reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  T* pointer_ = nullptr;
};

using dhtex::wine_host::ReadFileBytes;

// Replaces a file that already exists. Empty input leaves an empty file without a WriteFile call,
// and a write that stores fewer bytes than asked counts as a failure.
bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() ||
                  (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size());
  CloseHandle(file);
  return ok;
}

using dhtex::wine_host::ShownTexturePaths;

// Drops the folder and the last extension: "data\ring-dxt3.tex" gives "ring-dxt3" and "a.b.tex"
// gives "a.b". Both slash kinds end a folder, and a name without a dot comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::wstring Wide(const std::string& text) {
  // With -1 as the input length the count includes the terminating zero, so the buffer has room
  // for it and the resize below cuts it off again. If the conversion fails the count is 0, the
  // buffer keeps one character, and the result is an empty string instead of a resize below zero.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size_t(std::max(length, 1)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

// What the project's decoder makes of a file: its size and its own pixels in
// BGRA order. False for files it refuses.
struct Reference {
  int32_t width = 0, height = 0;
  Bytes bgra;
};

bool DecodeReference(const Bytes& file, Reference& reference) {
  // The check has to come first: it supplies the width and height from which the buffer is sized
  // and which the decode call is given. When it refuses the file, the pixels in the reference are
  // left untouched.
  if (dhtex::CheckTexture(file.data(), int32_t(file.size()), &reference.width, &reference.height) !=
      dhtex::TextureCheck::Accepted) {
    return false;
  }
  reference.bgra.assign(size_t(reference.width) * size_t(reference.height) * 4, 0);
  dhtex::DecodePictureRgba(file.data(), int32_t(file.size()), reference.bgra.data(), reference.width, reference.height);
  // Swaps the first and third byte of each pixel, R G B A to B G R A, so that the buffer can be
  // compared byte for byte with what WIC and the DIB sections hold.
  for (size_t i = 0; i < reference.bgra.size(); i += 4) std::swap(reference.bgra[i], reference.bgra[i + 2]);
  return true;
}

// A shown test file's expected picture with alpha, read by WIC's PNG decoder.
bool ExpectedReference(const std::string& data, const dhtex::test_data::Entry& entry, Reference& reference) {
  return dhtex::wine_host::ReadPngThroughWic(dhtex::test_data::ExpectedAlphaPath(data, entry),
                                             GUID_WICPixelFormat32bppBGRA, 4, reference.width, reference.height,
                                             reference.bgra);
}

// Opens for reading and denies writers but not other readers, so one test file can be open through
// several streams at once, as in the second-Initialize check of RunComRules. A missing file is an
// error; it is not created.
HRESULT OpenStream(const std::string& path, IStream** stream) {
  return SHCreateStreamOnFileEx(Wide(path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                nullptr, stream);
}

// A stream over bytes in memory whose Read fails with `error` once `good`
// bytes have been read: a network share or a removable disk going away
// while a texture is read.
class FailingStream final : public IStream {
 public:
  // The object starts with one reference, which belongs to whoever called new and must be given
  // back with Release. `good` counts from the start of the bytes, not from the current position.
  FailingStream(Bytes bytes, size_t good, HRESULT error) : bytes_(std::move(bytes)), good_(good), error_(error) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ISequentialStream) && !IsEqualIID(riid, IID_IStream))
      return E_NOINTERFACE;
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone by the
    // time the value is returned.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return ULONG(left);
  }
  STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override {
    if (read != nullptr) *read = 0;
    // The failure depends on the position alone. After a Seek back to 0 the first `good` bytes can
    // be read again, and with `good` 0 the very first Read fails.
    if (position_ >= good_) return error_;
    // The smallest of what is asked, what is left before the failure and what is left of the
    // bytes. With `good` 50, a Read of 64 at position 0 gives 50 bytes and S_FALSE, and the next
    // Read gives the error. The inner min keeps the subtraction from wrapping when a Seek went
    // past the end.
    const size_t n = std::min<size_t>({count, good_ - position_, bytes_.size() - std::min(position_, bytes_.size())});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = ULONG(n);
    return n < count ? S_FALSE : S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // Moves are accepted from the start of the stream alone. A caller that asks for its position
    // by moving zero bytes from the current one gets STG_E_INVALIDFUNCTION.
    if (origin != STREAM_SEEK_SET || move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = size_t(move.QuadPart);
    if (position != nullptr) position->QuadPart = position_;
    return S_OK;
  }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    // The full length, not `good`: the stream promises all its bytes, and the break shows itself
    // first in a Read.
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so that the object cannot live on the stack or be deleted from outside; Release is
  // what ends it.
  ~FailingStream() = default;
  Bytes bytes_;
  size_t good_;
  HRESULT error_;
  size_t position_ = 0;
  LONG references_ = 1;
};

// The calling thread must have entered a COM apartment already, which main does before it starts
// any mode.
HRESULT CreateFactory(Com<IWICImagingFactory>& factory) {
  return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          factory.OutVoid());
}

// ---- WIC --------------------------------------------------------------------

// The frame of a decoder that WIC found by itself: ours, of the right size and
// format, with the project decoder's pixels through whole and partial copies.
void CheckFrame(IWICBitmapDecoder* decoder, const Reference& reference, const std::string& label) {
  // WIC was given no decoder name, so the container format is what shows which decoder it chose.
  // Without this check another decoder's pixels could be taken for ours.
  GUID container{};
  Check(SUCCEEDED(decoder->GetContainerFormat(&container)) && IsEqualGUID(container, ContainerFormat),
        "%s: WIC did not pick the texture decoder", label.c_str());
  UINT frames = 0;
  Check(SUCCEEDED(decoder->GetFrameCount(&frames)) && frames == 1, "%s: %u frames", label.c_str(), frames);
  Com<IWICBitmapFrameDecode> frame;
  // The only valid index is 0, so 1 is the first that must be refused. The next Out() would
  // release a frame handed out here by mistake.
  Check(decoder->GetFrame(1, frame.Out()) == WINCODEC_ERR_FRAMEMISSING, "%s: a second frame", label.c_str());
  const HRESULT got_frame = decoder->GetFrame(0, frame.Out());
  Check(SUCCEEDED(got_frame), "%s: GetFrame(0) = 0x%08lx", label.c_str(), got_frame);
  if (FAILED(got_frame)) return;

  UINT width = 0, height = 0;
  frame->GetSize(&width, &height);
  Check(int32_t(width) == reference.width && int32_t(height) == reference.height, "%s: size %ux%u, expected %dx%d",
        label.c_str(), width, height, reference.width, reference.height);
  WICPixelFormatGUID format{};
  Check(SUCCEEDED(frame->GetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA),
        "%s: pixel format is not 32bppBGRA", label.c_str());
  double dpi_x = 0, dpi_y = 0;
  Check(SUCCEEDED(frame->GetResolution(&dpi_x, &dpi_y)) && dpi_x == 96.0 && dpi_y == 96.0, "%s: resolution %g x %g",
        label.c_str(), dpi_x, dpi_y);
  // The comparisons below index the reference with the frame's own width and height. With another
  // size they would read the wrong pixels or run past the end, so the checks stop after the size
  // failure has been counted.
  if (int32_t(width) != reference.width || int32_t(height) != reference.height) return;

  const UINT stride = width * 4;
  // Filled with a value other than zero, so that rows the copy leaves out do not pass for
  // transparent black pixels.
  Bytes whole(size_t(stride) * height, 0xCD);
  const HRESULT copied = frame->CopyPixels(nullptr, stride, UINT(whole.size()), whole.data());
  Check(SUCCEEDED(copied) && whole == reference.bgra, "%s: CopyPixels of the whole picture differs (0x%08lx)",
        label.c_str(), copied);

  // An odd rectangle away from the edges, an odd stride, and guard bytes
  // between the rows and after the last that must stay as they were.
  const INT x = INT(width / 3), y = INT(height / 5);
  // For a 64x64 picture x is 21 and y is 12, w is 64 - 21 - 16 = 27 and h is 64 - 12 - 1 = 51. The
  // max keeps at least one pixel in a tiny picture, and since `| 1` can add one, the next line
  // cuts the rectangle back to the picture's edge.
  const INT w = std::max<INT>(1, INT(width) - x - INT(width / 4)) | 1, h = std::max<INT>(1, INT(height) - y - 1) | 1;
  const WICRect rect{x, y, std::min<INT>(w, INT(width) - x), std::min<INT>(h, INT(height) - y)};
  const UINT odd_stride = UINT(rect.Width) * 4 + 3;
  // The last row needs no padding after it. A rectangle of 27x51 has a stride of 27 * 4 + 3 = 111
  // and needs 111 * 50 + 108 = 5658 bytes, the smallest buffer that CopyPixels has to accept.
  const UINT needed = odd_stride * UINT(rect.Height - 1) + UINT(rect.Width) * 4;
  // Five bytes more than CopyPixels is told of, so a write past the stated size lands in guard
  // bytes instead of in other memory.
  Bytes part(needed + 5, 0xA5);
  const HRESULT copied_part = frame->CopyPixels(&rect, odd_stride, needed, part.data());
  bool same = SUCCEEDED(copied_part);
  for (INT row = 0; same && row < rect.Height; ++row) {
    const uint8_t* got = part.data() + size_t(row) * odd_stride;
    // The source row is found in the whole picture, with its own stride of width * 4, while the
    // copy's rows are odd_stride apart.
    const uint8_t* want = reference.bgra.data() + (size_t(rect.Y + row) * width + size_t(rect.X)) * 4;
    same = std::memcmp(got, want, size_t(rect.Width) * 4) == 0;
    // Between two rows lie the 3 bytes of padding from the odd stride; after the last row come the
    // 5 extra bytes of the buffer.
    const size_t gap = row + 1 < rect.Height ? 3 : 5;
    for (size_t i = 0; same && i < gap; ++i) same = got[size_t(rect.Width) * 4 + i] == 0xA5;
  }
  Check(same, "%s: CopyPixels of %dx%d at (%d,%d), stride %u, differs or writes past the rows (0x%08lx)", label.c_str(),
        rect.Width, rect.Height, rect.X, rect.Y, odd_stride, copied_part);

  // The checks WIC asks of every CopyPixels.
  const WICRect outside{INT(width) - rect.Width + 1, 0, rect.Width, 1};
  const WICRect negative{-1, 0, 1, 1};
  // Each of the five calls from here on changes one argument of the call that succeeded above, so
  // the error code can be laid to that argument.
  Check(frame->CopyPixels(&outside, odd_stride, needed, part.data()) == E_INVALIDARG,
        "%s: a rectangle past the right edge", label.c_str());
  Check(frame->CopyPixels(&negative, odd_stride, needed, part.data()) == E_INVALIDARG, "%s: a negative rectangle",
        label.c_str());
  Check(frame->CopyPixels(&rect, UINT(rect.Width) * 4 - 1, needed, part.data()) == E_INVALIDARG,
        "%s: a stride shorter than a row", label.c_str());
  // The same rectangle and stride as the accepted copy. Together the two calls pin the limit to
  // the byte: `needed` is enough and `needed - 1` is not.
  Check(frame->CopyPixels(&rect, odd_stride, needed - 1, part.data()) == WINCODEC_ERR_INSUFFICIENTBUFFER,
        "%s: a buffer one byte short", label.c_str());
  Check(frame->CopyPixels(&rect, odd_stride, needed, nullptr) == E_INVALIDARG, "%s: no buffer", label.c_str());
}

// A refused test file and what our decoder's Initialize answers for its
// reason: a file without the whole signature is no texture of ours; one with
// it that cannot be shown has a bad header.
struct BadFile {
  std::string name;
  std::string path;
  HRESULT expected;
};

// Walks the same manifest as the shown files and keeps the others. BADHEADER is expected when the
// bytes carry the signature and the manifest gives another reason than NoSignature; if either
// condition fails, UNKNOWNIMAGEFORMAT is expected.
std::vector<BadFile> BadFiles(const std::string& data) {
  std::vector<BadFile> files;
  for (const auto& entry : dhtex::wine_host::ReadTestFiles(data)) {
    if (entry.Shown()) continue;
    const std::string path = dhtex::test_data::TexturePath(data, entry);
    Bytes bytes;
    ReadFileBytes(path, bytes);
    files.push_back({entry.file, path,
                     dhtex::wine_host::HasSignature(bytes) && entry.reason != dhtex::test_data::Reason::NoSignature
                         ? WINCODEC_ERR_BADHEADER
                         : WINCODEC_ERR_UNKNOWNIMAGEFORMAT});
  }
  return files;
}

int RunWic(const std::string& data, const std::string& work) {
  CreateDirectoryA(work.c_str(), nullptr);
  Com<IWICImagingFactory> factory;
  const HRESULT made = CreateFactory(factory);
  Check(SUCCEEDED(made), "no WIC imaging factory (0x%08lx)", made);
  // Every later check in this mode opens something through the factory, so one failure is reported
  // here in place of one for each file.
  if (FAILED(made)) return Summary("wic");

  const std::vector<dhtex::test_data::Entry> entries = dhtex::wine_host::ReadTestFiles(data);
  Check(!entries.empty(), "no test files in %s", data.c_str());
  for (const auto& entry : entries) {
    // Refused files have their own loop further down, where the expectations are the opposite.
    if (!entry.Shown()) continue;
    const std::string path = dhtex::test_data::TexturePath(data, entry);
    Reference reference;
    Check(ExpectedReference(data, entry, reference), "%s: WIC cannot read its expected picture", path.c_str());
    const std::string name = BaseName(path);

    Com<IWICBitmapDecoder> by_name;
    const HRESULT opened = factory->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, by_name.Out());
    Check(SUCCEEDED(opened), "%s: CreateDecoderFromFilename = 0x%08lx", name.c_str(), opened);
    if (SUCCEEDED(opened)) CheckFrame(by_name.get(), reference, name + " by file name");

    Com<IStream> stream;
    Check(SUCCEEDED(OpenStream(path, stream.Out())), "%s: no stream", name.c_str());
    // With no stream the remaining checks of this file have nothing to work on. The failure has
    // been counted above, and the next file goes on.
    if (!stream) continue;
    Com<IWICBitmapDecoder> by_stream;
    const HRESULT from_stream = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                                 by_stream.Out());
    Check(SUCCEEDED(from_stream), "%s: CreateDecoderFromStream = 0x%08lx", name.c_str(), from_stream);
    if (SUCCEEDED(from_stream)) CheckFrame(by_stream.get(), reference, name + " by stream");

    // What programs that convert every picture to one format do.
    if (SUCCEEDED(from_stream)) {
      Com<IWICBitmapFrameDecode> frame;
      Com<IWICFormatConverter> converter;
      by_stream->GetFrame(0, frame.Out());
      // Each step runs only if the one before it succeeded, so Initialize is not reached without a
      // frame, nor CopyPixels with a converter that was not set up. Source and target format are
      // the same here, so the pixels must come through unchanged.
      bool converted = frame && SUCCEEDED(factory->CreateFormatConverter(converter.Out())) &&
                       SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                                       WICBitmapPaletteTypeCustom));
      Bytes pixels(reference.bgra.size(), 0xCD);
      converted = converted && SUCCEEDED(converter->CopyPixels(nullptr, UINT(reference.width) * 4, UINT(pixels.size()),
                                                               pixels.data()));
      Check(converted && pixels == reference.bgra, "%s: through WIC's format converter the pixels differ",
            name.c_str());
    }

    // Our decoder asked directly: it can decode the stream, and it leaves the
    // stream where it was.
    Com<IWICBitmapDecoder> ours;
    if (SUCCEEDED(
            CoCreateInstance(WicDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, ours.OutVoid()))) {
      LARGE_INTEGER seven{};
      // A start at 7 tells a decoder that restores the position from one that just rewinds to 0,
      // which a start at 0 could not do.
      seven.QuadPart = 7;
      ULARGE_INTEGER position{};
      stream->Seek(seven, STREAM_SEEK_SET, nullptr);
      DWORD capability = 0;
      const HRESULT queried = ours->QueryCapability(stream.get(), &capability);
      const LARGE_INTEGER here{};
      // A move of zero bytes from the current position changes nothing and reports where the
      // stream stands.
      stream->Seek(here, STREAM_SEEK_CUR, &position);
      Check(SUCCEEDED(queried) && capability == WICBitmapDecoderCapabilityCanDecodeAllImages && position.QuadPart == 7,
            "%s: QueryCapability = 0x%08lx, capability %lu, stream left at %llu", name.c_str(), queried, capability,
            (unsigned long long)position.QuadPart);
      // The stream still stands at byte 7, so this succeeds only if Initialize finds the start of
      // the texture by itself.
      Check(SUCCEEDED(ours->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)), "%s: Initialize", name.c_str());
      // A decoder belongs to one stream for its whole life. The same stream given again is refused
      // too, with WRONGSTATE.
      Check(ours->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand) == WINCODEC_ERR_WRONGSTATE,
            "%s: a second Initialize", name.c_str());
      Com<IWICBitmapDecoderInfo> info;
      GUID info_container{};
      Check(SUCCEEDED(ours->GetDecoderInfo(info.Out())) && SUCCEEDED(info->GetContainerFormat(&info_container)) &&
                IsEqualGUID(info_container, ContainerFormat),
            "%s: GetDecoderInfo", name.c_str());
    } else {
      Check(false, "%s: cannot create the texture decoder by its CLSID", name.c_str());
    }
  }

  // Bad files: the factory finds no decoder for them (and does not crash);
  // ours, asked directly, says why.
  for (const BadFile& file : BadFiles(data)) {
    const std::string& path = file.path;
    Com<IWICBitmapDecoder> by_name;
    const HRESULT opened = factory->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, by_name.Out());
    // The out-pointer is checked along with the result: a failure that still handed out a decoder
    // would not pass.
    Check(FAILED(opened) && !by_name, "bad file %s: CreateDecoderFromFilename = 0x%08lx", file.name.c_str(), opened);
    Com<IStream> stream;
    Com<IWICBitmapDecoder> ours;
    if (FAILED(OpenStream(path, stream.Out())) ||
        FAILED(
            CoCreateInstance(WicDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, ours.OutVoid()))) {
      Check(false, "bad file %s: no stream or no decoder", file.name.c_str());
      continue;
    }
    // Starts at a value other than the expected 0, so the decoder has to write the answer.
    // QueryCapability itself must succeed on a bad file; "cannot decode" is told by the
    // capability, not by the result.
    DWORD capability = 99;
    Check(SUCCEEDED(ours->QueryCapability(stream.get(), &capability)) && capability == 0, "bad file %s: capability %lu",
          file.name.c_str(), capability);
    const HRESULT initialized = ours->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    // The exact code counts, not just a failure: it tells a file that is no texture of ours from
    // one with a broken header.
    Check(initialized == file.expected, "bad file %s: Initialize = 0x%08lx, expected 0x%08lx", file.name.c_str(),
          initialized, file.expected);
    UINT frames = 99;
    Com<IWICBitmapFrameDecode> frame;
    // After a failed Initialize the decoder must act as if it had not been initialized, with no
    // half-read picture left to hand out.
    Check(ours->GetFrameCount(&frames) == WINCODEC_ERR_NOTINITIALIZED &&
              ours->GetFrame(0, frame.Out()) == WINCODEC_ERR_NOTINITIALIZED && !frame,
          "bad file %s: a frame after a failed Initialize", file.name.c_str());
  }
  return Summary("wic");
}

// ---- Thumbnails ---------------------------------------------------------------

// The CLSID that `.tex`'s thumbnail-handler key names, as Explorer finds it.
bool FindThumbnailHandler(CLSID& clsid) {
  wchar_t text[64] = {};
  // One character less than the buffer holds, so the text ends in a zero from the initialization
  // whatever is read. A CLSID in braces has 38 characters and fits easily; a longer text makes the
  // read fail and the function return false.
  DWORD bytes = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, L".tex\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}", nullptr, RRF_RT_REG_SZ,
                   nullptr, text, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  return SUCCEEDED(CLSIDFromString(text, &clsid));
}

// `provider` is filled before the stream is opened and stays filled when a later step fails.
// RunThumbnails relies on this to ask a provider whose Initialize failed for a thumbnail. The
// result is that of the first step that failed, or Initialize's own.
HRESULT CreateThumbnailProvider(const CLSID& clsid, const std::string& path, Com<IThumbnailProvider>& provider) {
  HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IThumbnailProvider),
                                    provider.OutVoid());
  if (FAILED(result)) return result;
  Com<IInitializeWithStream> initializer;
  result = provider->QueryInterface(__uuidof(IInitializeWithStream), initializer.OutVoid());
  if (FAILED(result)) return result;
  // This reference ends with the function. A provider that still needs the stream afterwards has
  // to hold one of its own.
  Com<IStream> stream;
  result = OpenStream(path, stream.Out());
  if (FAILED(result)) return result;
  return initializer->Initialize(stream.get(), STGM_READ);
}

// The DIB section's pixels, top-down, or empty when it is not the kind the
// shell asks for. GDI reads them out top-down whatever the section's own
// order; the section's memory must hold them in that same order.
Bytes DibPixels(HBITMAP bitmap, int32_t& width, int32_t& height, std::string& problem) {
  DIBSECTION section{};
  // For a bitmap that is not a DIB section GetObject fills in just the smaller BITMAP part and
  // returns its size, so the comparison with the full size tells the two kinds apart.
  if (GetObjectW(bitmap, sizeof(section), &section) != sizeof(section)) {
    problem = "not a DIB section";
    return {};
  }
  width = section.dsBm.bmWidth;
  height = section.dsBm.bmHeight;
  if (section.dsBm.bmBitsPixel != 32 || section.dsBmih.biCompression != BI_RGB) problem = "not 32-bit BI_RGB";
  if (section.dsBm.bmBits == nullptr || section.dsBm.bmWidthBytes != width * 4)
    problem = "no pixels of width * 4 a row";
  if (!problem.empty()) return {};
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(request.bmiHeader);
  request.bmiHeader.biWidth = width;
  // A negative height asks GDI for rows from the top down; a positive one would give the bottom
  // row first.
  request.bmiHeader.biHeight = -height;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  Bytes pixels(size_t(width) * size_t(height) * 4);
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, UINT(height), pixels.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != height) {
    problem = "GetDIBits read " + std::to_string(rows) + " rows";
    return {};
  }
  // GDI's copy is top-down by request, while bmBits shows the memory as it is. In a bottom-up
  // section the rows come in reverse, so the two differ unless the picture looks the same upside
  // down.
  if (std::memcmp(pixels.data(), section.dsBm.bmBits, pixels.size()) != 0) problem = "not top-down";
  return problem.empty() ? pixels : Bytes();
}

int RunThumbnails(const std::string& data, const std::string& work) {
  // The result is not looked at, since the call also fails when the folder is there already. A
  // folder that really cannot be made shows up later, when the first dump cannot be written.
  CreateDirectoryA(work.c_str(), nullptr);
  CLSID clsid{};
  Check(FindThumbnailHandler(clsid), ".tex has no thumbnail handler in the registry");
  // The count covers the whole process, and a process runs one mode, so anything but 0 here comes
  // from the check above. Without a CLSID no provider can be created.
  if (failed != 0) return Summary("thumbnail");
  const std::vector<std::string> files = ShownTexturePaths(data);
  Check(!files.empty(), "no test files in %s", data.c_str());
  for (const std::string& path : files) {
    const std::string name = BaseName(path);
    Bytes bytes;
    Reference reference;
    ReadFileBytes(path, bytes);
    Check(DecodeReference(bytes, reference), "%s: not a texture", name.c_str());
    Com<IThumbnailProvider> provider;
    const HRESULT made = CreateThumbnailProvider(clsid, path, provider);
    Check(SUCCEEDED(made), "%s: the thumbnail handler refuses it (0x%08lx)", name.c_str(), made);
    if (FAILED(made)) continue;
    // Starts as a handle that is not null, so that the check can see GetThumbnail clear it when it
    // refuses the size 0.
    HBITMAP none = reinterpret_cast<HBITMAP>(1);
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    Check(provider->GetThumbnail(0, &none, &alpha) == E_INVALIDARG && none == nullptr, "%s: GetThumbnail(0)",
          name.c_str());
    // The three sizes are asked of one provider, so a thumbnail must not use up the texture or
    // change what the next call gives.
    for (const UINT size : {32u, 96u, 256u}) {
      HBITMAP bitmap = nullptr;
      alpha = WTSAT_UNKNOWN;
      const HRESULT got = provider->GetThumbnail(size, &bitmap, &alpha);
      Check(SUCCEEDED(got) && bitmap != nullptr, "%s at %u: GetThumbnail = 0x%08lx", name.c_str(), size, got);
      if (bitmap == nullptr) continue;
      Check(alpha == WTSAT_ARGB, "%s at %u: alpha type %d", name.c_str(), size, int(alpha));
      int32_t width = 0, height = 0;
      std::string problem;
      const Bytes pixels = DibPixels(bitmap, width, height, problem);
      // The bitmap returned by GetThumbnail belongs to the caller. Its pixels have been copied by
      // now, so it can go before the checks that may skip to the next size.
      DeleteObject(bitmap);
      Check(problem.empty(), "%s at %u: %s", name.c_str(), size, problem.c_str());
      // No larger than asked on the longer side, never enlarged, the aspect
      // kept to within the rounding of one side.
      const int32_t longest = std::max(reference.width, reference.height);
      // A picture of 20x10 stays 20 wide at size 32, while one of 300x200 is brought down to 32.
      const int32_t expected_longest = std::min<int32_t>(int32_t(size), longest);
      const double aspect = double(reference.width) / reference.height;
      const bool wide = reference.width >= reference.height;
      // The longer side must match exactly and the shorter may be off by half a pixel. For 300x200
      // at 32 the aspect is 1.5 and 32 / 1.5 is 21.33, so a height of 21 passes and 22, off by
      // 0.67, does not. The tiny extra lets an exact half round either way in spite of
      // floating-point error.
      const bool aspect_kept = wide ? std::abs(width / aspect - height) <= 0.5 + 1e-9 && width == expected_longest
                                    : std::abs(height * aspect - width) <= 0.5 + 1e-9 && height == expected_longest;
      Check(aspect_kept, "%s at %u: %dx%d for a picture of %dx%d", name.c_str(), size, width, height, reference.width,
            reference.height);
      if (pixels.empty()) continue;
      // WIDTH HEIGHT as little-endian 32-bit numbers, then the pixels.
      Bytes dump(8);
      // The dump must keep to the layout that compare_thumbnail reads: 8 bytes of size and then
      // width * height * 4 bytes without row padding, 2696 bytes for 32x21.
      dhtex::WriteLe32(dump.data(), uint32_t(width));
      dhtex::WriteLe32(dump.data() + 4, uint32_t(height));
      dump.insert(dump.end(), pixels.begin(), pixels.end());
      // Named after the file without its folder and extension, for example "ring-dxt3-32.bgra".
      // Two textures with the same base name would overwrite each other's dumps.
      const std::string out = work + "\\" + name + "-" + std::to_string(size) + ".bgra";
      Check(WriteFileBytes(out, dump), "cannot write %s", out.c_str());
    }
  }

  // At its own size a thumbnail is the shared expected one, read by WIC's PNG
  // decoder: the texture's own alpha where the file holds pixels, the
  // checkerboard, opaque, where a file cut short does not.
  for (const auto& entry : dhtex::wine_host::ReadTestFiles(data)) {
    if (!entry.Shown()) continue;
    Reference expected;
    const bool read = dhtex::wine_host::ReadPngThroughWic(dhtex::test_data::ExpectedThumbnailPath(data, entry),
                                                          GUID_WICPixelFormat32bppBGRA, 4, expected.width,
                                                          expected.height, expected.bgra);
    Check(read, "%s: WIC cannot read its expected thumbnail", entry.name.c_str());
    Com<IThumbnailProvider> provider;
    if (!read || FAILED(CreateThumbnailProvider(clsid, dhtex::test_data::TexturePath(data, entry), provider))) continue;
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    // The longer side as the asked size means that nothing is scaled, so the comparison with the
    // expected picture can be exact.
    const UINT size = UINT(std::max(expected.width, expected.height));
    if (FAILED(provider->GetThumbnail(size, &bitmap, &alpha)) || bitmap == nullptr) {
      Check(false, "%s: no thumbnail at its own size %u", entry.name.c_str(), size);
      continue;
    }
    int32_t width = 0, height = 0;
    std::string problem;
    const Bytes pixels = DibPixels(bitmap, width, height, problem);
    DeleteObject(bitmap);
    // Used for the message alone. Divided by 4 it gives the pixel: byte 10 is the red byte of
    // pixel 2. If one buffer is the start of the other, it is the shorter one's length.
    size_t first = 0;
    while (first < pixels.size() && first < expected.bgra.size() && pixels[first] == expected.bgra[first]) ++first;
    Check(width == expected.width && height == expected.height && pixels == expected.bgra,
          "%s: its thumbnail at %u (%dx%d) is not its expected one (%dx%d), first at byte %zu", entry.name.c_str(),
          size, width, height, expected.width, expected.height, first);
  }

  // Not textures, or textures no one can show: E_FAIL, and no thumbnail.
  for (const BadFile& file : BadFiles(data)) {
    Com<IThumbnailProvider> provider;
    const HRESULT made = CreateThumbnailProvider(clsid, file.path, provider);
    // The shell extension gives one code for all its refusals, where the WIC decoder tells two
    // reasons apart. A class that cannot be created would fail here as well, since its error is
    // another one.
    Check(made == E_FAIL, "bad file %s: Initialize = 0x%08lx, expected E_FAIL", file.name.c_str(), made);
    if (!provider) continue;
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    Check(FAILED(provider->GetThumbnail(96, &bitmap, &alpha)) && bitmap == nullptr,
          "bad file %s: a thumbnail after a failed Initialize", file.name.c_str());
  }
  return Summary("thumbnail");
}

// ---- Soak ---------------------------------------------------------------------

dhtex::wine_host::OwnLinuxProcess own_process;

// One WIC decode and one thumbnail; a digest of both, 0 on failure.
uint64_t Cycle(IWICImagingFactory* factory, const CLSID& handler, const std::string& path) {
  uint64_t digest = 1469598103934665603ull;
  auto mix = [&digest](const Bytes& bytes) {
    // Each byte is mixed in before the multiplication, so the digest depends on the order of the
    // bytes and not just on their values.
    for (uint8_t byte : bytes) digest = (digest ^ byte) * 1099511628211ull;
  };
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  // The conditions run from left to right and stop at the first failure, so no call is made on a
  // decoder or frame that was not handed out.
  if (FAILED(factory->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
      FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(frame->GetSize(&width, &height))) {
    return 0;
  }
  Bytes pixels(size_t(width) * height * 4);
  if (FAILED(frame->CopyPixels(nullptr, width * 4, UINT(pixels.size()), pixels.data()))) return 0;
  mix(pixels);
  Com<IThumbnailProvider> provider;
  if (FAILED(CreateThumbnailProvider(handler, path, provider))) return 0;
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (FAILED(provider->GetThumbnail(96, &bitmap, &alpha))) return 0;
  int32_t thumb_width = 0, thumb_height = 0;
  std::string problem;
  mix(DibPixels(bitmap, thumb_width, thumb_height, problem));
  DeleteObject(bitmap);
  // A thumbnail in the wrong form counts as a failure even though its bitmap was made. The bitmap
  // is deleted first, so a failing cycle does not add to the GDI count.
  return problem.empty() ? digest : 0;
}

int RunSoak(const std::string& data, const std::string& work) {
  CreateDirectoryA(work.c_str(), nullptr);
  CLSID handler{};
  Check(FindThumbnailHandler(handler), ".tex has no thumbnail handler in the registry");
  const std::vector<std::string> files = ShownTexturePaths(data);
  Check(!files.empty(), "no test files in %s", data.c_str());
  Check(own_process.Find(work, "shell_host"), "cannot find this process among Linux's");
  // The first cycles and the memory figures need the handler, the files and the process entry
  // found above; with an empty list the `% files.size()` below would divide by zero.
  if (failed != 0) return Summary("soak");
  own_process.CheckMeasuresThisProcess();
  HMODULE shell_dll = nullptr;
  {
    // The block ends the factory's life before the questions to DllCanUnloadNow below, so nothing
    // it might still hold can change the answers.
    Com<IWICImagingFactory> factory;
    Check(SUCCEEDED(CreateFactory(factory)), "no WIC imaging factory");
    if (!factory) return Summary("soak");
    std::vector<uint64_t> digests;
    // One pass over all files gives the digests that the long loop is measured against. It also
    // loads the DLL, which the module lookup below depends on.
    for (const std::string& path : files) digests.push_back(Cycle(factory.get(), handler, path));
    for (size_t i = 0; i < files.size(); ++i) Check(digests[i] != 0, "%s: the first cycle failed", files[i].c_str());
    // GetModuleHandle finds a DLL that is already loaded and adds no reference to it, so this must
    // come after the first objects were made.
    shell_dll = GetModuleHandleW(L"dhtex-shell.dll");
    Check(shell_dll != nullptr, "dhtex-shell.dll is not loaded after creating its objects");

    constexpr int kCycles = 1000, kStep = 100;
    long data_settled = 0, rss_settled = 0;
    int descriptors_settled = 0, wrong = 0;
    // Taken after the first pass over the files, so that GDI objects made once at first use are
    // not counted as growth.
    const DWORD gdi_at_start = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    std::printf("cycles  heap (VmData) kB  resident (VmRSS) kB  open files\n");
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      // Goes round the files: with 20 of them cycle 1 uses file 1, cycle 20 uses file 0 and cycle
      // 21 file 1 again. The digest is looked up with the same index.
      const size_t file = size_t(cycle) % files.size();
      if (Cycle(factory.get(), handler, files[file]) != digests[file]) ++wrong;
      if (cycle % kStep == 0) {
        const long data = own_process.StatusKb("VmData:"), rss = own_process.StatusKb("VmRSS:");
        const int descriptors = own_process.OpenFileDescriptors();
        // The figures after the first 100 cycles are the base for the growth checks. Memory that
        // settles during those cycles does not count, while a steady leak shows over the 900 that
        // follow.
        if (cycle == kStep) {
          data_settled = data;
          rss_settled = rss;
          descriptors_settled = descriptors;
        }
        std::printf("%6d  %16ld  %19ld  %10d\n", cycle, data, rss, descriptors);
      }
    }
    // A cycle decodes a whole picture and makes a DIB section: a leak of
    // either, or of one COM object, would grow far past 512 kB in 900 cycles.
    const long data_growth = own_process.StatusKb("VmData:") - data_settled;
    const long rss_growth = own_process.StatusKb("VmRSS:") - rss_settled;
    Check(wrong == 0, "%d of %d cycles gave other pixels", wrong, kCycles);
    Check(data_growth <= 512, "the heap grew by %ld kB after the first %d cycles", data_growth, kStep);
    Check(rss_growth <= 512, "resident memory grew by %ld kB after the first %d cycles", rss_growth, kStep);
    Check(own_process.OpenFileDescriptors() <= descriptors_settled, "open files went from %d to %d",
          descriptors_settled, own_process.OpenFileDescriptors());
    Check(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) <= gdi_at_start, "GDI objects went from %lu to %lu",
          gdi_at_start, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
  }
  if (shell_dll != nullptr) {
    using CanUnloadFn = HRESULT(WINAPI*)();
    auto can_unload = reinterpret_cast<CanUnloadFn>(
        reinterpret_cast<void*>(GetProcAddress(shell_dll, "DllCanUnloadNow")));
    Check(can_unload != nullptr, "dhtex-shell.dll exports no DllCanUnloadNow");
    if (can_unload != nullptr) {
      // While one object lives the DLL must stay; once none does it may go.
      Com<IWICBitmapDecoder> alive;
      // The result is not kept, because the check on the next line also fails when `alive` is
      // null.
      CoCreateInstance(WicDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, alive.OutVoid());
      Check(alive && can_unload() == S_FALSE, "DllCanUnloadNow allows unloading while a decoder lives");
      // Has to come before the second question: with the decoder still held the right answer would
      // be S_FALSE again.
      alive.Reset();
      const HRESULT last = can_unload();
      Check(last == S_OK, "DllCanUnloadNow = 0x%08lx after every object was released", last);
    }
  }
  return Summary("soak");
}

// ---- Threads --------------------------------------------------------------------

// One decoder's frame and one thumbnail provider, shared by every thread (the
// objects are registered ThreadingModel Both), and new decoders made at the
// same time; every answer as in one thread.
struct SharedObjects {
  // The three interface pointers and `reference` are borrowed. RunThreads owns what they point to
  // and waits for all threads before it lets go. While the threads run the two counters are the
  // only members that change, and they are changed through InterlockedIncrement.
  IWICImagingFactory* factory;
  IWICBitmapFrameDecode* frame;
  IThumbnailProvider* provider;
  std::string path;
  const Reference* reference;
  Bytes thumbnail;  // GetThumbnail(96) in one thread
  LONG mismatches = 0;
  LONG calls = 0;
};

// Returns no bytes both when GetThumbnail fails and when the bitmap has the wrong form. Two
// failures would therefore compare as equal, which is why RunThreads first makes sure that its own
// thumbnail is not empty.
Bytes ThumbnailPixels(IThumbnailProvider* provider, UINT size) {
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (FAILED(provider->GetThumbnail(size, &bitmap, &alpha))) return {};
  int32_t width = 0, height = 0;
  std::string problem;
  Bytes pixels = DibPixels(bitmap, width, height, problem);
  DeleteObject(bitmap);
  return pixels;
}

DWORD WINAPI UseSharedObjects(void* context) {
  auto* shared = static_cast<SharedObjects*>(context);
  // Every thread joins the multithreaded apartment that main entered, so the plain interface
  // pointers can be used here without marshalling.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const Reference& reference = *shared->reference;
  // Each thread copies into its own buffer; what the threads share are the COM objects and the
  // expected pixels, which they only read.
  Bytes pixels(reference.bgra.size());
  for (int i = 0; i < 100; ++i) {
    bool same = SUCCEEDED(shared->frame->CopyPixels(nullptr, UINT(reference.width) * 4, UINT(pixels.size()),
                                                    pixels.data())) &&
                pixels == reference.bgra;
    same = same && ThumbnailPixels(shared->provider, 96) == shared->thumbnail;
    // Rounds 0, 10 and so on to 90 also open the file anew: 10 decoders a thread, 80 in all, made
    // while other threads use the shared ones.
    if (i % 10 == 0) {
      Com<IWICBitmapDecoder> decoder;
      Com<IWICBitmapFrameDecode> frame;
      // The buffer holds the right pixels from the shared frame at this point. Without clearing it
      // a new frame that copied nothing would still pass.
      std::fill(pixels.begin(), pixels.end(), 0);
      same = same &&
             SUCCEEDED(shared->factory->CreateDecoderFromFilename(Wide(shared->path).c_str(), nullptr, GENERIC_READ,
                                                                  WICDecodeMetadataCacheOnDemand, decoder.Out())) &&
             SUCCEEDED(decoder->GetFrame(0, frame.Out())) &&
             SUCCEEDED(frame->CopyPixels(nullptr, UINT(reference.width) * 4, UINT(pixels.size()), pixels.data())) &&
             pixels == reference.bgra;
    }
    // A round counts once however many of its comparisons fail, so mismatches cannot exceed calls.
    if (!same) InterlockedIncrement(&shared->mismatches);
    InterlockedIncrement(&shared->calls);
  }
  CoUninitialize();
  return 0;
}

int RunThreads(const std::string& data) {
  CLSID handler{};
  Check(FindThumbnailHandler(handler), ".tex has no thumbnail handler in the registry");
  Com<IWICImagingFactory> factory;
  Check(SUCCEEDED(CreateFactory(factory)), "no WIC imaging factory");
  const std::string path = data + "\\ring-dxt3.tex";
  Bytes bytes;
  Reference reference;
  Check(ReadFileBytes(path, bytes) && DecodeReference(bytes, reference), "cannot read %s", path.c_str());
  // The objects below are made from the factory, the handler and the reference, so all three must
  // be there first.
  if (failed != 0) return Summary("threads");
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IThumbnailProvider> provider;
  Check(SUCCEEDED(factory->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, decoder.Out())) &&
            SUCCEEDED(decoder->GetFrame(0, frame.Out())),
        "%s: no frame", path.c_str());
  Check(SUCCEEDED(CreateThumbnailProvider(handler, path, provider)), "%s: no thumbnail provider", path.c_str());
  if (failed != 0) return Summary("threads");
  // The expected thumbnail is made here, before any thread starts. The two counters are left out
  // and begin at 0.
  SharedObjects shared{factory.get(), frame.get(), provider.get(),
                       path,          &reference,  ThumbnailPixels(provider.get(), 96)};
  Check(!shared.thumbnail.empty(), "no thumbnail in one thread");
  constexpr int kThreads = 8;
  HANDLE threads[kThreads];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, UseSharedObjects, &shared, 0, nullptr);
  // `shared` and the objects behind it live in this function, so it must not return while a thread
  // still runs.
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  // 8 threads of 100 rounds make 800. A thread that was not created or ended early leaves the sum
  // short, which a mismatch count of 0 alone would not show.
  Check(shared.calls == kThreads * 100, "only %ld rounds ran", shared.calls);
  Check(shared.mismatches == 0, "%ld of %ld rounds on %d threads differed from one thread's", shared.mismatches,
        shared.calls, kThreads);
  std::printf("%ld rounds on %d threads, %ld differed\n", shared.calls, kThreads, shared.mismatches);
  return Summary("threads");
}

// ---- COM rules ------------------------------------------------------------------

// Every interface that one of the DLL's objects answers, and some that none
// does; each object must refuse all that are not its own.
struct NamedIid {
  // CheckQueryInterface finds an entry by this text, so the names passed to it must be spelled as
  // in the table. A misspelled one makes the object's own interface count as one it should refuse.
  const char* name;
  IID iid;
};
const NamedIid kInterfaces[] = {
    {"IClassFactory", IID_IClassFactory},
    {"IWICBitmapDecoder", IID_IWICBitmapDecoder},
    {"IWICBitmapSource", IID_IWICBitmapSource},
    {"IWICBitmapFrameDecode", IID_IWICBitmapFrameDecode},
    {"IThumbnailProvider", __uuidof(IThumbnailProvider)},
    {"IInitializeWithStream", __uuidof(IInitializeWithStream)},
    {"IStream", IID_IStream},
    {"IMarshal", IID_IMarshal},
    {"IPersist", IID_IPersist},
    {"IWICBitmapEncoder", IID_IWICBitmapEncoder},
};

// QueryInterface of `object`: each of `own` (names from kInterfaces) answered
// with S_OK and a pointer that leads back to the same IUnknown, every other
// IID refused with E_NOINTERFACE and the out-pointer set to null, and no
// out-pointer at all E_POINTER.
void CheckQueryInterface(IUnknown* object, std::initializer_list<const char*> own, const char* label) {
  Com<IUnknown> identity;
  Check(object->QueryInterface(IID_IUnknown, identity.OutVoid()) == S_OK && identity, "%s: no IUnknown", label);
  for (const NamedIid& known : kInterfaces) {
    // The list is compared by text with strcmp, since equal names at different places need not
    // share an address.
    const bool answers = std::any_of(own.begin(), own.end(),
                                     [&](const char* name) { return std::strcmp(name, known.name) == 0; });
    // Starts at a value that is not null, so that a refusal which forgets to clear the out-pointer
    // is noticed.
    void* pointer = reinterpret_cast<void*>(uintptr_t{1});
    const HRESULT result = object->QueryInterface(known.iid, &pointer);
    if (!answers) {
      Check(result == E_NOINTERFACE && pointer == nullptr, "%s: QueryInterface(%s) = 0x%08lx, pointer %p", label,
            known.name, result, pointer);
      // An interface answered against the rule still took a reference. Giving it back keeps the
      // reference and unload checks that follow from failing for the same cause.
      if (SUCCEEDED(result) && pointer != nullptr) static_cast<IUnknown*>(pointer)->Release();
      continue;
    }
    Check(result == S_OK && pointer != nullptr, "%s: QueryInterface(%s) = 0x%08lx", label, known.name, result);
    if (FAILED(result) || pointer == nullptr) continue;
    Com<IUnknown> got_identity;
    auto* got = static_cast<IUnknown*>(pointer);
    // COM's identity rule: asked for IUnknown, every interface of one object must give the same
    // pointer. This is the comparison that may be made by address; the other interface pointers
    // may differ.
    Check(got->QueryInterface(IID_IUnknown, got_identity.OutVoid()) == S_OK && got_identity.get() == identity.get(),
          "%s: %s leads to another IUnknown", label, known.name);
    // Gives back the reference from QueryInterface, so the object leaves this function with the
    // count it came with.
    got->Release();
  }
  Check(object->QueryInterface(IID_IUnknown, nullptr) == E_POINTER, "%s: QueryInterface with no out-pointer", label);
}

// `object` is held by one reference, ours: AddRef and Release count it, and
// a reference taken through QueryInterface counts too.
void CheckReferenceCount(IUnknown* object, const char* label) {
  // Works only if the caller holds the sole reference: the count then goes from 1 to 2 and back to
  // 1. A reference left over from an earlier check would show up here as 3 and 2.
  const ULONG added = object->AddRef();
  const ULONG released = object->Release();
  Check(added == 2 && released == 1, "%s: AddRef = %lu, Release = %lu with one reference held", label, added, released);
  Com<IUnknown> second;
  object->QueryInterface(IID_IUnknown, second.OutVoid());
  // Three references now: the caller's, `second` and this one. The Release below takes this one
  // back and `second` gives up its own at the end of the function.
  const ULONG with_second = object->AddRef();
  object->Release();
  Check(with_second == 3, "%s: AddRef = %lu after QueryInterface took a second reference", label, with_second);
}

// The class factories, the decoder, its frame and the thumbnail provider,
// made as COM makes them, each checked on its own; and the DLL may be
// unloaded only when no object and no server lock is left.
int RunComRules(const std::string& samples) {
  const std::string path = samples + "\\ring-dxt3.tex";
  Com<IClassFactory> decoder_factory, thumbnail_factory;
  Check(CoGetClassObject(WicDecoderClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         decoder_factory.OutVoid()) == S_OK,
        "no class factory for the decoder");
  Check(CoGetClassObject(dhtex::shell::ThumbnailProviderClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         thumbnail_factory.OutVoid()) == S_OK,
        "no class factory for the thumbnail provider");
  // CoGetClassObject has loaded the DLL by now, so it can be found without loading it a second
  // time.
  HMODULE shell_dll = GetModuleHandleW(L"dhtex-shell.dll");
  Check(shell_dll != nullptr, "dhtex-shell.dll is not loaded after CoGetClassObject");
  if (failed != 0) return Summary("com");
  using CanUnloadFn = HRESULT(WINAPI*)();
  using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto can_unload = reinterpret_cast<CanUnloadFn>(
      reinterpret_cast<void*>(GetProcAddress(shell_dll, "DllCanUnloadNow")));
  auto get_class_object = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(shell_dll, "DllGetClassObject")));
  Check(can_unload != nullptr && get_class_object != nullptr,
        "dhtex-shell.dll lacks DllCanUnloadNow or DllGetClassObject");
  if (failed != 0) return Summary("com");

  // The factories live as long as the DLL: they answer QueryInterface like
  // any object but are not objects that keep it loaded.
  CheckQueryInterface(decoder_factory.get(), {"IClassFactory"}, "decoder factory");
  CheckQueryInterface(thumbnail_factory.get(), {"IClassFactory"}, "thumbnail provider factory");
  Check(can_unload() == S_OK, "DllCanUnloadNow = S_FALSE with only the class factories held");
  for (IClassFactory* factory : {decoder_factory.get(), thumbnail_factory.get()}) {
    void* object = reinterpret_cast<void*>(uintptr_t{1});
    // The factory passes itself as the outer object because any pointer that is not null will do:
    // aggregation has to be refused before the outer object matters.
    Check(factory->CreateInstance(factory, IID_IUnknown, &object) == CLASS_E_NOAGGREGATION && object == nullptr,
          "CreateInstance with an outer object is not CLASS_E_NOAGGREGATION with a null pointer");
    object = reinterpret_cast<void*>(uintptr_t{1});
    // The object may have to be created before it can be asked for the interface, so this is also
    // a path where one could stay alive. The check after the loop looks for that.
    Check(factory->CreateInstance(nullptr, IID_IStream, &object) == E_NOINTERFACE && object == nullptr,
          "CreateInstance of an interface the object lacks is not E_NOINTERFACE with a null pointer");
    Check(factory->CreateInstance(nullptr, IID_IUnknown, nullptr) == E_POINTER, "CreateInstance with no out-pointer");
  }
  Check(can_unload() == S_OK, "an object refused by CreateInstance is still alive");
  // At this point no object lives, so the lock is the one thing that can bring the S_FALSE.
  Check(decoder_factory->LockServer(TRUE) == S_OK && can_unload() == S_FALSE,
        "DllCanUnloadNow allows unloading while the server is locked");
  Check(decoder_factory->LockServer(FALSE) == S_OK && can_unload() == S_OK, "LockServer(FALSE) left the server locked");
  // Locks are counted, across both factories: the server stays locked until
  // the last is undone.
  Check(decoder_factory->LockServer(TRUE) == S_OK && thumbnail_factory->LockServer(TRUE) == S_OK &&
            decoder_factory->LockServer(TRUE) == S_OK,
        "LockServer(TRUE) failed");
  for (int left = 2; left >= 0; --left) {
    // The locks are undone in the order decoder, thumbnail, decoder, with 2, 1 and 0 left.
    // DllCanUnloadNow must say S_FALSE twice and S_OK the third time.
    IClassFactory* factory = left == 1 ? thumbnail_factory.get() : decoder_factory.get();
    Check(factory->LockServer(FALSE) == S_OK, "LockServer(FALSE) failed");
    Check(can_unload() == (left > 0 ? S_FALSE : S_OK), "DllCanUnloadNow with %d server locks left: 0x%08lx", left,
          can_unload());
  }
  // A lock holds while no object lives, and an object's release does not undo it.
  {
    // The block ends the provider's life while the lock taken below stays, which leaves the state
    // that the next check asks about.
    Com<IThumbnailProvider> provider;
    Check(thumbnail_factory->LockServer(TRUE) == S_OK &&
              thumbnail_factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider), provider.OutVoid()) == S_OK,
          "LockServer(TRUE) and a thumbnail provider");
  }
  Check(can_unload() == S_FALSE, "DllCanUnloadNow allows unloading under a lock once an object is released");
  Check(thumbnail_factory->LockServer(FALSE) == S_OK && can_unload() == S_OK, "the last LockServer(FALSE)");

  // DllGetClassObject itself, as CoGetClassObject calls it.
  void* object = reinterpret_cast<void*>(uintptr_t{1});
  // An interface's IID stands in as a class that the DLL does not serve. The class must be refused
  // first, with CLASSNOTAVAILABLE, although the interface asked for is a valid one.
  Check(get_class_object(IID_IStream, IID_IClassFactory, &object) == CLASS_E_CLASSNOTAVAILABLE && object == nullptr,
        "DllGetClassObject of another class");
  object = reinterpret_cast<void*>(uintptr_t{1});
  Check(get_class_object(WicDecoderClsid, IID_IStream, &object) == E_NOINTERFACE && object == nullptr,
        "DllGetClassObject for an interface a factory lacks");
  Check(get_class_object(WicDecoderClsid, IID_IClassFactory, nullptr) == E_POINTER,
        "DllGetClassObject with no out-pointer");

  {
    Com<IWICBitmapDecoder> decoder;
    Check(decoder_factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()) == S_OK && decoder,
          "the factory makes no decoder");
    if (!decoder) return Summary("com");
    Check(can_unload() == S_FALSE, "DllCanUnloadNow allows unloading while a decoder lives");
    CheckQueryInterface(decoder.get(), {"IWICBitmapDecoder"}, "decoder");
    // Done while `decoder` is the only holder, as CheckReferenceCount requires;
    // CheckQueryInterface has given back all it took.
    CheckReferenceCount(decoder.get(), "decoder");
    Com<IStream> stream;
    Check(SUCCEEDED(OpenStream(path, stream.Out())) &&
              decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand) == S_OK,
          "%s: the decoder cannot read it", path.c_str());
    Com<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, frame.Out()) == S_OK && frame, "%s: no frame", path.c_str());
    if (!frame) return Summary("com");
    // The frame keeps its picture, and the DLL, after the decoder is gone.
    decoder.Reset();
    // The decoder's reference has just been dropped, so the frame alone must keep the DLL loaded.
    Check(can_unload() == S_FALSE, "DllCanUnloadNow allows unloading while a frame lives");
    // A frame answers two interfaces, since IWICBitmapFrameDecode derives from IWICBitmapSource.
    // The decoder is not among them, so the frame must refuse IWICBitmapDecoder.
    CheckQueryInterface(frame.get(), {"IWICBitmapSource", "IWICBitmapFrameDecode"}, "frame");
    CheckReferenceCount(frame.get(), "frame");
    UINT width = 0, height = 0;
    // Asked after the decoder has gone: the size must come from what the frame itself keeps alive.
    Check(frame->GetSize(&width, &height) == S_OK && width > 0 && height > 0, "the frame lost its picture");
  }
  Check(can_unload() == S_OK, "DllCanUnloadNow = S_FALSE after the decoder and its frame were released");
  {
    Com<IThumbnailProvider> provider;
    Check(thumbnail_factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider), provider.OutVoid()) == S_OK &&
              provider,
          "the factory makes no thumbnail provider");
    if (!provider) return Summary("com");
    Check(can_unload() == S_FALSE, "DllCanUnloadNow allows unloading while a thumbnail provider lives");
    CheckQueryInterface(provider.get(), {"IThumbnailProvider", "IInitializeWithStream"}, "thumbnail provider");
    // Must come before the IInitializeWithStream pointer below is taken, as that is a second
    // reference to the same object.
    CheckReferenceCount(provider.get(), "thumbnail provider");
    // Initialized once: a second stream is refused, and the first one's
    // texture is the one shown.
    Com<IInitializeWithStream> initializer;
    Com<IStream> first, second;
    Check(SUCCEEDED(provider->QueryInterface(__uuidof(IInitializeWithStream), initializer.OutVoid())) &&
              SUCCEEDED(OpenStream(path, first.Out())) && SUCCEEDED(OpenStream(path, second.Out())),
          "no IInitializeWithStream or no stream");
    if (initializer && first && second) {
      Check(initializer->Initialize(first.get(), STGM_READ) == S_OK, "the first Initialize");
      const HRESULT again = initializer->Initialize(second.get(), STGM_READ);
      // The refusal differs from the WIC decoder's WRONGSTATE: the thumbnail provider answers with
      // a Win32 code turned into an HRESULT.
      Check(again == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED),
            "a second Initialize answers 0x%08lx, not HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)", again);
      HBITMAP bitmap = nullptr;
      WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
      Check(provider->GetThumbnail(32, &bitmap, &alpha) == S_OK && bitmap != nullptr,
            "no thumbnail after a refused second Initialize");
      if (bitmap != nullptr) DeleteObject(bitmap);
    }
  }
  Check(can_unload() == S_OK, "DllCanUnloadNow = S_FALSE after every object was released");

  // A stream that fails: Initialize answers the stream's own error, for the
  // decoder and the thumbnail provider alike, at its first read and later.
  Bytes texture;
  ReadFileBytes(path, texture);
  // Makes the three break points below differ: half of more than 200 bytes is at least 100, so it
  // lies well past the break after 50.
  Check(texture.size() > 200, "%s: too small for the failing-stream checks", path.c_str());
  const HRESULT errors[] = {STG_E_READFAULT, HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED), STG_E_ACCESSDENIED};
  for (const HRESULT error : errors) {
    // With 0 the very first Read fails, with 50 the stream breaks soon after its start, and with
    // half the size it breaks after a good part of the texture was delivered.
    for (const size_t good : {size_t{0}, size_t{50}, texture.size() / 2}) {
      Com<IWICBitmapDecoder> decoder;
      Com<IThumbnailProvider> provider;
      Com<IInitializeWithStream> initializer;
      Check(decoder_factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()) == S_OK &&
                thumbnail_factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider), provider.OutVoid()) == S_OK &&
                SUCCEEDED(provider->QueryInterface(__uuidof(IInitializeWithStream), initializer.OutVoid())),
            "no decoder or thumbnail provider");
      if (!decoder || !initializer) continue;
      // Made with new because its destructor is private. It starts with one reference, ours, and
      // the Release below gives that back; a reference that the decoder or provider still holds
      // keeps it alive until then.
      auto* stream = new FailingStream(texture, good, error);
      const HRESULT decoded = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
      // The decoder has used up the good bytes. Without going back to 0 the provider would meet
      // the error at its first read and the later break points would not be tested on it.
      stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
      const HRESULT thumbnailed = initializer->Initialize(stream, STGM_READ);
      stream->Release();
      // The stream's own code must arrive unchanged. Turned into BADHEADER or E_FAIL, a lost
      // network share would look like a broken texture.
      Check(decoded == error, "decoder on a stream failing with 0x%08lx after %zu bytes: 0x%08lx", error, good,
            decoded);
      Check(thumbnailed == error, "thumbnail provider on a stream failing with 0x%08lx after %zu bytes: 0x%08lx", error,
            good, thumbnailed);
    }
  }
  // The decoders and providers of the loop are released by now, so S_FALSE would mean that a
  // failed Initialize left an object behind.
  Check(can_unload() == S_OK, "DllCanUnloadNow = S_FALSE after the failing-stream checks");
  return Summary("com");
}

// ---- Registration ---------------------------------------------------------------

std::wstring ReadText(const wchar_t* key, const wchar_t* value) {
  wchar_t text[1024] = {};
  DWORD bytes = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, value, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS) return L"";
  return text;
}

// Any failure to open counts as absent, so a key that exists but may not be read gives false as
// well.
bool KeyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Asks WIC for its own list instead of reading keys, so it shows whether WIC accepts the
// registration and not just whether the keys were written. False also stands for a factory or a
// list that could not be had.
bool WicFindsOurDecoder() {
  Com<IWICImagingFactory> factory;
  Com<IEnumUnknown> decoders;
  if (FAILED(CreateFactory(factory)) ||
      FAILED(factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, decoders.Out()))) {
    return false;
  }
  bool found = false;
  for (;;) {
    Com<IUnknown> item;
    ULONG fetched = 0;
    // Next gives S_FALSE once the list is at its end, and that or an error ends the loop. `item`
    // and `info` are new in each round, so every entry is released before the next is fetched.
    if (decoders->Next(1, item.Out(), &fetched) != S_OK || fetched != 1) break;
    Com<IWICBitmapDecoderInfo> info;
    GUID container{};
    if (SUCCEEDED(item->QueryInterface(IID_IWICBitmapDecoderInfo, info.OutVoid())) &&
        SUCCEEDED(info->GetContainerFormat(&container)) && IsEqualGUID(container, ContainerFormat)) {
      found = true;
    }
  }
  return found;
}

int RunRegistered(bool expected) {
  const wchar_t* decoder_server = L"CLSID\\" DHTEX_WIC_DECODER_CLSID_TEXT L"\\InprocServer32";
  const wchar_t* thumbnail_server = L"CLSID\\" DHTEX_THUMBNAIL_CLSID_TEXT L"\\InprocServer32";
  const wchar_t* instance = L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" DHTEX_WIC_DECODER_CLSID_TEXT;
  const wchar_t* handler = L".tex\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
  if (expected) {
    for (const wchar_t* server : {decoder_server, thumbnail_server}) {
      const std::wstring path = ReadText(server, nullptr);
      // "dhtex-shell.dll" has 15 characters. A text longer than that must have something in front
      // of the name, and the size test also keeps the step back from the end inside the string.
      // Case is ignored, and the file has to exist.
      Check(path.size() > 15 && _wcsicmp(path.c_str() + path.size() - 15, L"dhtex-shell.dll") == 0 &&
                GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
            "%ls names no dhtex-shell.dll that exists: '%ls'", server, path.c_str());
      // Both lets an object be created in either kind of apartment and be used there directly,
      // which the threads mode depends on.
      Check(ReadText(server, L"ThreadingModel") == L"Both", "%ls: ThreadingModel is not Both", server);
    }
    Check(_wcsicmp(ReadText(instance, L"CLSID").c_str(), DHTEX_WIC_DECODER_CLSID_TEXT) == 0,
          "the decoder is not in WIC's decoder category");
    Check(_wcsicmp(ReadText(handler, nullptr).c_str(), DHTEX_THUMBNAIL_CLSID_TEXT) == 0,
          ".tex's thumbnail handler is not ours");
    Check(WicFindsOurDecoder(), "WIC's list of decoders lacks ours");
  } else {
    // Just these keys have to be gone. `handler` is left out because its key may rightly exist
    // with another program's CLSID in it.
    for (const wchar_t* key : {decoder_server, thumbnail_server, instance}) {
      Check(!KeyExists(key), "%ls is still there", key);
    }
    // Another program's handler may be there again; ours must not.
    Check(_wcsicmp(ReadText(handler, nullptr).c_str(), DHTEX_THUMBNAIL_CLSID_TEXT) != 0,
          ".tex's thumbnail handler is still ours");
    Check(!WicFindsOurDecoder(), "WIC still lists the texture decoder");
  }
  return Summary(expected ? "registered" : "unregistered");
}

// A volatile key below HKEY_CLASSES_ROOT, in this program's view of the
// registry: no lasting key can be made below it, so a registration that
// needs one there fails part way.
int MakeVolatileKey(const std::string& path) {
  HKEY key = nullptr;
  // A key that exists already is opened as it is and does not become volatile, so the path should
  // name one that is not there yet.
  const LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(path).c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                                      nullptr, &key, nullptr);
  Check(status == ERROR_SUCCESS, "cannot make the volatile key %s (%ld)", path.c_str(), status);
  if (key != nullptr) RegCloseKey(key);
  return Summary("volatile-key");
}

}  // namespace

int main(int argc, char** argv) {
  // With no buffer every line is out as soon as it is printed, so the results up to a crash inside
  // a decoder or the DLL are not lost.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::printf("CoInitializeEx failed\n");
    return 2;
  }
  // Stays 2 when the arguments match no mode, which is the value for wrong use and for a failed
  // COM start. Otherwise it becomes what the mode returned.
  int status = 2;
  const std::string mode = argc > 1 ? argv[1] : "";
  // The modes that use test files all demand both folders, so that the command line has one shape,
  // although threads and com are passed DATA_DIR alone.
  if (argc == 4 && mode == "wic") {
    status = RunWic(argv[2], argv[3]);
  } else if (argc == 4 && mode == "thumbnail") {
    status = RunThumbnails(argv[2], argv[3]);
  } else if (argc == 4 && mode == "threads") {
    status = RunThreads(argv[2]);
  } else if (argc == 4 && mode == "soak") {
    status = RunSoak(argv[2], argv[3]);
  } else if (argc == 4 && mode == "com") {
    status = RunComRules(argv[2]);
  } else if (argc == 2 && (mode == "registered" || mode == "unregistered")) {
    status = RunRegistered(mode == "registered");
  } else if (argc == 3 && mode == "volatile-key") {
    status = MakeVolatileKey(argv[2]);
  } else {
    std::fprintf(
        stderr,
        "usage: %s wic|thumbnail|soak|threads|com DATA_DIR WORK_DIR | registered | unregistered | volatile-key KEY\n",
        argv[0]);
  }
  // Each mode is a function that has returned by now, so its COM pointers were released while COM
  // was still running. A Com object kept in main would be released too late.
  CoUninitialize();
  return status;
}
