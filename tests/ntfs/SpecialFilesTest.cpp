// Service start-ups, the paging-file list, the hibernation file and the
// wait for held-back runs, on an in-memory registry, a host-folder drive
// and a fake clock.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <sstream>

#include "engine/FreeSegments.h"
#include "engine/Placement.h"
#include "ntfs/Hibernation.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "ntfs/PagingFiles.h"
#include "ntfs/ServiceStartups.h"
#include "ntfs/SpecialFiles.h"
#include "tests/support/FakeClock.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::ntfs {
namespace {

using platform::MemoryRegistry;
using platform::RegRoot;
using platform::RegValue;

// Root used by every registry call in this file.
constexpr RegRoot kHklm = RegRoot::LocalMachine;

// A registry whose writes to one key fail, as a read-only hive would.
class FailingRegistry final : public platform::Registry {
 public:
  // Passes each call through to the wrapped MemoryRegistry unchanged, except SetValue, which fails
  // without writing when the key path equals failKey exactly; with failKey empty no write fails,
  // so a test can clear it to let the same restore run through.
  explicit FailingRegistry(MemoryRegistry& inner) : inner_(inner) {}
  std::string failKey;
  bool KeyExists(RegRoot r, const std::string& p) override { return inner_.KeyExists(r, p); }
  platform::RegStatus CreateKey(RegRoot r, const std::string& p) override { return inner_.CreateKey(r, p); }
  platform::RegStatus DeleteKey(RegRoot r, const std::string& p) override { return inner_.DeleteKey(r, p); }
  std::optional<RegValue> GetValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.GetValue(r, p, n);
  }
  platform::RegStatus SetValue(RegRoot r, const std::string& p, const std::string& n, const RegValue& v) override {
    // The emptiness test keeps a cleared failKey from matching a call made with an empty key path.
    if (!failKey.empty() && p == failKey) return platform::kRegWriteFault;
    return inner_.SetValue(r, p, n, v);
  }
  platform::RegStatus DeleteValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.DeleteValue(r, p, n);
  }
  std::vector<std::string> ValueNames(RegRoot r, const std::string& p) override { return inner_.ValueNames(r, p); }
  std::vector<std::string> SubKeyNames(RegRoot r, const std::string& p) override { return inner_.SubKeyNames(r, p); }

 private:
  // Held by reference: the wrapped registry must outlive this object, and the tests read back
  // through `reg` the writes that got through.
  MemoryRegistry& inner_;
};

// Svc names a service's live key; Saved names its record under the save key, where
// SetServiceStartups keeps the Start value it replaced.
std::string Svc(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }
std::string Saved(const std::string& name) { return std::string(kServicesSaveKey) + "\\" + name; }

void AddService(MemoryRegistry& reg, const std::string& name, std::uint32_t type, std::uint32_t start) {
  reg.CreateKey(kHklm, Svc(name));
  reg.SetValue(kHklm, Svc(name), "Type", RegValue::Dword(type));
  reg.SetValue(kHklm, Svc(name), "Start", RegValue::Dword(start));
}

// A missing Start reads as 0xFFFFFFFF, a value no case expects, so a deleted value fails the
// comparison instead of passing as 0.
std::uint32_t StartOf(MemoryRegistry& reg, const std::string& name) {
  const auto v = reg.GetValue(kHklm, Svc(name), "Start");
  return v ? v->dword : 0xFFFFFFFFu;
}

// Each test gets a fresh registry with a minimal safe-boot list that names only RpcSs, plus six
// services, one for each way a service can be treated.
class ServiceStartupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this entry suspend refuses to run at all (see the test that deletes it).
    reg.CreateKey(kHklm, std::string(kSafeBootMinimalKey) + "\\RpcSs");
    AddService(reg, "Spooler", 0x10, 2);     // own process, not minimal: suspended
    AddService(reg, "Themes", 0x20, 3);      // shared process: suspended
    AddService(reg, "RpcSs", 0x20, 2);       // kept by a minimal safe boot
    AddService(reg, "Atapi", 0x01, 0);       // a driver: never touched
    AddService(reg, "Alerter", 0x10, 4);     // already disabled: not recorded
    AddService(reg, "Interactive", 0x110, 2);  // low byte 10h: suspended
  }
  MemoryRegistry reg;
};

