// The hibernation file around a defragmenting pass on the NT family, on
// real NTFS and FAT images through the drive session: given up before the
// analysis (its clusters count free for the pass), rebuilt after it on the
// same open volume, the stored flag back to false; left alone where the
// machine does not hibernate or the drive has no such file; rebuilt after a
// stopped pass with the pass's error state unchanged. Checked with ntfscat,
// ntfsfix -n, mtools and fsck.fat -n.
#include <gtest/gtest.h>

#include "tests/support/ResultAssert.h"
#include "engine/VolumePass.h"
#include "infra/RegistryAccess.h"
#include "ntfs/Hibernation.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/DriveSession.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using platform::RegRoot;
using platform::RegValue;

constexpr std::size_t kHiberBytes = 96 * 1024;

std::unique_ptr<platform::BlockDevice> OpenDevice(const fs::path& image, bool writable) {
  int err = 0;
  return platform::FileBlockDevice::Open(image, writable, platform::FileRange{}, err);
}

// Stops the pass as the moves begin, optionally with an error of its own.
struct StopUi final : engine::EngineUi {
  engine::EngineState* s = nullptr;
  platform::Registry* reg = nullptr;
  bool stop = false;
  bool withError = false;
  std::vector<std::string> phases;
  std::optional<RegValue> storedDuringMoves;
  void SetProgressPhase(const std::string& caption, const std::string&, const std::string&) override {
    phases.push_back(caption);
    if (caption != "Defragmenting") return;
    storedDuringMoves = reg->GetValue(RegRoot::LocalMachine, kSettingsKeyPath, "HiberState");
    if (stop) s->Errors.CancelRequested = true;
    if (withError) {
      s->Errors.ErrorOccurred = true;
      s->Errors.ErrorText = "stopped by the test";
    }
  }
};

class HiberfilePass : public ::testing::TestWithParam<bool> {
 protected:
  bool Ntfs() const { return GetParam(); }

  void SetUp() override {
    image_ = dir_.path() / "v.img";
    const fs::path src = dir_.path() / "pad.bin";
    {
      std::ofstream out(src, std::ios::binary);
      out << std::string(40000, 'p');
    }
    if (Ntfs()) {
      Run("truncate -s 8M " + Q(image_) + " && mkntfs -F -f -q " + Q(image_));
      Run("ntfscp -f " + Q(image_) + " " + Q(src) + " PAD.BIN");
    } else {
      FatImage::Create(image_, {.fatBits = 16, .clusters = 5000});
      Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Q(image_) + " " + Q(src) + " ::PAD.BIN");
    }
  }

  static std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
  static void Run(const std::string& cmd) {
    int st = -1;
    RunCommand(cmd, &st);
    ASSERT_EQ(st, 0) << cmd;
  }

  void PutHiberfile(const std::string& content) {
    const fs::path src = dir_.path() / "hiber.bin";
    {
      std::ofstream out(src, std::ios::binary | std::ios::trunc);
      out << content;
    }
    if (Ntfs()) {
      Run("ntfscp -f " + Q(image_) + " " + Q(src) + " hiberfil.sys");
    } else {
      Run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Q(image_) + " " + Q(src) + " ::hiberfil.sys");
    }
  }
  // The file's content as the independent tools read it; nullopt: none.
  std::optional<std::string> Hiberfile() const {
    int st = -1;
    const std::string out =
        Ntfs() ? RunCommand("ntfscat -f " + Q(image_) + " hiberfil.sys", &st)
               : RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + Q(image_) + " ::hiberfil.sys", &st);
    if (st != 0) return std::nullopt;
    return out;
  }
  int Check() const {
    int st = -1;
    RunCommand(Ntfs() ? "ntfsfix -n " + Q(image_) : "fsck.fat -n " + Q(image_), &st);
    return st;
  }

  void AllowHibernation() {
    reg_.CreateKey(RegRoot::LocalMachine, ntfs::kPowerKey);
    reg_.SetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HibernateEnabled", RegValue::Dword(1));
  }
  bool StoredHiberState() {
    const std::optional<RegValue> v = reg_.GetValue(RegRoot::LocalMachine, kSettingsKeyPath, "HiberState");
    return v && v->type == platform::RegType::Dword && v->dword != 0;
  }

  // Free clusters as an analysis sees the volume.
  std::int32_t AnalysedFree() {
    engine::EngineState s;
    s.Clock = &clock_;
    system::ApplyEdition(s, platform::Edition::WinXP);
    system::DriveSession session(clock_, nullptr, &reg_);
    EXPECT_TRUE(Succeeded(session.Begin(OpenDevice(image_, false), 'E', system::DriveRequest{true, false, false}, s)));
    engine::PassServices services = session.Services();
    engine::VolumePass(s, services);
    session.End();
    return s.FreeClusters;
  }

  // A defragment; freeDuringPass gets what the pass counted free.
  void Defrag(engine::EngineState& s, StopUi& ui, std::int32_t& freeDuringPass) {
    s.Clock = &clock_;
    s.Ui = &ui;
    ui.s = &s;
    ui.reg = &reg_;
    system::ApplyEdition(s, platform::Edition::WinXP);
    system::DriveSession session(clock_, nullptr, &reg_);
    ASSERT_TRUE(Succeeded(session.Begin(OpenDevice(image_, true), 'E', system::DriveRequest{true, true, false}, s)));
    engine::PassServices services = session.Services();
    engine::VolumePass(s, services);
    freeDuringPass = s.FreeClusters;
    afterPass_ = s.Errors;
    session.End();
  }

  TempDir dir_;
  fs::path image_;
  platform::FakeClock clock_;
  platform::MemoryRegistry reg_;
  ErrorState afterPass_;
};

