// SPDX-License-Identifier: MIT
// The shared test files (tests/data/) as the Windows test hosts read them:
// the manifest, the textures by path, and the expected pictures through
// Windows' own PNG decoder in WIC, independent of the project's code.
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace dhtex::wine_host {

// The manifest's entries; none, with the reason printed, when it cannot be
// read (the host's checks then fail on finding no files).
inline std::vector<test_data::Entry> ReadTestFiles(const std::string& dir) {
  std::vector<test_data::Entry> entries;
  std::string error;
  if (!test_data::ReadManifest(dir, entries, error)) std::printf("FAIL: %s\n", error.c_str());
  return entries;
}

// The paths of the textures that show (a picture, or cut short).
inline std::vector<std::string> ShownTexturePaths(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : ReadTestFiles(dir)) {
    if (entry.Shown()) paths.push_back(test_data::TexturePath(dir, entry));
  }
  return paths;
}

// A picture's top-down rows as WIC's PNG decoder gives them, converted to
// `format` (GUID_WICPixelFormat32bppBGRA or 24bppBGR) and packed; false when
// WIC cannot read the file.
inline bool ReadPngThroughWic(const std::string& path, const WICPixelFormatGUID& format, uint32_t bytes_per_pixel,
                              int32_t& width, int32_t& height, std::vector<uint8_t>& pixels) {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* converted = nullptr;
  UINT w = 0, h = 0;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&factory))) &&
            SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(WICConvertBitmapSource(format, frame, &converted)) &&
            SUCCEEDED(converted->GetSize(&w, &h));
  if (ok) {
    pixels.assign(size_t(w) * h * bytes_per_pixel, 0);
    ok = SUCCEEDED(converted->CopyPixels(nullptr, w * bytes_per_pixel, UINT(pixels.size()), pixels.data()));
    width = int32_t(w);
    height = int32_t(h);
  }
  if (converted != nullptr) converted->Release();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (factory != nullptr) factory->Release();
  if (SUCCEEDED(initialized)) CoUninitialize();
  return ok;
}

// True when the file's first bytes are the whole signature.
inline bool HasSignature(const std::vector<uint8_t>& bytes) {
  static const char kSignature[] = "Talvor Texture file";
  return bytes.size() >= 19 && std::equal(bytes.begin(), bytes.begin() + 19, kSignature);
}

}  // namespace dhtex::wine_host