TEST_F(ServiceStartupsTest, SuspendDisablesOnlyOrdinaryServicesAndRecordsThem) {
  ASSERT_TRUE(SetServiceStartups(reg, false));
  struct Case {
    const char* name;
    std::uint32_t start;
    bool recorded;
  };
  // For each service: its Start after the suspend, and whether a save record was made; Alerter,
  // already at 4, gets none, which is why the restore below leaves it at 4.
  for (const Case& c : {Case{"Spooler", 4, true}, Case{"Themes", 4, true}, Case{"RpcSs", 2, false},
                        Case{"Atapi", 0, false}, Case{"Alerter", 4, false}, Case{"Interactive", 4, true}}) {
    EXPECT_EQ(StartOf(reg, c.name), c.start) << c.name;
    EXPECT_EQ(reg.KeyExists(kHklm, Saved(c.name)), c.recorded) << c.name;
  }
  // The record holds the value from before the suspend (3), not the 4 that was written over it.
  EXPECT_EQ(reg.GetValue(kHklm, Saved("Themes"), "Start")->dword, 3u);

  // A second suspend leaves the first recorded values intact.
  ASSERT_TRUE(SetServiceStartups(reg, false));
  // Spooler is already at 4 now; had the second suspend recorded it again, its record would read 4
  // instead of 2.
  EXPECT_EQ(reg.GetValue(kHklm, Saved("Spooler"), "Start")->dword, 2u);

  // Restore writes back every recorded value and then removes the whole save key.
  ASSERT_TRUE(SetServiceStartups(reg, true));
  EXPECT_EQ(StartOf(reg, "Spooler"), 2u);
  EXPECT_EQ(StartOf(reg, "Themes"), 3u);
  EXPECT_EQ(StartOf(reg, "Interactive"), 2u);
  EXPECT_EQ(StartOf(reg, "Alerter"), 4u);
  EXPECT_FALSE(reg.KeyExists(kHklm, kServicesSaveKey));
}

// With the only minimal entry gone, suspend returns false, writes nothing and makes no save key; a
// restore with nothing saved still reports success.
TEST_F(ServiceStartupsTest, NoMinimalListChangesNothingAndRestoreWithoutSaveKeySucceeds) {
  reg.DeleteKey(kHklm, std::string(kSafeBootMinimalKey) + "\\RpcSs");
  EXPECT_FALSE(SetServiceStartups(reg, false));
  EXPECT_EQ(StartOf(reg, "Spooler"), 2u);
  EXPECT_FALSE(reg.KeyExists(kHklm, kServicesSaveKey));
  EXPECT_TRUE(SetServiceStartups(reg, true));
  EXPECT_EQ(StartOf(reg, "Spooler"), 2u);
}

// Restore reports success even when one write fails: the other services come back and only the
// failed one stays recorded, so a later restore can finish the job.
TEST_F(ServiceStartupsTest, FailedRestoreKeepsTheSavedValueForTheNextTry) {
  ASSERT_TRUE(SetServiceStartups(reg, false));
  FailingRegistry failing(reg);
  failing.failKey = Svc("Spooler");
  EXPECT_TRUE(SetServiceStartups(failing, true));
  EXPECT_EQ(StartOf(reg, "Themes"), 3u);
  EXPECT_EQ(StartOf(reg, "Spooler"), 4u);
  // The one that could not be restored is still recorded, so nothing is lost.
  ASSERT_TRUE(reg.KeyExists(kHklm, Saved("Spooler")));
  EXPECT_EQ(reg.GetValue(kHklm, Saved("Spooler"), "Start")->dword, 2u);
  EXPECT_FALSE(reg.KeyExists(kHklm, Saved("Themes")));
  failing.failKey.clear();
  EXPECT_TRUE(SetServiceStartups(failing, true));
  EXPECT_EQ(StartOf(reg, "Spooler"), 2u);
  EXPECT_FALSE(reg.KeyExists(kHklm, kServicesSaveKey));
}

// A suspend write that fails makes the call return false; what was done before the failure is kept
// as it is rather than undone.
TEST_F(ServiceStartupsTest, FailedSuspendWriteStopsAndKeepsWhatWasRecorded) {
  FailingRegistry failing(reg);
  failing.failKey = Svc("Themes");
  EXPECT_FALSE(SetServiceStartups(failing, false));
  // Spooler (enumerated before Themes) was changed and recorded.
  EXPECT_EQ(StartOf(reg, "Spooler"), 4u);
  EXPECT_EQ(reg.GetValue(kHklm, Saved("Spooler"), "Start")->dword, 2u);
  // Themes keeps 3 because the write to its key was the one that failed.
  EXPECT_EQ(StartOf(reg, "Themes"), 3u);
}

