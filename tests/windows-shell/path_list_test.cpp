// SPDX-License-Identifier: MIT
// The installer's PATH editing: an entry appended and removed again gives
// the value back byte for byte, whatever it held; only an entry exactly ours
// is removed, and a ';' inside quotes is part of its entry.
#include <gtest/gtest.h>

#include <string>

#include "path_list.h"

namespace dhtex::installer {
namespace {

constexpr wchar_t kOurs[] = L"C:\\Program Files\\dhtex\\bin";

struct AppendCase {
  const wchar_t* before;
  const wchar_t* after;
  bool separator_added;
};

TEST(PathListTest, AppendingAndRemovingGivesTheValueBackByteForByte) {
  const AppendCase cases[] = {
      {L"", L"C:\\Program Files\\dhtex\\bin", false},
      {L"C:\\a", L"C:\\a;C:\\Program Files\\dhtex\\bin", true},
      {L"C:\\a;", L"C:\\a;C:\\Program Files\\dhtex\\bin", false},
      {L";", L";C:\\Program Files\\dhtex\\bin", false},
      {L"%USERPROFILE%\\tools;;C:\\b", L"%USERPROFILE%\\tools;;C:\\b;C:\\Program Files\\dhtex\\bin", true},
      {L"\"C:\\x;y\"", L"\"C:\\x;y\";C:\\Program Files\\dhtex\\bin", true},
      // Another spelling of our folder is someone else's entry: it stays.
      {L"c:\\program files\\dhtex\\bin\\", L"c:\\program files\\dhtex\\bin\\;C:\\Program Files\\dhtex\\bin", true},
  };
  for (const AppendCase& c : cases) {
    bool separator_added = !c.separator_added;
    std::wstring list = AppendToPathList(c.before, kOurs, separator_added);
    EXPECT_EQ(list, c.after);
    EXPECT_EQ(separator_added, c.separator_added);
    EXPECT_TRUE(PathListHas(list, kOurs));
    EXPECT_TRUE(RemoveFromPathList(list, kOurs, separator_added));
    EXPECT_EQ(list, c.before);
  }
}

struct RemoveCase {
  const wchar_t* before;
  bool separator_added;
  const wchar_t* after;  // nullptr: nothing removed
};

TEST(PathListTest, OnlyAnEntryExactlyOursIsRemovedWithOneSeparator) {
  const RemoveCase cases[] = {
      // Entries added after ours, or put before it: they stay, each with its separators.
      {L"C:\\a;C:\\Program Files\\dhtex\\bin;C:\\later", true, L"C:\\a;C:\\later"},
      {L"C:\\Program Files\\dhtex\\bin;C:\\later", false, L"C:\\later"},
      {L"C:\\Program Files\\dhtex\\bin", true, L""},
      // The first of two exact ones goes; the other is someone else's.
      {L"C:\\Program Files\\dhtex\\bin;C:\\Program Files\\dhtex\\bin", true, L"C:\\Program Files\\dhtex\\bin"},
      // Other spellings, a longer folder, ours inside quotes with another: not ours.
      {L"C:\\program files\\dhtex\\bin", true, nullptr},
      {L"C:\\Program Files\\dhtex\\bin\\", true, nullptr},
      {L"C:\\Program Files\\dhtex\\bin2;C:\\Program Files\\dhtex", true, nullptr},
      {L"\"C:\\x;C:\\Program Files\\dhtex\\bin;C:\\y\"", true, nullptr},
      {L"", true, nullptr},
  };
  for (const RemoveCase& c : cases) {
    std::wstring list = c.before;
    const bool removed = RemoveFromPathList(list, kOurs, c.separator_added);
    EXPECT_EQ(removed, c.after != nullptr) << std::wstring(c.before).size();
    EXPECT_EQ(list, c.after != nullptr ? c.after : c.before);
  }
}

TEST(PathListTest, EntriesAreSplitAtSeparatorsOutsideQuotes) {
  const std::wstring list = L"C:\\a;;\"C:\\b;c\";C:\\d";
  const auto entries = SplitPathList(list);
  ASSERT_EQ(entries.size(), 4u);
  const wchar_t* expected[] = {L"C:\\a", L"", L"\"C:\\b;c\"", L"C:\\d"};
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list.substr(entries[i].start, entries[i].length), expected[i]);
  EXPECT_TRUE(SplitPathList(L"").empty());
  EXPECT_EQ(SplitPathList(L";").size(), 2u);
}

}  // namespace
}  // namespace dhtex::installer
