// SPDX-License-Identifier: MIT
// The COM server's entry points and its class factories.
#include "windows-shell/com_object.h"
#include "windows-shell/shell.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace dhtex::shell {
namespace {

// Routes COM's class requests to one of two static factories, whose creator functions build the
// objects, and answers whether the DLL may be unloaded. Two atomic counters, one for objects and
// one for server locks, decide that answer. LoadTexture adapts an IStream to the callback the
// texture reader expects and turns the outcome into an HRESULT. DllMain stores the module handle
// at process attach, which ThisModule later hands out.
HMODULE module_handle = nullptr;
std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

using Creator = HRESULT (*)(REFIID riid, void** object);

// One factory per class, static: it lives as long as the DLL and so does not
// count as an object, and its references are not counted.
class ClassFactory final : public Implements<IClassFactory> {
 public:
  explicit constexpr ClassFactory(Creator create) : create_(create) {}

  // Fixed answers that never reach zero, so no caller's Release can end a static factory.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(riid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    ServerLocked(lock != FALSE);
    return S_OK;
  }

 private:
  Creator create_;
};

ClassFactory wic_decoder_factory{CreateWicDecoder};
ClassFactory thumbnail_provider_factory{CreateThumbnailProvider};

// The stream and the error it reported, so that the caller hears that error.
struct ComStream {
  // Borrowed without AddRef: the struct lives only for one LoadTexture call.
  IStream* stream;
  HRESULT error;
};

// IStream::Read blocks until it has data: a read of no bytes is the end.
SourceStatus ReadFromStream(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* com = static_cast<ComStream*>(context);
  ULONG read = 0;
  // Clamped before the cast, since a 64-bit count of 2^32 would become 0 and the empty read would
  // pass for the end.
  com->error = com->stream->Read(buffer, static_cast<ULONG>(std::min<size_t>(count, ULONG_MAX)), &read);
  if (FAILED(com->error)) return SourceStatus::Error;
  *got = read;
  return read == 0 ? SourceStatus::End : SourceStatus::Data;
}

}  // namespace

void ObjectCreated() { ++live_objects; }
void ObjectDestroyed() { --live_objects; }
void ServerLocked(bool lock) {
  if (lock) {
    ++server_locks;
  } else {
    --server_locks;
  }
}
bool ServerInUse() { return live_objects.load() != 0 || server_locks.load() > 0; }
HMODULE ThisModule() { return module_handle; }

HRESULT LoadTexture(IStream* stream, StreamTexture& texture, HRESULT not_texture, HRESULT bad_header) {
  if (stream == nullptr) return E_INVALIDARG;
  const LARGE_INTEGER start{};
  // The loader reads from the current position, so a stream its caller has already read from must
  // be rewound first.
  if (const HRESULT seek = stream->Seek(start, STREAM_SEEK_SET, nullptr); FAILED(seek)) return seek;
  ComStream com{stream, S_OK};
  switch (LoadTextureFromStream(ReadFromStream, &com, texture)) {
    case StreamLoad::Loaded:
      return S_OK;
    case StreamLoad::NotTexture:
      return not_texture;
    case StreamLoad::BadHeader:
      return bad_header;
    case StreamLoad::OutOfMemory:
      return E_OUTOFMEMORY;
    case StreamLoad::ReadFailed:
      break;
  }
  // The fallback keeps a failed load from being returned as success when the stream recorded no
  // error of its own.
  return FAILED(com.error) ? com.error : STG_E_READFAULT;
}

}  // namespace dhtex::shell

using namespace dhtex::shell;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module_handle = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  if (IsEqualCLSID(clsid, WicDecoderClsid)) {
    factory = &wic_decoder_factory;
  } else if (IsEqualCLSID(clsid, ThumbnailProviderClsid)) {
    factory = &thumbnail_provider_factory;
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // The riid here names an interface of the factory; the object's own interface is asked for
  // later, in CreateInstance.
  return factory->QueryInterface(riid, object);
}

// S_FALSE is a success code too, so callers must compare with S_OK.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return ServerInUse() ? S_FALSE : S_OK; }

extern "C" HRESULT WINAPI DllRegisterServer() { return RegisterServer(); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return UnregisterServer(); }
