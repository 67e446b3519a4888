// SPDX-License-Identifier: MIT
// DllRegisterServer and DllUnregisterServer: the keys that Explorer and WIC
// look for, all under HKEY_CLASSES_ROOT, and on removal exactly those keys.
// `.tex` is not ours alone: another program's thumbnail handler there is
// kept while ours holds the place, and is put back when ours goes.
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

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
// The handler that `.tex` named before ours, as it was (its type and bytes),
// kept beside ours in the handler key: that key is one for 32- and 64-bit
// programs alike, where our CLSID keys are one for each, so whichever DLL
// goes first finds it.
constexpr wchar_t kPreviousHandlerValue[] = L"dhtex previous handler";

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
  KeyWriter& Raw(const wchar_t* name, DWORD type, const BYTE* bytes, DWORD length) {
    return Set(name, type, bytes, length);
  }
  LONG status() const { return status_; }

 private:
  KeyWriter& Set(const wchar_t* name, DWORD type, const BYTE* bytes, DWORD length) {
    // After a failure, in the constructor or in an earlier value, the rest of the chain does
    // nothing. This also keeps a null key_ from being used.
    if (status_ == ERROR_SUCCESS) status_ = RegSetValueExW(key_, name, 0, type, bytes, length);
    return *this;
  }

  HKEY key_ = nullptr;
  LONG status_ = ERROR_SUCCESS;
};

// The key itself, its values and every key below it.
LONG DeleteTree(const wchar_t* path) { return RegDeleteTreeW(HKEY_CLASSES_ROOT, path); }

// On removal a key that is already gone counts as success.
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

// One value of a key below HKEY_CLASSES_ROOT, as stored.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// ERROR_SUCCESS with the value, or the error (ERROR_FILE_NOT_FOUND when the
// key or the value is not there).
LONG ReadValue(const wchar_t* path, const wchar_t* name, StoredValue& value) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  for (;;) {
    DWORD length = static_cast<DWORD>(value.bytes.size());
    status = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.empty() ? nullptr : value.bytes.data(),
                              &length);
    if (status == ERROR_SUCCESS && value.bytes.empty() && length != 0) status = ERROR_MORE_DATA;
    if (status != ERROR_MORE_DATA) {
      if (status == ERROR_SUCCESS) value.bytes.resize(length);
      break;
    }
    value.bytes.resize(length);  // the value may grow between the two calls: ask again
  }
  RegCloseKey(key);
  return status;
}

// True when the value is a string naming our thumbnail provider.
bool NamesOurHandler(const StoredValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return false;
  std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value.bytes.data(), text.size() * sizeof(wchar_t));
  text.resize(std::wcslen(text.c_str()));
  return _wcsicmp(text.c_str(), DHTEX_THUMBNAIL_CLSID_TEXT) == 0;
}

// Makes `.tex`'s thumbnail handler ours. Another program's handler found
// there is kept first, as it was; one that is already ours (a second
// registration, or the other architecture's DLL) leaves the kept one alone.
LONG TakeThumbnailHandler() {
  StoredValue current;
  const LONG status = ReadValue(kThumbnailHandlerKey, nullptr, current);
  if (status != ERROR_SUCCESS && !Missing(status)) return status;
  KeyWriter handler(kThumbnailHandlerKey);
  if (status == ERROR_SUCCESS && !NamesOurHandler(current)) {
    handler.Raw(kPreviousHandlerValue, current.type, current.bytes.data(), static_cast<DWORD>(current.bytes.size()));
  }
  return handler.Text(nullptr, DHTEX_THUMBNAIL_CLSID_TEXT).status();
}

// Gives `.tex`'s thumbnail handler back: while it still names ours, the one
// kept is put back as it was, or with none kept the entry goes, and with it
// the keys that hold nothing else; a handler that another program put there
// after ours stays. LaTeX's `.tex` and anything else there stays.
LONG GiveBackThumbnailHandler() {
  StoredValue current, previous;
  LONG status = ReadValue(kThumbnailHandlerKey, nullptr, current);
  if (status != ERROR_SUCCESS && !Missing(status)) return status;
  const bool ours = status == ERROR_SUCCESS && NamesOurHandler(current);
  status = ReadValue(kThumbnailHandlerKey, kPreviousHandlerValue, previous);
  if (status != ERROR_SUCCESS && !Missing(status)) return status;
  const bool kept = status == ERROR_SUCCESS;
  if (!ours && !kept) return ERROR_SUCCESS;
  HKEY key = nullptr;
  status = RegOpenKeyExW(HKEY_CLASSES_ROOT, kThumbnailHandlerKey, 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return Missing(status) ? ERROR_SUCCESS : status;
  if (ours) {
    status = kept ? RegSetValueExW(key, nullptr, 0, previous.type, previous.bytes.data(),
                                   static_cast<DWORD>(previous.bytes.size()))
                  : RegDeleteValueW(key, nullptr);
  }
  // Put back (or taken over by another program since): the record goes.
  if (status == ERROR_SUCCESS && kept) status = RegDeleteValueW(key, kPreviousHandlerValue);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return status;
  DeleteIfEmpty(kThumbnailHandlerKey);
  DeleteIfEmpty(kShellExKey);
  DeleteIfEmpty(kExtensionKey);
  return ERROR_SUCCESS;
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
  if (status == ERROR_SUCCESS) status = TakeThumbnailHandler();
  return status;
}

}  // namespace

HRESULT RegisterServer() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH + 1);
  // A path too long for the buffer is cut and reported as the full buffer size, MAX_PATH + 1.
  // Writing a cut path would register a DLL that does not exist.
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
    // The caller gets the error that stopped the registration, not the outcome of the clean-up.
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  // The handler first: while it names ours, Explorer would load a class that
  // is no longer there.
  LONG first_error = GiveBackThumbnailHandler();
  if (Missing(first_error)) first_error = ERROR_SUCCESS;
  for (const wchar_t* key : {kDecoderInstanceKey, kDecoderKey, kThumbnailKey}) {
    const LONG status = DeleteTree(key);
    if (status != ERROR_SUCCESS && !Missing(status) && first_error == ERROR_SUCCESS) first_error = status;
  }
  return first_error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(first_error));
}

}  // namespace dhtex::shell