TEST_P(HiberfilePass, GivenUpBeforeTheAnalysisAndRebuiltAfterThePass) {
  PutHiberfile(std::string(kHiberBytes, '\x5A'));
  AllowHibernation();
  const std::int32_t freeBefore = AnalysedFree();
  engine::EngineState s;
  StopUi ui;
  std::int32_t freeDuring = 0;
  Defrag(s, ui, freeDuring);

  // The pass worked with the file's clusters free.
  const std::int64_t hiberClusters = static_cast<std::int64_t>(kHiberBytes) / s.BytesPerCluster;
  EXPECT_EQ(freeDuring - freeBefore, hiberClusters);
  ASSERT_TRUE(ui.storedDuringMoves.has_value());
  EXPECT_NE(ui.storedDuringMoves->dword, 0u) << "HiberState is stored while the file is given up";
  // NTFS under XP is released at once; FAT waits for the power manager.
  EXPECT_EQ(std::count(ui.phases.begin(), ui.phases.end(), "Deleting hiberfile"), Ntfs() ? 0 : 1);
  EXPECT_EQ(std::count(ui.phases.begin(), ui.phases.end(), "Rebuilding hiberfile"), 1);

  // Rebuilt to its size, zero-filled, so the volume does not look hibernated.
  const std::optional<std::string> rebuilt = Hiberfile();
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->size(), kHiberBytes);
  EXPECT_TRUE(*rebuilt == std::string(kHiberBytes, '\0')) << "the rebuilt file is zero-filled";
  EXPECT_FALSE(s.HiberState);
  EXPECT_FALSE(StoredHiberState());
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";
  EXPECT_EQ(Check(), 0);
  EXPECT_NE(platform::ntctl::OpenNtVolume(*OpenDevice(image_, true), true).Volume, nullptr);
}

TEST_P(HiberfilePass, LeftAloneWhenTheMachineDoesNotHibernateOrTheDriveHasNoFile) {
  struct Case {
    bool allowed;
    bool file;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.allowed ? "allowed" : "not allowed") + (c.file ? ", file" : ", no file"));
    SetUp();
    if (c.file) PutHiberfile(std::string(kHiberBytes, '\x5A'));
    if (c.allowed) AllowHibernation();
    engine::EngineState s;
    StopUi ui;
    std::int32_t freeDuring = 0;
    Defrag(s, ui, freeDuring);
    EXPECT_FALSE(s.HiberState);
    EXPECT_FALSE(StoredHiberState());
    EXPECT_EQ(std::count(ui.phases.begin(), ui.phases.end(), "Rebuilding hiberfile"), 0);
    const std::optional<std::string> after = Hiberfile();
    if (c.file) {
      ASSERT_TRUE(after.has_value());
      EXPECT_TRUE(*after == std::string(kHiberBytes, '\x5A')) << "the file is untouched";
    } else {
      EXPECT_FALSE(after.has_value());
    }
    EXPECT_EQ(Check(), 0);
  }
}

