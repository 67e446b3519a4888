// DllRegisterServer and DllUnregisterServer: the keys that Explorer and WIC
// look for, all under HKEY_CLASSES_ROOT, and on removal exactly those keys.
#include <cwchar>
#include <new>
#include <string>

#include "windows-shell/shell.h"

namespace dhtex::shell {
namespace {

constexpr wchar_t kDecoderKey[] = L"CLSID\\" DHTEX_WIC_DECODER_CLSID_TEXT;
constexpr wchar_t kThumbnailKey[] = L"CLSID\\" DHTEX_THUMBNAIL_CLSID_TEXT;
// WIC's category of bitmap decoders.
constexpr wchar_t kDecoderInstanceKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" DHTEX_WIC_DECODER_CLSID_TEXT;
constexpr wchar_t kExtensionKey[] = L".tex";
constexpr wchar_t kShellExKey[] = L".tex\\ShellEx";
// The shell's thumbnail handler (IThumbnailProvider) of a file type.
constexpr wchar_t kThumbnailHandlerKey[] = L".tex\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kBgraFormatKey[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90F}";

constexpr wchar_t kDecoderName[] = L"dhtex texture decoder";
constexpr wchar_t kThumbnailName[] = L"dhtex texture thumbnails";

// Opens (or makes) one key below HKEY_CLASSES_ROOT and writes its values; the
// first failure is kept.
class KeyWriter {
 public:
  explicit KeyWriter(const std::wstring& path) {
    status_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key_, nullptr);
    if (status_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~KeyWriter() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  KeyWriter(const KeyWriter&) = delete;
  KeyWriter& operator=(const KeyWriter&) = delete;

  KeyWriter& Text(const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return Set(name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  }
  KeyWriter& Number(const wchar_t* name, DWORD value) {
    return Set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }
  KeyWriter& Binary(const wchar_t* name, const void* bytes, DWORD length) {
    return Set(name, REG_BINARY, static_cast<const BYTE*>(bytes), length);
  }
  LONG status() const { return status_; }

 private:
  KeyWriter& Set(const wchar_t* name, DWORD type, const BYTE* bytes, DWORD length) {
    if (status_ == ERROR_SUCCESS) status_ = RegSetValueExW(key_, name, 0, type, bytes, length);
    return *this;
  }

  HKEY key_ = nullptr;
  LONG status_ = ERROR_SUCCESS;
};

// The key itself, its values and every key below it.
LONG DeleteTree(const wchar_t* path) { return RegDeleteTreeW(HKEY_CLASSES_ROOT, path); }

bool Missing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// Deletes a key that holds neither values nor subkeys; keys that other
// programs use (LaTeX's .tex) stay.
void DeleteIfEmpty(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  const LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                       nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
}

// The thumbnail handler's entry goes only while it still names ours.
LONG DeleteThumbnailHandler() {
  wchar_t value[64] = {};
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  const LONG status = RegGetValueW(HKEY_CLASSES_ROOT, kThumbnailHandlerKey, nullptr, RRF_RT_REG_SZ, nullptr, value,
                                   &bytes);
  if (status != ERROR_SUCCESS) return Missing(status) ? ERROR_SUCCESS : status;
  if (_wcsicmp(value, DHTEX_THUMBNAIL_CLSID_TEXT) != 0) return ERROR_SUCCESS;
  const LONG deleted = DeleteTree(kThumbnailHandlerKey);
  DeleteIfEmpty(kShellExKey);
  DeleteIfEmpty(kExtensionKey);
  return deleted;
}

LONG WriteKeys(const std::wstring& module_path) {
  const std::wstring decoder = kDecoderKey;
  LONG status = KeyWriter(decoder)
                    .Text(nullptr, kDecoderName)
                    .Text(L"FriendlyName", kDecoderName)
                    .Text(L"Author", L"dhtex")
                    .Text(L"Vendor", DHTEX_VENDOR_TEXT)
                    .Text(L"ContainerFormat", DHTEX_CONTAINER_FORMAT_TEXT)
                    .Text(L"Version", DHTEX_VERSION_QUAD_TEXT)
                    .Text(L"SpecVersion", L"1.0.0.0")
                    .Text(L"MimeTypes", L"image/x-talvor-texture")
                    .Text(L"FileExtensions", L".tex")
                    .Number(L"SupportAnimation", 0)
                    .Number(L"SupportChromaKey", 0)
                    .Number(L"SupportLossless", 1)
                    .Number(L"SupportMultiframe", 0)
                    .status();
  if (status == ERROR_SUCCESS) {
    status =
        KeyWriter(decoder + L"\\InprocServer32").Text(nullptr, module_path).Text(L"ThreadingModel", L"Both").status();
  }
  if (status == ERROR_SUCCESS) status = KeyWriter(decoder + L"\\Formats\\" + kBgraFormatKey).status();
  if (status == ERROR_SUCCESS) {
    BYTE mask[TextureSignatureLength];
    FillMemory(mask, sizeof(mask), 0xFF);
    status = KeyWriter(decoder + L"\\Patterns\\0")
                 .Number(L"Position", 0)
                 .Number(L"Length", TextureSignatureLength)
                 .Binary(L"Pattern", TextureSignature, TextureSignatureLength)
                 .Binary(L"Mask", mask, sizeof(mask))
                 .Number(L"EndOfStream", 0)
                 .status();
  }
  if (status == ERROR_SUCCESS) {
    status = KeyWriter(kDecoderInstanceKey)
                 .Text(L"CLSID", DHTEX_WIC_DECODER_CLSID_TEXT)
                 .Text(L"FriendlyName", kDecoderName)
                 .status();
  }
  const std::wstring thumbnail = kThumbnailKey;
  if (status == ERROR_SUCCESS) status = KeyWriter(thumbnail).Text(nullptr, kThumbnailName).status();
  if (status == ERROR_SUCCESS) {
    status =
        KeyWriter(thumbnail + L"\\InprocServer32").Text(nullptr, module_path).Text(L"ThreadingModel", L"Both").status();
  }
  if (status == ERROR_SUCCESS)
    status = KeyWriter(kThumbnailHandlerKey).Text(nullptr, DHTEX_THUMBNAIL_CLSID_TEXT).status();
  return status;
}

}  // namespace

HRESULT RegisterServer() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  LONG status = ERROR_SUCCESS;
  try {
    status = WriteKeys(path);
  } catch (const std::bad_alloc&) {
    status = ERROR_OUTOFMEMORY;
  }
  if (status != ERROR_SUCCESS) {
    // Half a registration would leave WIC a decoder it cannot load.
    UnregisterServer();
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  LONG first_error = ERROR_SUCCESS;
  for (const wchar_t* key : {kDecoderInstanceKey, kDecoderKey, kThumbnailKey}) {
    const LONG status = DeleteTree(key);
    if (status != ERROR_SUCCESS && !Missing(status) && first_error == ERROR_SUCCESS) first_error = status;
  }
  const LONG handler = DeleteThumbnailHandler();
  if (handler != ERROR_SUCCESS && !Missing(handler) && first_error == ERROR_SUCCESS) first_error = handler;
  return first_error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(first_error));
}

}  // namespace dhtex::shell
