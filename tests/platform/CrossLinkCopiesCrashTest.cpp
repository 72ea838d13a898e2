// Giving a cross-linked file its own copies writes in the movers' order, so
// a crash at any point leaves each file reading what it read before: every
// prefix of the writes, replayed onto the volume as it was, is read back
// with mtools. The last prefix is the whole change, on which fsck.fat -n
// finds nothing but the lost clusters the file left behind.
#include <gtest/gtest.h>

#include "platform/FileBlockDevice.h"
#include "platform/files/fat/CrossLinkCopies.h"
#include "tests/cli/CliCheckDamage.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::testing {
namespace {

class CrossLinkCopiesCrash : public ::testing::TestWithParam<CrossLinkJoin> {};

TEST_P(CrossLinkCopiesCrash, EveryPrefixOfTheWritesLeavesBothFilesReadingWhatTheyRead) {
  TempDir dir;
  const CrossLinked v(dir.path() / "v.img", 16, 5000);
  const std::string otherReads = v.Join(GetParam());
  ASSERT_EQ(v.Read("/OTHER.BIN"), otherReads);
  const std::vector<std::uint8_t> pristine = v.Image().Bytes();

  std::vector<RecordingDevice::Write> writes;
  {
    int err = 0;
    auto device = platform::FileBlockDevice::Open(v.Image().path(), true, {}, err);
    ASSERT_TRUE(device) << err;
    RecordingDevice recording(*device);
    auto outcome = platform::files::fat::GiveCrossLinkedFilesCopies(recording);
    ASSERT_TRUE(Succeeded(outcome));
    ASSERT_TRUE(outcome->wrote);
    writes = recording.writes;
  }
  ASSERT_GE(writes.size(), 3u) << "claim, copy and switch";

  const fs::path scratch = dir.path() / "crash.img";
  for (std::size_t n = 0; n <= writes.size(); ++n) {
    {
      std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
    }
    const FatImage crashed(scratch);
    for (std::size_t i = 0; i < n; ++i) crashed.Patch(writes[i].offset, writes[i].data);
    EXPECT_TRUE(crashed.Mtools("mtype", "::/DIR/FILE.TXT") == CrossLinked::kFile) << "after " << n << " writes";
    EXPECT_TRUE(crashed.Mtools("mtype", "::/OTHER.BIN") == otherReads) << "after " << n << " writes";
  }
  int status = -1;
  const std::string said = RunCommand("fsck.fat -n " + ShellQuote(scratch.string()), &status);
  if (status != 0) {
    EXPECT_NE(said.find("Reclaimed"), std::string::npos) << said;
    EXPECT_EQ(said.find("ross-link"), std::string::npos) << said;
    EXPECT_EQ(said.find("Truncating"), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Joins, CrossLinkCopiesCrash, ::testing::Values(CrossLinkJoin::Link, CrossLinkJoin::Entry),
                         [](const ::testing::TestParamInfo<CrossLinkJoin>& i) {
                           return std::string(i.param == CrossLinkJoin::Link ? "Link" : "Entry");
                         });

}  // namespace
}  // namespace zarnix::testing
