// SPDX-License-Identifier: MIT
// Editing a Windows PATH value, a list of folders separated by ';', where a
// folder in double quotes may hold a ';' of its own. The installer adds one
// folder and its uninstaller takes that one out again: every other byte of
// the value (other folders, empty entries, quotes, unexpanded %VARIABLES%)
// stays as it was. Plain C++ over wide strings, so that it is tested
// natively as well as in the Windows program that uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dhtex::installer {

// Where each entry of LIST starts and how long it is, quotes included, in
// order; an empty list has no entries, "a;;b" has three.
struct PathListEntry {
  size_t start;
  size_t length;
};
std::vector<PathListEntry> SplitPathList(std::wstring_view list);

// LIST with ENTRY as its last entry: one ';' between them unless LIST is
// empty or already ends with one. SEPARATOR_ADDED says which, for the removal.
std::wstring AppendToPathList(std::wstring_view list, std::wstring_view entry, bool& separator_added);

// LIST without its first entry that is exactly ENTRY (every character, letter
// case included), and false where there is none (LIST untouched). One
// separator beside it goes too: the one after it, or for the last entry the
// one before it unless the entry was appended without one (SEPARATOR_ADDED
// false), so that appending and removing gives LIST back byte for byte.
bool RemoveFromPathList(std::wstring& list, std::wstring_view entry, bool separator_added);

// Whether LIST has an entry exactly ENTRY.
bool PathListHas(std::wstring_view list, std::wstring_view entry);

}  // namespace dhtex::installer