// Records of kind 8 are left out, and a non-empty second path is written in place of the first;
// each entry becomes "path min max".
TEST(PagingFilesTest, ListSkipsKindEightAndPrefersTheSecondPath) {
  MemoryRegistry reg;
  ErrorState errors;
  const std::vector<PagingFileRecord> table = {
      {0, 64, 128, "C:\\pagefile.sys", ""},
      {8, 10, 20, "D:\\skip.sys", ""},
      {1, 200, 400, "E:\\x", "E:\\pagefile.sys"},
  };
  // No key: a registry fault, nothing written.
  EXPECT_FALSE(WritePagingFiles(reg, table, errors));
  // The fault is reported through the error state, with an ErrorSource that contains NSP.
  EXPECT_TRUE(errors.RegistryFault);
  EXPECT_NE(errors.ErrorSource.find("NSP"), std::string::npos);

  reg.CreateKey(kHklm, kMemoryManagementKey);
  ErrorState ok;
  ASSERT_TRUE(WritePagingFiles(reg, table, ok));
  const auto v = reg.GetValue(kHklm, kMemoryManagementKey, "PagingFiles");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, platform::RegType::MultiString);
  // Two entries for three records: D:\skip.sys, of kind 8, is dropped.
  EXPECT_EQ(v->strings, (std::vector<std::string>{"C:\\pagefile.sys 64 128", "E:\\pagefile.sys 200 400"}));
}

// --- Hibernation ---------------------------------------------------------

class FakePower final : public PowerService {
 public:
  // `allowed` answers IsPwrHibernateAllowed, `status` is what every ReserveHiberFile returns, and
  // `requests` logs each reserve argument in order so a test can see which power calls were made.
  bool allowed = true;
  std::uint32_t status = 0;
  std::vector<bool> requests;
  bool IsPwrHibernateAllowed() override { return allowed; }
  std::uint32_t ReserveHiberFile(bool reserve) override {
    requests.push_back(reserve);
    return status;
  }
};

// The drive is a temporary host folder, so "\hiberfil.sys" on it is dir_/hiberfil.sys and its size
// can be read directly; the fake clock records sleeps instead of waiting.
class HibernationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("hiber");
    platform::files::FileStatus st = 0;
    files_ = platform::files::OpenHostDrive(dir_, st);
    ASSERT_TRUE(files_);
    s.Clock = &clock;
    s.IsWinNT = true;
    s.DriveRoot = "E:\\";
    h.Power = &power;
    host_ = std::make_unique<DriveFilesHost>(*files_);
    h.Files = host_.get();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // 4096 bytes, so a file left alone is told apart from one cut to 0 bytes.
  void PutHiberfile() {
    std::vector<std::uint8_t> data(4096, 0x5A);
    ASSERT_EQ(platform::files::WriteWholeFile(*files_, "\\hiberfil.sys", data), 0);
  }
  std::filesystem::path dir_;
  std::unique_ptr<platform::files::DriveFiles> files_;
  std::unique_ptr<DriveFilesHost> host_;
  platform::FakeClock clock;
  engine::EngineState s;
  FakePower power;
  HiberServices h;
};

TEST_F(HibernationTest, LeftAloneWithoutSupportWithoutFileOrWhenThePowerCallFails) {
  struct Case {
    bool allowed;
    bool file;
    std::uint32_t status;
  };
  // Cases: hibernation not allowed, no hiberfil.sys, and a failing power call (nonzero status);
  // each one leaves HiberState false and any file at its full 4096 bytes.
  for (const Case& c : {Case{false, true, 0}, Case{true, false, 0}, Case{true, true, 0xC0000001u}}) {
    // Each case starts from no file; remove on a missing file returns false rather than failing.
    std::filesystem::remove(dir_ / "hiberfil.sys");
    if (c.file) PutHiberfile();
    power.allowed = c.allowed;
    power.status = c.status;
    RemoveHiberfile(s, h);
    EXPECT_FALSE(s.HiberState);
    if (c.file) {
      EXPECT_EQ(std::filesystem::file_size(dir_ / "hiberfil.sys"), 4096u);
    }
  }
}