TEST_P(HiberfilePass, AStoppedPassStillRebuildsAndKeepsItsErrorState) {
  for (const bool withError : {false, true}) {
    SCOPED_TRACE(withError ? "stopped with an error" : "stopped");
    SetUp();
    PutHiberfile(std::string(kHiberBytes, '\x5A'));
    AllowHibernation();
    engine::EngineState s;
    StopUi ui;
    ui.stop = true;
    ui.withError = withError;
    std::int32_t freeDuring = 0;
    Defrag(s, ui, freeDuring);
    EXPECT_TRUE(s.Errors.CancelRequested);
    EXPECT_EQ(s.Errors.CancelRequested, afterPass_.CancelRequested);
    EXPECT_EQ(s.Errors.ErrorOccurred, afterPass_.ErrorOccurred);
    EXPECT_EQ(s.Errors.ErrorOccurred, withError);
    EXPECT_EQ(s.Errors.ErrorText, afterPass_.ErrorText);
    EXPECT_EQ(s.Errors.ErrorSource, afterPass_.ErrorSource);
    const std::optional<std::string> rebuilt = Hiberfile();
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(*rebuilt == std::string(kHiberBytes, '\0')) << "given up and rebuilt";
    EXPECT_FALSE(StoredHiberState());
    EXPECT_EQ(Check(), 0);
  }
}

TEST_P(HiberfilePass, AnInterruptedRunIsRestoredByTheNextPass) {
  // An earlier run gave the file up and stopped before rebuilding it.
  PutHiberfile("");
  AllowHibernation();
  reg_.CreateKey(RegRoot::LocalMachine, kSettingsKeyPath);
  reg_.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, "HiberState", RegValue::Dword(0xFFFFFFFFu));
  reg_.SetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HiberFileBytes",
                RegValue::Dword(static_cast<std::uint32_t>(kHiberBytes)));
  reg_.SetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HiberFileDrive", RegValue::String("E"));
  engine::EngineState s;
  StopUi ui;
  std::int32_t freeDuring = 0;
  Defrag(s, ui, freeDuring);
  const std::optional<std::string> rebuilt = Hiberfile();
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->size(), kHiberBytes);
  EXPECT_FALSE(StoredHiberState());
  EXPECT_EQ(Check(), 0);
}

// A pass that writes nothing (an analysis) still switches the file on
// again: the reservation is recorded for the machine's next start, which
// rebuilds it; the image itself is not touched.
TEST_P(HiberfilePass, AnAnalysisAfterAnInterruptedRunSwitchesHibernationOnAgain) {
  PutHiberfile("");
  AllowHibernation();
  reg_.CreateKey(RegRoot::LocalMachine, kSettingsKeyPath);
  reg_.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, "HiberState", RegValue::Dword(1));
  reg_.SetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HiberFileReserved", RegValue::Dword(0));
  const std::string before = RunCommand("sha256sum < " + Q(image_));
  AnalysedFree();
  EXPECT_FALSE(StoredHiberState());
  const std::optional<RegValue> reserved = reg_.GetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HiberFileReserved");
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->dword, 1u);
  EXPECT_EQ(RunCommand("sha256sum < " + Q(image_)), before);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HiberfilePass, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ntfs" : "Fat16"; });

TEST(HiberfilePassNtfs, AHibernatedSystemIsRefusedForWriting) {
  TempDir dir;
  const fs::path image = dir.path() / "h.img";
  const fs::path src = dir.path() / "hibr.bin";
  {
    std::ofstream out(src, std::ios::binary);
    out << "hibr" << std::string(8192, '\0');
  }
  int st = -1;
  RunCommand("truncate -s 8M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()) +
                 " && ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " hiberfil.sys",
             &st);
  ASSERT_EQ(st, 0);
  platform::MemoryRegistry reg;
  reg.CreateKey(RegRoot::LocalMachine, ntfs::kPowerKey);
  reg.SetValue(RegRoot::LocalMachine, ntfs::kPowerKey, "HibernateEnabled", RegValue::Dword(1));
  engine::EngineState s;
  system::ApplyEdition(s, platform::Edition::WinXP);
  platform::FakeClock clock;
  system::DriveSession session(clock, nullptr, &reg);
  const std::string why = RefusalOf(session.Begin(OpenDevice(image, true), 'E', system::DriveRequest{true, true, false}, s));
  EXPECT_NE(why.find("hibernated"), std::string::npos) << why;
  // Nothing was touched: the file still marks the system as hibernated.
  EXPECT_EQ(RunCommand("ntfscat -f " + ShellQuote(image.string()) + " hiberfil.sys").substr(0, 4), "hibr");
}

}  // namespace
