// The record parser and the run decoder on hand-made records: every bad
// offset is an error, never a read outside the record.
#include <gtest/gtest.h>

#include <cstring>

#include "ntfs/MftRecord.h"
#include "ntfs/RunDecoder.h"
#include "platform/ntctl/UpdateSequence.h"
#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ntfs {
namespace {

using ondisk::StoreLe;

// A 1024-byte FILE record built attribute by attribute.
class RecordMaker {
 public:
  // Lays out the header fields the parser reads: the update sequence at 48 with count 3, the first
  // attribute at 56, the in-use flag, and an allocated size of 1024. at_ marks where the next
  // attribute goes.
  RecordMaker() : bytes_(1024, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    StoreLe<std::uint16_t>(&bytes_[4], 48);  // update sequence array
    StoreLe<std::uint16_t>(&bytes_[6], 3);
    StoreLe<std::uint16_t>(&bytes_[20], 56);  // first attribute
    StoreLe<std::uint16_t>(&bytes_[22], 1);   // in use
    StoreLe<std::uint32_t>(&bytes_[28], 1024);
    at_ = 56;
  }
  // Appends an attribute; returns its offset.
  std::size_t Resident(std::uint32_t type, const std::vector<std::uint8_t>& value, std::u16string name = u"") {
    // The name sits right after the 24-byte resident header. The value starts at the next multiple
    // of 8, and the attribute ends on one too: an unnamed 48-byte value gives value offset 24 and
    // length 72.
    const std::size_t nameOff = 24;
    const std::size_t valueOff = (nameOff + 2 * name.size() + 7) / 8 * 8;
    const std::size_t len = (valueOff + value.size() + 7) / 8 * 8;
    const std::size_t o = at_;
    StoreLe<std::uint32_t>(&bytes_[o], type);
    StoreLe<std::uint32_t>(&bytes_[o + 4], static_cast<std::uint32_t>(len));
    bytes_[o + 9] = static_cast<std::uint8_t>(name.size());
    StoreLe<std::uint16_t>(&bytes_[o + 10], static_cast<std::uint16_t>(nameOff));
    for (std::size_t i = 0; i < name.size(); ++i) StoreLe<std::uint16_t>(&bytes_[o + nameOff + 2 * i], name[i]);
    StoreLe<std::uint32_t>(&bytes_[o + 16], static_cast<std::uint32_t>(value.size()));
    StoreLe<std::uint16_t>(&bytes_[o + 20], static_cast<std::uint16_t>(valueOff));
    std::memcpy(&bytes_[o + valueOff], value.data(), value.size());
    // Advancing at_ and calling Close moves the end marker past the new attribute and updates
    // bytes in use.
    at_ += len;
    Close();
    return o;
  }
  // Non-resident layout: the name follows a 64-byte header, offset 8 is set to 1, the lowest VCN
  // goes at 16 and the mapping pairs offset at 32. One extra byte is counted after the pairs so a
  // zero terminator fits; for 3 pair bytes the length is (64 + 3 + 1 + 7) / 8 * 8 = 72.
  std::size_t NonResident(std::uint32_t type, const std::vector<std::uint8_t>& pairs, std::int64_t lowestVcn = 0,
                          std::u16string name = u"") {
    const std::size_t nameOff = 64;
    const std::size_t pairsOff = (nameOff + 2 * name.size() + 7) / 8 * 8;
    const std::size_t len = (pairsOff + pairs.size() + 1 + 7) / 8 * 8;
    const std::size_t o = at_;
    StoreLe<std::uint32_t>(&bytes_[o], type);
    StoreLe<std::uint32_t>(&bytes_[o + 4], static_cast<std::uint32_t>(len));
    bytes_[o + 8] = 1;
    bytes_[o + 9] = static_cast<std::uint8_t>(name.size());
    StoreLe<std::uint16_t>(&bytes_[o + 10], static_cast<std::uint16_t>(nameOff));
    for (std::size_t i = 0; i < name.size(); ++i) StoreLe<std::uint16_t>(&bytes_[o + nameOff + 2 * i], name[i]);
    StoreLe<std::int64_t>(&bytes_[o + 16], lowestVcn);
    StoreLe<std::uint16_t>(&bytes_[o + 32], static_cast<std::uint16_t>(pairsOff));
    std::memcpy(&bytes_[o + pairsOff], pairs.data(), pairs.size());
    at_ += len;
    Close();
    return o;
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  // Writes the 0xFFFFFFFF end marker at at_ and sets bytes in use to cover it plus four more
  // bytes. The next append overwrites the marker.
  void Close() {
    StoreLe<std::uint32_t>(&bytes_[at_], 0xFFFFFFFF);
    StoreLe<std::uint32_t>(&bytes_[24], static_cast<std::uint32_t>(at_ + 8));
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t at_;
};

// Builds a file-name value: the parent reference with sequence 3 in its top 16 bits, the name
// length at 64, the name type at 65 and the UTF-16 name from 66.
std::vector<std::uint8_t> FileNameValue(std::uint64_t parent, std::u16string name, std::uint8_t type) {
  std::vector<std::uint8_t> v(66 + 2 * name.size(), 0);
  StoreLe<std::uint64_t>(v.data(), parent | (std::uint64_t{3} << 48));
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = type;
  for (std::size_t i = 0; i < name.size(); ++i) StoreLe<std::uint16_t>(&v[66 + 2 * i], name[i]);
  return v;
}

// Four attributes, the last one named. The name holds accented letters and a surrogate pair and
// must come out as UTF-8. Pair header 0x21 means a one-byte length and a two-byte offset, here
// 0x10 and 0x0100. The next header, 0x11, adds the signed one-byte offset 0xF0.
TEST(MftRecordTest, ParsesAttributesNamesAndRuns) {
  RecordMaker m;
  m.Resident(0x10, std::vector<std::uint8_t>(48, 0));
  m.Resident(0x30, FileNameValue(5, u"R\u00E9sum\u00E9 \U0001F600.txt", 1));
  m.NonResident(0x80, {0x21, 0x10, 0x00, 0x01, 0x11, 0x05, 0xF0, 0x00});
  m.NonResident(0x80, {0x11, 0x02, 0x40, 0x00}, 0, u"extra");
  const ParsedRecord p = ParseFileRecord(m.Bytes());
  ASSERT_EQ(p.Status, RecordStatus::kOk);
  ASSERT_EQ(p.Attributes.size(), 4u);
  FileNameView fn;
  ASSERT_TRUE(ParseFileName(p.Attributes[1].Value, fn));
  EXPECT_EQ(fn.ParentRecord, 5u);  // the sequence number is not part of it
  EXPECT_EQ(fn.Name, "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt");
  EXPECT_TRUE(p.Attributes[2].Name.empty());
  EXPECT_TRUE(p.Attributes[3].NameIs(u"extra"));
  const DecodedRuns d = DecodeMappingPairs(p.Attributes[2].MappingPairs, 0, 100000);
  ASSERT_EQ(d.Status, DecodeStatus::kOk);
  // 16 clusters at 256, then 5 clusters at 256 - 16 = 240.
  EXPECT_EQ(d.Runs, (std::vector<DecodedRun>{{0, 256, 16}, {16, 240, 5}}));
}

// Each case damages one field of a record that has a 32-byte resident attribute at 56 and a
// 72-byte non-resident one at 88. Examples: bytes in use set to 2048 in a 1024-byte record, or a
// value length of 255 in a 32-byte attribute. The parser must report the status rather than read
// outside the record.
TEST(MftRecordTest, MalformedRecordsAreErrors) {
  struct Case {
    const char* What;
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
    RecordStatus Want;
  };
  // Offsets relative to the record: the second attribute starts at 56 + 32 = 88.
  const std::vector<Case> cases = {
      {"signature", 0, {'B', 'A', 'A', 'D'}, RecordStatus::kBadSignature},
      {"first attribute past bytes in use", 20, {0xF0, 0x03}, RecordStatus::kBadHeader},
      {"bytes in use past the record", 24, {0x00, 0x08, 0, 0}, RecordStatus::kBadHeader},
      {"attribute length zero", 60, {0, 0, 0, 0}, RecordStatus::kBadAttribute},
      {"attribute length past the end", 60, {0x00, 0x04, 0, 0}, RecordStatus::kBadAttribute},
      {"value past the attribute", 56 + 16, {0xFF, 0, 0, 0}, RecordStatus::kBadAttribute},
      {"name past the attribute", 56 + 9, {0x40}, RecordStatus::kBadAttribute},
      {"mapping pairs offset past the attribute", 88 + 32, {0xFF, 0x00}, RecordStatus::kBadAttribute},
      {"mapping pairs offset inside the header", 88 + 32, {0x10, 0x00}, RecordStatus::kBadAttribute},
  };
  for (const Case& c : cases) {
    RecordMaker m;
    m.Resident(0x10, std::vector<std::uint8_t>(8, 0));
    m.NonResident(0x80, {0x11, 0x01, 0x05});
    std::vector<std::uint8_t>& b = m.Bytes();
    std::memcpy(&b[c.Offset], c.Bytes.data(), c.Bytes.size());
    EXPECT_EQ(ParseFileRecord(b).Status, c.Want) << c.What;
  }
  // A 20-byte buffer is kTooShort. A name length of 200 characters in a value holding three makes
  // ParseFileName fail.
  EXPECT_EQ(ParseFileRecord(std::vector<std::uint8_t>(20, 0)).Status, RecordStatus::kTooShort);
  FileNameView fn;
  std::vector<std::uint8_t> shortName = FileNameValue(5, u"abc", 1);
  shortName[64] = 200;  // more characters than the value holds
  EXPECT_FALSE(ParseFileName(shortName, fn));
}

// Runs are {first VCN, LCN, count} on a volume of 1000 clusters. A header with no offset bytes,
// such as 0x01, makes a sparse run with LCN -1 and keeps the base for the next offset, so +4 after
// 16 gives 20. Offsets are signed: 100 followed by 0xF6 (-10) gives 90. A five-byte field or a
// zero length is invalid. Runs decoded before a run beyond the volume or before cluster 0 are
// kept. A pair cut short ends the list without error.
TEST(RunDecoderTest, Cases) {
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Pairs;
    DecodeStatus Status;
    std::vector<DecodedRun> Runs;
  };
  const std::vector<Case> cases = {
      {"sparse run in the middle", {0x11, 0x04, 0x10, 0x01, 0x03, 0x11, 0x02, 0x04, 0x00}, DecodeStatus::kOk,
       {{0, 16, 4}, {4, -1, 3}, {7, 20, 2}}},
      {"negative offset", {0x11, 0x02, 0x64, 0x11, 0x01, 0xF6}, DecodeStatus::kOk, {{0, 100, 2}, {2, 90, 1}}},
      {"length field of five bytes", {0x15, 1, 0, 0, 0, 0, 0x10}, DecodeStatus::kInvalid, {}},
      {"offset field of five bytes", {0x11, 0x02, 0x10, 0x51, 0x01, 1, 2, 3, 4, 5}, DecodeStatus::kInvalid, {}},
      {"zero length", {0x11, 0x00, 0x10}, DecodeStatus::kInvalid, {}},
      {"run past the volume", {0x11, 0x02, 0x10, 0x12, 0x00, 0x10, 0x7F}, DecodeStatus::kBeyondVolume, {{0, 16, 2}}},
      {"start before cluster 0", {0x11, 0x02, 0x01, 0x11, 0x01, 0xF0}, DecodeStatus::kBeyondVolume, {{0, 1, 2}}},
      {"truncated pair ends the list", {0x11, 0x02, 0x10, 0x22, 0x01}, DecodeStatus::kOk, {{0, 16, 2}}},
  };
  for (const Case& c : cases) {
    const DecodedRuns d = DecodeMappingPairs(c.Pairs, 0, 1000);
    EXPECT_EQ(d.Status, c.Status) << c.What;
    EXPECT_EQ(d.Runs, c.Runs) << c.What;
  }
  // A later extent continues at its own lowest VCN.
  const DecodedRuns d = DecodeMappingPairs(std::vector<std::uint8_t>{0x11, 0x03, 0x20}, 40, 1000);
  EXPECT_EQ(d.Runs, (std::vector<DecodedRun>{{40, 32, 3}}));
  // NextVcn is the VCN after the last run: 40 + 3 = 43.
  EXPECT_EQ(d.NextVcn, 43);
}

// Two 32-byte entries, each with the type at 0, the entry length at 4, the lowest VCN at 8 and the
// segment reference at 16; the sequence in the reference's top 16 bits is dropped. An entry length
// past the end of the list makes the parse fail, but entries read before it are kept.
TEST(MftRecordTest, AttributeListEntries) {
  std::vector<std::uint8_t> list(64, 0);
  StoreLe<std::uint32_t>(&list[0], 0x80);
  StoreLe<std::uint16_t>(&list[4], 32);
  StoreLe<std::int64_t>(&list[8], 0);
  StoreLe<std::uint64_t>(&list[16], 40 | (std::uint64_t{2} << 48));
  StoreLe<std::uint32_t>(&list[32], 0x80);
  StoreLe<std::uint16_t>(&list[36], 32);
  StoreLe<std::int64_t>(&list[40], 120);
  StoreLe<std::uint64_t>(&list[48], 41);
  std::vector<AttributeListEntry> entries;
  ASSERT_TRUE(ParseAttributeList(list, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].SegmentRecord, 40u);
  EXPECT_EQ(entries[1].LowestVcn, 120);
  StoreLe<std::uint16_t>(&list[36], 200);  // an entry longer than the list
  entries.clear();
  EXPECT_FALSE(ParseAttributeList(list, entries));
  EXPECT_EQ(entries.size(), 1u);
}

// Count 3 is the sequence number plus one saved tail for each 512-byte stride. Each stride's last
// two bytes, at 510 and 1022, must match the sequence number 7, and are replaced by the saved
// tails.
TEST(UpdateSequenceTest, RestoresStridesAndDetectsTornOnes) {
  std::vector<std::uint8_t> r(1024, 0xAB);
  std::memcpy(r.data(), "FILE", 4);
  StoreLe<std::uint16_t>(&r[4], 48);
  StoreLe<std::uint16_t>(&r[6], 3);
  StoreLe<std::uint16_t>(&r[48], 0x0007);   // sequence number
  StoreLe<std::uint16_t>(&r[50], 0x1111);   // saved tail of stride 1
  StoreLe<std::uint16_t>(&r[52], 0x2222);   // saved tail of stride 2
  StoreLe<std::uint16_t>(&r[510], 0x0007);
  StoreLe<std::uint16_t>(&r[1022], 0x0007);
  std::vector<std::uint8_t> ok = r;
  ASSERT_EQ(platform::ntctl::ApplyUpdateSequence(ok), platform::ntctl::FixupResult::kValid);
  EXPECT_EQ(ondisk::LoadLe<std::uint16_t>(&ok[510]), 0x1111);
  EXPECT_EQ(ondisk::LoadLe<std::uint16_t>(&ok[1022]), 0x2222);
  // A mismatch in stride 2 gives kTorn, and the buffer is left exactly as given, stride 1
  // included.
  std::vector<std::uint8_t> torn = r;
  StoreLe<std::uint16_t>(&torn[1022], 0x0006);
  EXPECT_EQ(platform::ntctl::ApplyUpdateSequence(torn), platform::ntctl::FixupResult::kTorn);
  EXPECT_EQ(torn, [&] { auto t = r; StoreLe<std::uint16_t>(&t[1022], 0x0006); return t; }());
  // A count of 9 claims eight strides, more than 1024 bytes can hold.
  std::vector<std::uint8_t> badCount = r;
  StoreLe<std::uint16_t>(&badCount[6], 9);
  EXPECT_EQ(platform::ntctl::ApplyUpdateSequence(badCount), platform::ntctl::FixupResult::kBadHeader);
}

}  // namespace
}  // namespace zarnix::ntfs