TEST_F(HibernationTest, RemovedThenRebuiltAndThePassErrorStateSurvives) {
  PutHiberfile();
  s.IsWin2000 = true;  // not XP: the power manager is given 7 seconds
  RemoveHiberfile(s, h);
  EXPECT_TRUE(s.HiberState);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "hiberfil.sys"), 0u);
  // The fake clock only adds up the requested sleeps, so the 7 seconds cost no real time.
  EXPECT_GE(clock.SleptMs(), 7000u);
  ASSERT_EQ(power.requests, std::vector<bool>{false});

  // A cancelled pass with an error: the rebuild runs all the same and puts
  // the state back as it was.
  s.Errors.CancelRequested = true;
  s.Errors.ErrorOccurred = true;
  s.Errors.ErrorText = "first error";
  s.Errors.ErrorSource = "DP";
  // One file entry, at index 1, stands for the hibernation file, and the stub hands back two runs:
  // 10 + 6 = 16 clusters, at 8 sectors each 128 sectors, starting at cluster 100, and fragmented
  // because there are two runs.
  s.FileTableCount = 1;
  s.FileTable.resize(2);
  s.HiberfileIndex = 1;
  s.SectorsPerCluster = 8;
  h.FindHiberfileRuns = [](engine::RunList& runs) {
    runs.Add(100, 10);
    runs.Add(300, 6);
    return true;
  };
  RebuildHiberfile(s, h, true);
  EXPECT_FALSE(s.HiberState);
  EXPECT_EQ(power.requests, (std::vector<bool>{false, true}));
  // The rebuild must neither clear the stop request nor overwrite the first error's text and
  // source.
  EXPECT_TRUE(s.Errors.CancelRequested);
  EXPECT_TRUE(s.Errors.ErrorOccurred);
  EXPECT_EQ(s.Errors.ErrorText, "first error");
  EXPECT_EQ(s.Errors.ErrorSource, "DP");
  EXPECT_EQ(s.FileTable[1].FirstCluster, 100);
  EXPECT_EQ(s.FileTable[1].SizeSectors, 16 * 8);
  EXPECT_NE(s.FileTable[1].Flags & engine::Fragmented, 0u);

  // Nothing switched off: a rebuild asks the power manager for nothing.
  RebuildHiberfile(s, h, true);
  EXPECT_EQ(power.requests.size(), 2u);
}

// Allowed only when HibernateEnabled exists under the power key and its low byte is nonzero: 0x100
// reads as not allowed; without the key, ReserveHiberFile fails with a nonzero status.
TEST(MachinePowerServiceTest, HibernationAllowedOnlyWhenTheMachineSaysSo) {
  MemoryRegistry reg;
  MachinePowerService power(reg);
  EXPECT_FALSE(power.IsPwrHibernateAllowed());
  EXPECT_NE(power.ReserveHiberFile(false), 0u);
  reg.CreateKey(kHklm, kPowerKey);
  reg.SetValue(kHklm, kPowerKey, "HibernateEnabled", RegValue::Dword(0x100));  // low byte 0
  EXPECT_FALSE(power.IsPwrHibernateAllowed());
  reg.SetValue(kHklm, kPowerKey, "HibernateEnabled", RegValue::Dword(1));
  EXPECT_TRUE(power.IsPwrHibernateAllowed());
  EXPECT_EQ(power.ReserveHiberFile(false), 0u);
  // A successful unreserve is recorded as HiberFileReserved = 0.
  EXPECT_EQ(reg.GetValue(kHklm, kPowerKey, "HiberFileReserved")->dword, 0u);
}

// --- Held-back runs on NT 4.0 and 2000 -------------------------------------

class NoMover final : public engine::MoveBackend {
 public:
  // ReadRuns, MoveData and ClusterIsFree all return false, and RebuildFreeSegments does nothing;
  // WaitForHeldFree is given a context with no working mover behind it.
  bool ReadRuns(std::int32_t, engine::RunList&) override { return false; }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
  bool ClusterIsFree(std::int32_t) override { return false; }
  void RebuildFreeSegments() override {}
};

TEST(HeldFreeTest, WaitReleasesHeldRunsOnlyAfterSevenSeconds) {
  platform::FakeClock clock(100000);
  engine::EngineState s;
  s.Clock = &clock;
  s.IsWin2000 = true;
  s.IsNt4Or2000 = true;
  engine::ClearFreeSegments(s);
  // A free segment well away from the held runs, so the free list is not empty.
  engine::AppendFreeSegment(s, 1000, 50);
  engine::RunList freed;
  freed.Add(200, 16);
  freed.Add(400, 32);
  // Both runs are stamped with the current tick, so the wait has to cover their full age: 200..215
  // and 400..431 stay out of placement until then.
  engine::HoldFreed(s, freed, clock.TickMs());
  ASSERT_EQ(s.HeldFreeCount, 2);
  // Not yet free for placement.
  EXPECT_EQ(engine::FindFreeSlotContaining(s, 200), 0);
  NoMover mover;
  engine::DefragContext ctx(s, mover);
  NtfsState n;
  WaitForHeldFree(ctx, n);
  EXPECT_EQ(s.HeldFreeCount, 0);
  EXPECT_NE(engine::FindFreeSlotContaining(s, 200), 0);
  // 431 = 400 + 32 - 1, the last cluster of the second run: the whole run was released, not just
  // its start.
  EXPECT_NE(engine::FindFreeSlotContaining(s, 431), 0);
  // The wait sleeps at least the held age but overshoots it by no more than one second.
  EXPECT_GE(clock.SleptMs(), engine::kHeldFreeAgeMs);
  EXPECT_LE(clock.SleptMs(), engine::kHeldFreeAgeMs + 1000);

  // A stop ends the wait at once, leaving the runs held.
  engine::HoldFreed(s, freed, clock.TickMs());
  // The same runs are held again with a fresh tick and the stop is set beforehand, so the wait
  // returns without sleeping and releases nothing.
  s.Errors.CancelRequested = true;
  const std::uint64_t slept = clock.SleptMs();
  WaitForHeldFree(ctx, n);
  EXPECT_EQ(clock.SleptMs(), slept);
  EXPECT_EQ(s.HeldFreeCount, 2);
}

}  // namespace
}  // namespace zarnix::ntfs

