// SPDX-License-Identifier: MIT
#include "path_list.h"

namespace dhtex::installer {

// Finds entries by one left-to-right scan that yields offsets into the value instead of copies, so
// that removal can erase in place. Lookup and removal both compare whole spans, quotes included.
// Appending works on the raw text, and the flag it reports has to reach the later removal.
std::vector<PathListEntry> SplitPathList(std::wstring_view list) {
  std::vector<PathListEntry> entries;
  if (list.empty()) return entries;
  size_t start = 0;
  bool quoted = false;
  // Running one step past the last character closes the final entry, even inside an unclosed
  // quote: "a;" gives {0,1} and {2,0}.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || (list[i] == L';' && !quoted)) {
      entries.push_back({start, i - start});
      start = i + 1;
    } else if (list[i] == L'"') {
      quoted = !quoted;
    }
  }
  return entries;
}

std::wstring AppendToPathList(std::wstring_view list, std::wstring_view entry, bool& separator_added) {
  std::wstring result(list);
  separator_added = !result.empty() && result.back() != L';';
  if (separator_added) result += L';';
  result += entry;
  return result;
}

bool RemoveFromPathList(std::wstring& list, std::wstring_view entry, bool separator_added) {
  const std::vector<PathListEntry> entries = SplitPathList(list);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PathListEntry found = entries[i];
    if (std::wstring_view(list).substr(found.start, found.length) != entry) continue;
    if (i + 1 < entries.size()) {
      list.erase(found.start, found.length + 1);
    } else if (i > 0 && separator_added) {
      // Removing "b" from "a;b" erases two characters from offset 1, which leaves "a".
      list.erase(found.start - 1, found.length + 1);
    } else {
      list.erase(found.start, found.length);
    }
    return true;
  }
  return false;
}

bool PathListHas(std::wstring_view list, std::wstring_view entry) {
  for (const PathListEntry& e : SplitPathList(list)) {
    if (list.substr(e.start, e.length) == entry) return true;
  }
  return false;
}

}  // namespace dhtex::installer
