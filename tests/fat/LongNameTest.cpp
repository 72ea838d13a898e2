/*
 * These tests build FAT directory entries by hand (a short 8.3 entry and the long-name entries
 * naming it), feed them to LongNameCollector in disk order, and check the name it returns for that
 * short entry. Broken sequences must give an empty name. The last test checks OEM-byte and UTF-16
 * conversion to UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/FolderWalkNames.h"
#include "platform/ondisk/FatLayout.h"

using namespace zarnix;
using namespace zarnix::fat;
namespace lfn = zarnix::ondisk::fat::lfn;

namespace {

std::vector<std::uint8_t> ShortEntry(const std::string& name11) {
  std::vector<std::uint8_t> e(32, 0);
  for (std::size_t i = 0; i < 11; ++i) e[i] = static_cast<std::uint8_t>(name11[i]);
  // Sets the attribute byte to archive, so the entry reads as an ordinary file.
  e[11] = 0x20;
  return e;
}

// The long-name entries of `name` for the short entry, in disk order.
std::vector<std::vector<std::uint8_t>> LongEntries(const std::u16string& name, const std::vector<std::uint8_t>& shortEntry) {
  // Every long entry carries the checksum of the short name's 11 bytes, so the collector can tell
  // which short entry the name belongs to.
  const std::uint8_t sum = ondisk::fat::ShortNameChecksum(std::span(shortEntry).first(11));
  std::u16string padded = name;
  // A name gets one zero terminator unless it exactly fills its entries, then 0xFFFF up to a
  // multiple of 13. For example, 255 chars become 256 and then 260, giving 20 entries.
  if (padded.size() % 13) padded.push_back(0);
  while (padded.size() % 13) padded.push_back(0xFFFF);
  const std::size_t n = padded.size() / 13;
  std::vector<std::vector<std::uint8_t>> out;
  // Disk order starts with the highest order number, and only that first entry carries the
  // last-entry flag.
  for (std::size_t k = n; k >= 1; --k) {
    std::vector<std::uint8_t> e(32, 0);
    e[0] = static_cast<std::uint8_t>(k | (k == n ? lfn::kLastEntryFlag : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (std::size_t i = 0; i < 13; ++i) {
      const char16_t u = padded[(k - 1) * 13 + i];
      // Each UTF-16 unit is stored low byte first at its slot offset.
      e[lfn::kCharOffsets[i]] = static_cast<std::uint8_t>(u & 0xFF);
      e[lfn::kCharOffsets[i] + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    out.push_back(e);
  }
  return out;
}

std::string Collect(const std::vector<std::vector<std::uint8_t>>& entries, const std::vector<std::uint8_t>& shortEntry) {
  LongNameCollector c;
  for (const auto& e : entries) c.Add(e);
  return c.NameFor(shortEntry);
}

}  // namespace

TEST(LongNames, CompleteSequenceWithMatchingChecksumGivesTheName) {
  const auto s = ShortEntry("NOTESF~1TXT");
  EXPECT_EQ(Collect(LongEntries(u"notes for the meeting.txt", s), s), "notes for the meeting.txt");
  const std::u16string max(255, u'x');
  EXPECT_EQ(Collect(LongEntries(max, s), s), std::string(255, 'x'));
  EXPECT_EQ(Collect(LongEntries(u"caf\u00e9 \u00fcber.txt", s), s), "caf\xC3\xA9 \xC3\xBC" "ber.txt");
}

TEST(LongNames, BrokenSequencesGiveNoName) {
  const auto s = ShortEntry("NOTESF~1TXT");
  const auto other = ShortEntry("OTHER   TXT");
  auto entries = LongEntries(u"a name that needs three entries.txt", s);
  // The 35-char name plus a terminator is 36, padded to 39, which makes 3 entries.
  ASSERT_EQ(entries.size(), 3u);

  EXPECT_EQ(Collect(entries, other), "") << "checksum of another short entry";
  auto missing = entries;
  missing.erase(missing.begin() + 1);
  EXPECT_EQ(Collect(missing, s), "") << "a part is missing";
  auto noStart = entries;
  noStart.erase(noStart.begin());
  EXPECT_EQ(Collect(noStart, s), "") << "no entry marked last";
  auto tooMany = entries;
  // The first entry in disk order is the one flagged last, so this claims 21 parts.
  tooMany[0][0] = 21 | lfn::kLastEntryFlag;
  EXPECT_EQ(Collect(tooMany, s), "") << "order number above 20";
}

TEST(LongNames, ANameIsUsedOnceThenDropped) {
  const auto s = ShortEntry("NOTESF~1TXT");
  LongNameCollector c;
  for (const auto& e : LongEntries(u"first.txt", s)) c.Add(e);
  EXPECT_EQ(c.NameFor(s), "first.txt");
  c.Clear();  // the walk clears after every short entry
  EXPECT_EQ(c.NameFor(s), "");
}

TEST(ShortNames, OemBytesBecomeText) {
  EXPECT_EQ(OemToUtf8("CAF\x82.TXT"), "CAF\xC3\xA9.TXT");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
}
