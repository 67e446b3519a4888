// SPDX-License-Identifier: MIT
// IUnknown, written once for every object of the server.
//
//   class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> { ... };
//   class Factory final : public Implements<IClassFactory> { AddRef and Release of its own };
//   HRESULT CreateWicDecoder(REFIID riid, void** object) { return CreateComObject<Decoder>(riid, object); }
//
// Implements<First, Rest...> answers QueryInterface for IUnknown and each of
// its interfaces (through First for IUnknown, so that every answer leads to
// the same identity) and refuses everything else. ComObject adds the reference
// count and keeps the server loaded while the object lives.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <unknwn.h>
#include <wincodec.h>
#include <windows.h>

#include <new>

#include "windows-shell/shell.h"

namespace dhtex::shell {

// The IIDs QueryInterface reaches an interface by: its own, and for an
// interface that extends another that callers ask for, that one's too.
template <typename Interface>
inline bool ReachedBy(REFIID riid) {
  return IsEqualIID(riid, __uuidof(Interface));
}
template <>
inline bool ReachedBy<IWICBitmapFrameDecode>(REFIID riid) {
  return IsEqualIID(riid, __uuidof(IWICBitmapFrameDecode)) || IsEqualIID(riid, __uuidof(IWICBitmapSource));
}

template <typename First, typename... Rest>
class Implements : public First, public Rest... {
 public:
  // S_OK with a new reference, or E_NOINTERFACE with a null pointer; E_POINTER
  // for no pointer at all.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    bool found = IsEqualIID(riid, IID_IUnknown);
    if (found) {
      *object = static_cast<First*>(this);
    } else {
      found = (Reach<First>(riid, object) || ... || Reach<Rest>(riid, object));
    }
    if (!found) return E_NOINTERFACE;
    static_cast<First*>(this)->AddRef();
    return S_OK;
  }

 protected:
  Implements() = default;
  ~Implements() = default;

 private:
  template <typename Interface>
  bool Reach(REFIID riid, void** object) {
    if (!ReachedBy<Interface>(riid)) return false;
    *object = static_cast<Interface*>(this);
    return true;
  }
};

// An object on the heap: made with one reference, which its maker hands on
// through QueryInterface and then releases; deleted at the last Release. The
// count is interlocked because the classes are registered ThreadingModel
// Both, so any thread may take and drop references. While it lives the
// object counts among those that keep DllCanUnloadNow at S_FALSE.
template <typename Derived, typename... Interfaces>
class ComObject : public Implements<Interfaces...> {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP_(ULONG) AddRef() final { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() final {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() { ObjectCreated(); }
  ~ComObject() { ObjectDestroyed(); }

 private:
  LONG references_ = 1;
};

// A new Object, handed out as the interface `riid` names: its first
// reference is released once QueryInterface has taken one, so an interface
// it lacks leaves nothing alive.
template <typename Object>
HRESULT CreateComObject(REFIID riid, void** object) {
  auto* created = new (std::nothrow) Object();
  if (created == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = created->QueryInterface(riid, object);
  created->Release();
  return result;
}

}  // namespace dhtex::shell
