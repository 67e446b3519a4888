// SPDX-License-Identifier: MIT
// dhtex-path.exe: the installer's and uninstaller's hands on the user's PATH
// (the value Path of HKEY_CURRENT_USER\Environment), which NSIS's own string
// variables (1024 characters) would cut short.
//
//   dhtex-path.exe add FOLDER   appends FOLDER, unless an entry names the
//                               same folder already (then nothing is ours)
//   dhtex-path.exe remove       takes out again what add appended, only that
//
// What add appended is recorded in HKEY_CURRENT_USER\Software\dhtex:
// PathEntry (the entry, exactly as written), PathSeparatorAdded (1 where a
// ';' went before it) and PathValueCreated (1 where there was no Path value
// before). remove takes out the first entry that is exactly PathEntry, so an
// entry that looked the same before the install, or that another program or
// the user changed, stays; it deletes Path again only where add created it
// and nothing else was put into it since, and then the record. The value
// keeps its type (REG_EXPAND_SZ keeps its %VARIABLES% unexpanded; a new one
// is REG_EXPAND_SZ, as Windows makes it) and every other byte. After a
// change, running programs are told with WM_SETTINGCHANGE "Environment".
//
// Exit status 0 when done (or nothing to do), 1 when the registry could not
// be read or written (then nothing is changed), 2 for bad arguments.
#include <windows.h>

#include <string>
#include <vector>

#include "path_list.h"

namespace {

using dhtex::installer::AppendToPathList;
using dhtex::installer::PathListHas;
using dhtex::installer::RemoveFromPathList;
using dhtex::installer::SplitPathList;

constexpr wchar_t kEnvironmentKey[] = L"Environment";
constexpr wchar_t kPathValue[] = L"Path";
constexpr wchar_t kRecordKey[] = L"Software\\dhtex";
constexpr wchar_t kEntryValue[] = L"PathEntry";
constexpr wchar_t kSeparatorValue[] = L"PathSeparatorAdded";
constexpr wchar_t kCreatedValue[] = L"PathValueCreated";

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

void WriteLine(DWORD which, const std::string& line) {
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Say(const std::string& line) { WriteLine(STD_OUTPUT_HANDLE, "dhtex-path: " + line); }
int Fail(const std::string& line, LSTATUS status) {
  WriteLine(STD_ERROR_HANDLE, "dhtex-path: " + line + " (error " + std::to_string(status) + ")");
  return 1;
}

struct StringValue {
  bool exists = false;
  DWORD type = REG_NONE;
  std::wstring text;
};

// Reads a value of any length; a missing value is no error.
LSTATUS ReadValue(HKEY key, const wchar_t* name, StringValue& value) {
  value = {};
  std::vector<BYTE> data(4096);
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    value.exists = true;
    value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      value.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      // The stored terminator, where there is one, is not part of the text.
      while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
    }
    return ERROR_SUCCESS;
  }
}

LSTATUS WriteString(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
LSTATUS WriteNumber(HKEY key, const wchar_t* name, DWORD number) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}
DWORD ReadNumber(HKEY key, const wchar_t* name) {
  DWORD number = 0, size = sizeof number, type = REG_NONE;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0;
  return number;
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

struct Record {
  bool exists = false;
  std::wstring entry;
  bool separator_added = false;
  bool value_created = false;
};

Record ReadRecord(HKEY key) {
  Record record;
  StringValue entry;
  if (ReadValue(key, kEntryValue, entry) != ERROR_SUCCESS || !entry.exists || entry.type != REG_SZ ||
      entry.text.empty())
    return record;
  record.exists = true;
  record.entry = entry.text;
  record.separator_added = ReadNumber(key, kSeparatorValue) != 0;
  record.value_created = ReadNumber(key, kCreatedValue) != 0;
  return record;
}

LSTATUS WriteRecord(HKEY key, const Record& record) {
  LSTATUS status = WriteString(key, kEntryValue, REG_SZ, record.entry);
  if (status == ERROR_SUCCESS) status = WriteNumber(key, kSeparatorValue, record.separator_added ? 1 : 0);
  if (status == ERROR_SUCCESS) status = WriteNumber(key, kCreatedValue, record.value_created ? 1 : 0);
  return status;
}

// The record's values, then its key where nothing else is left in it.
void DeleteRecord() {
  {
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRecordKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
      return;
    for (const wchar_t* name : {kEntryValue, kSeparatorValue, kCreatedValue}) RegDeleteValueW(key.get(), name);
    DWORD subkeys = 0, values = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys != 0 || values != 0)
      return;
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, kRecordKey);
}

// The folder an entry names, for comparing: quotes dropped, %VARIABLES%
// expanded, made absolute (which also turns '/' into '\' and drops "."),
// without trailing backslashes.
std::wstring FolderOf(std::wstring entry) {
  std::erase(entry, L'"');
  if (entry.empty()) return entry;
  DWORD size = ExpandEnvironmentStringsW(entry.c_str(), nullptr, 0);
  if (size > 0) {
    std::wstring expanded(size, L'\0');
    size = ExpandEnvironmentStringsW(entry.c_str(), expanded.data(), size);
    if (size > 0) {
      expanded.resize(size - 1);
      entry = expanded;
    }
  }
  size = GetFullPathNameW(entry.c_str(), 0, nullptr, nullptr);
  if (size > 0) {
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(entry.c_str(), size, full.data(), nullptr);
    if (size > 0 && size < full.size()) {
      full.resize(size);
      entry = full;
    }
  }
  while (entry.size() > 1 && (entry.back() == L'\\' || entry.back() == L'/')) entry.pop_back();
  return entry;
}