namespace zarnix::ntfs {
namespace {

// The rebuilt hibernation file found in the root folder of a real volume,
// its runs as istat reports them.
TEST(HiberfileLookupTest, FindsTheFileInTheRootFolderWithItsRuns) {
  // Builds a small NTFS image with a 40 KiB hiberfil.sys in its root, analyzes it, then erases the
  // file's record number so FindHiberfileOnNtfs has to find it in the root folder again; its runs
  // must match the cluster list that istat prints for that record.
  const std::filesystem::path dir = zarnix::testing::MakeTempDir("hiberntfs");
  const std::filesystem::path image = dir / "v.img";
  {
    std::setlocale(LC_ALL, "C.UTF-8");
    zarnix::testing::NtfsImageBuilder b(image);
    ASSERT_TRUE(b.Format(4) && b.Mount());
    ASSERT_TRUE(b.Create("/", "hiberfil.sys", false));
    ASSERT_TRUE(b.Append("/hiberfil.sys", zarnix::testing::PatternBytes(40 * 1024, 77)));
    b.Unmount();
  }
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, false, {}, err);
  ASSERT_TRUE(device);
  auto opened = platform::ntctl::OpenNtVolume(*device, false);
  ASSERT_TRUE(opened.Volume);
  engine::EngineState s;
  s.IsWinNT = s.IsWinXP = s.IsNtfs = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 100;
  engine::ResetPassState(s);
  s.FullAnalysis = true;
  NtfsState n;
  n.Volume = opened.Volume.get();
  ASSERT_TRUE(ReadNtfsVolumeData(s, n));
  ASSERT_TRUE(AnalyzeNtfs(s, n));
  ASSERT_GT(s.HiberfileIndex, 0);
  const std::int64_t record = s.FileRecordNumbers[static_cast<std::size_t>(s.HiberfileIndex)];
  s.FileRecordNumbers[static_cast<std::size_t>(s.HiberfileIndex)] = 0;
  engine::RunList runs;
  ASSERT_TRUE(FindHiberfileOnNtfs(s, n, runs));
  EXPECT_EQ(s.FileRecordNumbers[static_cast<std::size_t>(s.HiberfileIndex)], record);
  std::vector<std::int64_t> ours;
  // Expands each run into single clusters, e.g. start 50 with length 3 gives 50, 51, 52, the form
  // in which istat lists them.
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    for (std::int32_t k = 0; k < runs.Lengths[i]; ++k) ours.push_back(static_cast<std::int64_t>(runs.Starts[i]) + k);
  }
  std::istringstream in(zarnix::testing::RunTool("istat " + zarnix::testing::Quote(image.string()) + " " +
                                                    std::to_string(record) + " 2>/dev/null"));
  std::vector<std::int64_t> tool;
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    // Each attribute starts with a "Type: " line; only the non-resident $DATA attribute turns
    // collection on, and any later attribute header turns it off again.
    if (line.rfind("Type: ", 0) == 0) {
      data = line.rfind("Type: $DATA", 0) == 0 && line.find("Non-Resident") != std::string::npos;
      continue;
    }
    // Reads numbers from the line until the first token that is not one, so text lines add
    // nothing.
    std::istringstream ls(line);
    std::int64_t c = 0;
    while (data && ls >> c) tool.push_back(c);
  }
  EXPECT_EQ(ours, tool);
  // One cluster per BytesPerCluster of the 40 KiB, e.g. 10 clusters of 4096 bytes, each listed
  // once.
  EXPECT_EQ(ours.size(), static_cast<std::size_t>(40 * 1024 / s.BytesPerCluster));
  opened.Volume.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::ntfs
