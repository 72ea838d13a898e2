// The drive session's choice of engine path per edition and file system,
// and what it refuses before a pass can write anything.
#include <gtest/gtest.h>

#include "tests/support/ResultAssert.h"
#include "platform/Clock.h"
#include "platform/FileBlockDevice.h"
#include "system/DriveSession.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

std::unique_ptr<platform::BlockDevice> Open(const fs::path& image, bool writable) {
  int err = 0;
  return platform::FileBlockDevice::Open(image, writable, platform::FileRange{}, err);
}

struct PathCase {
  const char* name;
  bool ntfs;
  platform::Edition edition;
  bool defrag;
  bool dryRun;
  system::DrivePath path;
  bool moves;  // the pass gets move phases (a dry run's are the planner's)
};

class DriveSessionPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DriveSessionPath, ChoosesTheEnginePathForTheEditionAndFileSystem) {
  const PathCase& c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  if (c.ntfs) {
    int st = -1;
    RunCommand("truncate -s 8M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()),
               &st);
    ASSERT_EQ(st, 0);
  } else {
    FatImage::Create(image, {.fatBits = 16, .clusters = 5000});
  }
  engine::EngineState s;
  system::ApplyEdition(s, c.edition);
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  system::DriveRequest request;
  request.FullAnalysis = true;
  request.DefragRequested = c.defrag;
  request.DryRun = c.dryRun;
  ASSERT_TRUE(Succeeded(session.Begin(Open(image, request.NeedsWritable()), 'E', request, s)));
  EXPECT_EQ(session.Path(), c.path);
  EXPECT_EQ(s.DriveName, "E:");
  // A dry run plans the moves on FAT; on NTFS it only analyses.
  EXPECT_EQ(s.DefragRequested, c.defrag && (!c.dryRun || !c.ntfs));
  EXPECT_EQ(session.PlannedMoves() != nullptr, c.dryRun && !c.ntfs);
  const engine::PassServices services = session.Services();
  EXPECT_NE(services.Backend, nullptr);
  EXPECT_EQ(services.Moves != nullptr, c.moves);
  session.End();
  EXPECT_EQ(session.Path(), system::DrivePath::None);
}

using platform::Edition;
using system::DrivePath;
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveSessionPath,
    ::testing::Values(PathCase{"Fat98SEAnalyze", false, Edition::Win98SE, false, false, DrivePath::Fat9x, false},
                      PathCase{"Fat98SEDefrag", false, Edition::Win98SE, true, false, DrivePath::Fat9x, true},
                      PathCase{"Fat98SEDryRun", false, Edition::Win98SE, true, true, DrivePath::Fat9x, true},
                      PathCase{"FatXPAnalyze", false, Edition::WinXP, false, false, DrivePath::FatNt, false},
                      PathCase{"FatXPDefrag", false, Edition::WinXP, true, false, DrivePath::FatNt, true},
                      PathCase{"FatNt4Defrag", false, Edition::Nt4, true, false, DrivePath::FatNt, true},
                      PathCase{"NtfsXPAnalyze", true, Edition::WinXP, false, false, DrivePath::Ntfs, false},
                      PathCase{"NtfsXPDefrag", true, Edition::WinXP, true, false, DrivePath::Ntfs, true},
                      PathCase{"Ntfs2000DryRun", true, Edition::Win2000, true, true, DrivePath::Ntfs, false}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST(DriveSession, RefusesWhatCannotBeWorked) {
  TempDir dir;
  const fs::path fat = dir.path() / "f.img", ntfs = dir.path() / "n.img";
  FatImage::Create(fat, {.fatBits = 12, .clusters = 1000});
  int st = -1;
  RunCommand("truncate -s 8M " + ShellQuote(ntfs.string()) + " && mkntfs -F -f -q " + ShellQuote(ntfs.string()), &st);
  ASSERT_EQ(st, 0);
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  system::DriveRequest defrag;
  defrag.FullAnalysis = true;
  defrag.DefragRequested = true;

  engine::EngineState s98;
  system::ApplyEdition(s98, platform::Edition::Win98SE);
  EXPECT_EQ(RefusalOf(session.Begin(Open(ntfs, false), 'D', system::DriveRequest{true, false, false}, s98)),
            "D: is an NTFS volume, which Windows 95, 98 and Me cannot read.");

  engine::EngineState xp;
  system::ApplyEdition(xp, platform::Edition::WinXP);
  EXPECT_EQ(RefusalOf(session.Begin(Open(fat, false), 'D', defrag, xp)), "D: the volume is open for reading only.");
  EXPECT_EQ(RefusalOf(session.Begin(nullptr, 'D', defrag, xp)), "D: the drive is not open.");
  EXPECT_EQ(session.Path(), system::DrivePath::None);
}

}  // namespace

namespace {

struct ListingUi : engine::EngineUi {
  std::vector<std::pair<char, std::string>> listed;
  void ListFile(char tag, const std::string& path, std::int32_t) override { listed.emplace_back(tag, path); }
};

}  // namespace

// On Windows 9x the files the machine's programs hold open reach the
// device's open-file list: the analysis lists them as fixed.
TEST(DriveSession, OpenFilesOfTheRequestReachTheDevicesList) {
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 6, 512);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held open" : "not held");
    engine::EngineState s;
    ListingUi ui;
    s.Ui = &ui;
    system::ApplyEdition(s, platform::Edition::Win98SE);
    system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
    system::DriveRequest request;
    request.FullAnalysis = true;
    if (held) request.OpenFiles = {{"E:\\FRAG\\BIG0.DAT", 2, 1}};  // read/write and mapped
    ASSERT_TRUE(Succeeded(session.Begin(Open(image, false), 'E', request, s)));
    engine::PassServices services = session.Services();
    engine::VolumePass(s, services);
    session.End();
    EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
    const bool listedFixed =
        std::find(ui.listed.begin(), ui.listed.end(), std::make_pair('1', std::string("E:\\FRAG\\BIG0.DAT"))) !=
        ui.listed.end();
    EXPECT_EQ(listedFixed, held);
  }
}