// An entry of LIST that names FOLDER in any spelling, or empty.
std::wstring EntryNaming(const std::wstring& list, const std::wstring& folder) {
  const std::wstring wanted = FolderOf(folder);
  for (const auto& e : SplitPathList(list)) {
    const std::wstring entry = list.substr(e.start, e.length);
    const std::wstring named = FolderOf(entry);
    if (!named.empty() && CompareStringOrdinal(named.c_str(), static_cast<int>(named.size()), wanted.c_str(),
                                               static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL)
      return entry;
  }
  return {};
}

void TellRunningPrograms() {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kEnvironmentKey), SMTO_ABORTIFHUNG,
                      5000, &result);
}

int Add(const std::wstring& folder) {
  Key environment, record_key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                   nullptr, environment.out(), nullptr);
  if (status != ERROR_SUCCESS) return Fail("cannot open HKEY_CURRENT_USER\\Environment", status);
  StringValue path;
  status = ReadValue(environment.get(), kPathValue, path);
  if (status != ERROR_SUCCESS) return Fail("cannot read the PATH", status);
  if (path.exists && path.type != REG_SZ && path.type != REG_EXPAND_SZ)
    return Fail("the PATH is not text (registry type " + std::to_string(path.type) + "): left as it is",
                ERROR_INVALID_DATA);
  status = RegCreateKeyExW(HKEY_CURRENT_USER, kRecordKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                           record_key.out(), nullptr);
  if (status != ERROR_SUCCESS) return Fail("cannot open HKEY_CURRENT_USER\\Software\\dhtex", status);

  std::wstring list = path.text;
  bool changed = false;
  bool value_created = !path.exists;
  const Record earlier = ReadRecord(record_key.get());
  if (earlier.exists && PathListHas(list, earlier.entry)) {
    if (earlier.entry == folder) {
      Say("the PATH holds " + ToUtf8(folder) + " from an earlier install");
      return 0;
    }
    // An earlier install into another folder: its entry makes way.
    RemoveFromPathList(list, earlier.entry, earlier.separator_added);
    value_created = value_created || earlier.value_created;
    changed = true;
  }
  const std::wstring same = EntryNaming(list, folder);
  if (!same.empty()) {
    // Not ours: it stays, on uninstall too.
    if (changed) {
      status = WriteString(environment.get(), kPathValue, path.type, list);
      if (status != ERROR_SUCCESS) return Fail("cannot write the PATH", status);
      TellRunningPrograms();
    }
    DeleteRecord();
    Say("the PATH names " + ToUtf8(folder) + " already (as " + ToUtf8(same) + "): left as it is");
    return 0;
  }

  Record record;
  record.exists = true;
  record.entry = folder;
  record.value_created = value_created;
  list = AppendToPathList(list, folder, record.separator_added);
  // The record first: a PATH entry of ours is never without one.
  status = WriteRecord(record_key.get(), record);
  if (status != ERROR_SUCCESS) {
    DeleteRecord();
    return Fail("cannot record the PATH entry in HKEY_CURRENT_USER\\Software\\dhtex", status);
  }
  status = WriteString(environment.get(), kPathValue, path.exists ? path.type : REG_EXPAND_SZ, list);
  if (status != ERROR_SUCCESS) {
    if (earlier.exists) {
      WriteRecord(record_key.get(), earlier);
    } else {
      DeleteRecord();
    }
    return Fail("cannot write the PATH", status);
  }
  TellRunningPrograms();
  Say("added " + ToUtf8(folder) + " to the PATH");
  return 0;
}

int Remove() {
  Record record;
  {
    Key record_key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRecordKey, 0, KEY_QUERY_VALUE, record_key.out()) == ERROR_SUCCESS)
      record = ReadRecord(record_key.get());
  }
  if (!record.exists) {
    DeleteRecord();
    Say("no PATH entry of dhtex's to remove");
    return 0;
  }
  Key environment;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                 environment.out());
  StringValue path;
  if (status == ERROR_SUCCESS) {
    status = ReadValue(environment.get(), kPathValue, path);
    if (status != ERROR_SUCCESS) return Fail("cannot read the PATH", status);
  } else if (status != ERROR_FILE_NOT_FOUND) {
    return Fail("cannot open HKEY_CURRENT_USER\\Environment", status);
  }
  std::wstring list = path.text;
  if (path.exists && (path.type == REG_SZ || path.type == REG_EXPAND_SZ) &&
      RemoveFromPathList(list, record.entry, record.separator_added)) {
    status = list.empty() && record.value_created ? RegDeleteValueW(environment.get(), kPathValue)
                                                  : WriteString(environment.get(), kPathValue, path.type, list);
    // The record stays, so that a second try can still remove the entry.
    if (status != ERROR_SUCCESS) return Fail("cannot write the PATH", status);
    TellRunningPrograms();
    Say("removed " + ToUtf8(record.entry) + " from the PATH");
  } else {
    Say("the PATH holds " + ToUtf8(record.entry) + " no longer: nothing to remove");
  }
  DeleteRecord();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"add" && argc == 3 && argv[2][0] != L'\0') {
    const std::wstring folder = argv[2];
    // Such an entry would need quotes, which not every program reads.
    if (folder.find_first_of(L";\"") != std::wstring::npos)
      return Fail(ToUtf8(folder) + " holds a ';' or '\"', which a PATH entry cannot: PATH left as it is",
                  ERROR_INVALID_NAME);
    return Add(folder);
  }
  if (command == L"remove" && argc == 2) return Remove();
  WriteLine(STD_ERROR_HANDLE, "usage: dhtex-path.exe add FOLDER | dhtex-path.exe remove");
  return 2;
}
