// SPDX-License-Identifier: MIT
// dhtex-shell.dll: the texture thumbnail provider for Explorer and the texture
// decoder for the Windows Imaging Component, in one in-process COM server.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>

#include "windows-shell/shell_ids.h"
#include "windows-shell/texture_stream.h"

namespace dhtex::shell {

// Objects alive and IClassFactory::LockServer locks: DllCanUnloadNow answers
// S_OK only when both are gone.
void ObjectCreated();
void ObjectDestroyed();
void ServerLocked(bool lock);
bool ServerInUse();

// The DLL's own path, for InprocServer32.
HMODULE ThisModule();

// Reads a texture from `stream`, from its start. Returns S_OK, the stream's
// own error, E_OUTOFMEMORY, or `not_texture` / `bad_header`.
HRESULT LoadTexture(IStream* stream, StreamTexture& texture, HRESULT not_texture, HRESULT bad_header);

HRESULT CreateWicDecoder(REFIID riid, void** object);
HRESULT CreateThumbnailProvider(REFIID riid, void** object);

HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace dhtex::shell
