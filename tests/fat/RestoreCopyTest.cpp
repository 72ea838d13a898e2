// The stale swap-file copies a Windows Me restore folder keeps are deleted
// by a defragment (and only there), leaving a consistent volume.
#include <gtest/gtest.h>

#include <random>

#include "platform/FileBlockDevice.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"

namespace zarnix::testing {
namespace {

// A failed open is recorded as a test failure with the error number but does not stop the test;
// the caller then gets a null pointer.
std::unique_ptr<platform::FileBlockDevice> OpenRestoreImage(const std::filesystem::path& p) {
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(p, true, platform::FileRange{}, err);
  EXPECT_TRUE(dev) << p << ": " << err;
  return dev;
}

// Bare listing of one folder inside the image through mtools, used to see which names survived the
// pass.
std::string ListFolder(const FatFixture& fx, const std::string& folder) {
  return RunForResult("mdir -b -i " + Quote(fx.image.string()) + " " + Quote(folder)).output;
}

TEST(RestoreCopies, DefragmentOnWindowsMeDeletesTheStaleSwapFileCopiesOnly) {
  // The same fixture is built twice: on the Windows 98 path both copies must stay, on the Windows
  // Me path they must go.
  for (const bool winMe : {false, true}) {
    SCOPED_TRACE(winMe ? "Windows Me" : "Windows 98");
    FatFixture fx;
    fx.dir = ScratchDir(std::string("restore-copies-") + (winMe ? "me" : "98"));
    std::mt19937 rng(5);
    ASSERT_TRUE(fx.Make(16, 2400, 1)) << fx.lastError;
    ASSERT_TRUE(fx.Mkdir("::/_RESTORE")) << fx.lastError;
    ASSERT_TRUE(fx.Mkdir("::/_RESTORE/TEMP")) << fx.lastError;
    ASSERT_TRUE(fx.Put("::/_RESTORE/TEMP/WIN386.SWP", FatFixture::Random(rng, 40000))) << fx.lastError;
    // A mixed-case name is stored with long-name parts, which must go too.
    ASSERT_TRUE(fx.Put("::/_RESTORE/TEMP/PageFile.Sys", FatFixture::Random(rng, 30000))) << fx.lastError;
    // A file in the same folder that is not a stale copy; it must survive on both paths.
    ASSERT_TRUE(fx.Put("::/_RESTORE/TEMP/A0000001.CPY", FatFixture::Random(rng, 9000))) << fx.lastError;
    ASSERT_TRUE(fx.Fragment("::", 6, 1200, 2, rng)) << fx.lastError;

    // The free count comes from an analysis-only pass, so the difference measured after the
    // defragment counts only clusters released by deletions.
    std::int32_t freeBefore = 0;
    {
      auto dev = OpenRestoreImage(fx.image);
      auto before = RunPass(*dev, {.defragment = false, .winMe = winMe});
      ASSERT_FALSE(before->state.Errors.ErrorOccurred) << before->state.Errors.ErrorText;
      freeBefore = before->state.FreeClusters;
    }
    {
      auto dev = OpenRestoreImage(fx.image);
      auto run = RunPass(*dev, {.defragment = true, .strategic = false, .winMe = winMe});
      EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText << " " << run->state.Errors.ErrorSource;
    }
    // The second CheckImage call only supplies the output for the failure message.
    EXPECT_EQ(CheckImage(fx.image).exitCode, 0) << CheckImage(fx.image).output;
    const std::string listing = ListFolder(fx, "::/_RESTORE/TEMP");
    EXPECT_NE(listing.find("A0000001.CPY"), std::string::npos) << listing;
    if (winMe) {
      EXPECT_EQ(listing.find("WIN386"), std::string::npos) << listing;
      EXPECT_EQ(listing.find("PageFile"), std::string::npos) << listing;
      // The two copies are gone on this path, so they are taken out of the fixture's record of
      // files before the contents are compared.
      fx.files.erase("::/_RESTORE/TEMP/WIN386.SWP");
      fx.files.erase("::/_RESTORE/TEMP/PageFile.Sys");
    } else {
      EXPECT_NE(listing.find("WIN386.SWP"), std::string::npos) << listing;
      EXPECT_NE(listing.find("PageFile.Sys"), std::string::npos) << listing;
    }
    EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
    auto dev = OpenRestoreImage(fx.image);
    auto after = RunPass(*dev, {.defragment = false, .winMe = winMe});
    // 512-byte clusters: 40000 + 30000 bytes took 79 + 59 clusters.
    EXPECT_EQ(after->state.FreeClusters - freeBefore, winMe ? 79 + 59 : 0);
  }
}

}  // namespace
}  // namespace zarnix::testing
