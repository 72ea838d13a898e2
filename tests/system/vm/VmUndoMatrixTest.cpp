// The setup ended at each of its stages in each way a run can end early (a
// question declined, the pass stopped, the program killed during the pass),
// then the program started normally: after its undo and the machine's next
// start, the registry is what it was before the setup (except the program's
// settings and the paging configuration, which is either what the user
// asked for or unchanged), every start-up item is back, no file of the
// setup is left and every other file is as it was. XP and 98 SE machines,
// with real registry files, start-up items parked and restored by the
// program's own code, and the machine's start-up carrying out what was
// scheduled for it.
#include <gtest/gtest.h>

#include <sstream>

#include "infra/Settings.h"
#include "ntfs/PagingFiles.h"
#include "platform/boot/BootDrives.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/boot/StartupBatch.h"
#include "system/restart/DesktopExtras.h"
#include "system/restart/Startups.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmStartupBatch.h"
#include "system/vm/VmUndo.h"
#include "tests/system/vm/VmTestMachine.h"

namespace zarnix::system::vm::test {
namespace {

using platform::RegRoot;
using platform::RegValue;

constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUndoUserBatch = "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n";

struct Killed {};

// The window's side with the machine's real start-up items: suspending
// parks the Run keys, restoring brings them back.
class MachineHost final : public VmHost {
 public:
  MachineHost(platform::Registry& reg, bool nt) : reg_(reg), nt_(nt) {}
  int substage = 0;
  bool passStops = false;
  bool killDuringPass = false;
  bool appsClose = true;
  bool lanDisconnects = true;
  int restarts = 0;
  bool closing = false;

  bool RunStagePass(int, engine::VmStagePlan& plan) override {
    if (killDuringPass) throw Killed{};
    plan.VmSubstage = substage;
    plan.ReservedZoneStart = 2;
    plan.ReservedZoneEnd = 200;
    return !passStops;
  }
  bool MoveToTempSwap(const engine::VmStagePlan&) override { return true; }
  bool CloseApplications() override { return appsClose; }
  bool SuspendStartups() override {
    restart::StartupItems items = Items();
    return restart::SuspendStartups(items, restart::kMoveSuspend);
  }
  void RestoreStartups() override {
    restart::StartupItems items = Items();
    restart::RestoreStartups(items);
  }
  bool DisconnectLanUsers() override { return lanDisconnects; }
  void RestartSystem() override {
    ++restarts;
    closing = true;
  }
  bool Closing() override { return closing; }
  bool SetSystemRestoreMonitoring(const std::string&, bool) override { return true; }

 private:
  restart::StartupItems Items() {
    return restart::StartupItems{reg_, nt_, {}, nullptr, [](const std::string&) {}};
  }
  platform::Registry& reg_;
  bool nt_;
};

enum class Stage { Preparing, RepeatAfterShrink, One, Three, Four };
enum class Way { Declined, Stopped, Killed };

const char* NameOf(Stage s) {
  switch (s) {
    case Stage::Preparing: return "preparing pass";
    case Stage::RepeatAfterShrink: return "^0";
    case Stage::One: return "^1";
    case Stage::Three: return "^3";
    case Stage::Four: return "^4";
  }
  return "";
}
const char* NameOf(Way w) {
  switch (w) {
    case Way::Declined: return "declined";
    case Way::Stopped: return "stopped";
    case Way::Killed: return "killed";
  }
  return "";
}

// One machine, the setup moving the paging file to D: at 64 - 128 MB.
class UndoRun {
 public:
  explicit UndoRun(platform::Edition edition) : f(edition), nt_(edition == platform::Edition::WinXP) {
    auto& reg = f.Registry();
    if (nt_) {
      reg.CreateKey(RegRoot::LocalMachine, ntfs::kMemoryManagementKey);
      reg.SetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                   RegValue::Multi({"C:\\pagefile.sys 768 1536"}));
      f.WriteFile("C:\\pagefile.sys", std::string(4096, 'p'));
    } else {
      f.WriteFile("C:\\WINDOWS\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\n");
      f.WriteFile("C:\\AUTOEXEC.BAT", kUndoUserBatch);
      f.WriteFile("C:\\WINDOWS\\WIN386.SWP", std::string(4096, 's'));
      reg.CreateKey(RegRoot::LocalMachine, kVmEnvironmentKey);
      reg.SetValue(RegRoot::LocalMachine, kVmEnvironmentKey, "TMP", RegValue::String("C:\\WINDOWS\\TEMP"));
      reg.SetValue(RegRoot::LocalMachine, kVmEnvironmentKey, "TEMP", RegValue::String("C:\\WINDOWS\\TEMP"));
    }
    for (const RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
      reg.CreateKey(root, kRunKey);
      reg.SetValue(root, kRunKey, "Agent", RegValue::String("C:\\AGENT.EXE /start"));
    }
    reg.CreateKey(RegRoot::CurrentUser, kDesktopKey);
    reg.SetValue(RegRoot::CurrentUser, kDesktopKey, "Wallpaper", RegValue::String("C:\\WINDOWS\\CLOUDS.BMP"));
    f.WriteFile("D:\\data.txt", "keep me");
    f.WriteFile("D:\\DOCS\\letter.txt", std::string(3000, 'l'));
    pagingBefore_ = PagingNow();
    registryBefore_ = Dump();
    SaveListSetting(f.GetInfra(), "PagingIn", {"D:\\pagefile.sys 64 128"});
    SaveListSetting(f.GetInfra(), "PagingOut", {nt_ ? "C:\\pagefile.sys 768 1536" : "C:\\WINDOWS\\WIN386.SWP 0 0"});
  }

  // The stages in the order the setup takes them on this machine.
  std::vector<Stage> Sequence() const {
    if (nt_) return {Stage::Preparing, Stage::RepeatAfterShrink, Stage::One, Stage::Four};
    return {Stage::Preparing, Stage::One, Stage::Three, Stage::Four};
  }

  // Runs the setup up to `last`, which ends the way given.
  void RunUpTo(Stage last, Way way) {
    for (const Stage stage : Sequence()) {
      const bool end = stage == last;
      try {
        RunStage(stage, end ? std::optional<Way>(way) : std::nullopt);
      } catch (const Killed&) {
        ASSERT_TRUE(end) << "killed before the stage asked for";
      }
      const bool restarted = host_ && host_->restarts > 0;
      if (restarted) Boot();
      if (end) return;
      ASSERT_TRUE(restarted) << NameOf(stage) << " asked for no restart";
    }
  }

  // A normal start of the program: start-up items and desktop settings
  // back, then the undo of a setup "SSD" still names; then the machine's
  // next start.
  void StartNormallyAndBoot() {
    NewRun(0);
    host_->RestoreStartups();
    restart::SuspendDesktop(f.Registry(), true);
    std::string ssd;
    GetSetting(f.GetInfra(), "SSD", ssd, "");
    if (!ssd.empty()) {
      SetSetupDrive(f.State(), ssd);
      f.State().SetupDrive = ssd;
      UndoVmSetup(f.Context(), true);
      EndVmSetup(f.Context());
    }
    Boot();
    // Windows 9x keeps using the setup's temporary folder until that
    // restart; the first start after it removes the folder.
    NewRun(0);
    EXPECT_FALSE(SetupTempFolderInUse(f.GetInfra(), f.Vm()));
  }

  void ExpectNothingOfTheSetupLeft() {
    std::string ssd;
    GetSetting(f.GetInfra(), "SSD", ssd, "");
    EXPECT_EQ(ssd, "");
    const PagingTable now = PagingNow();
    const PagingTable asked = Asked();
    const bool isAsked = SameDriveD(now, asked);
    EXPECT_TRUE(isAsked || SameDriveD(now, pagingBefore_)) << "paging configuration is neither asked nor unchanged";
    std::string dump = Dump();
    EXPECT_EQ(dump, registryBefore_);
    for (const char* left : {"D:\\PAGEFILE.NEW", "D:\\PAGEFILE.TMP", "D:\\PAGEFILE.NUL", "D:\\ZARN_REN.TMP",
                             "D:\\ZARN.TMP", "C:\\AUTOEXEC.ADD", "C:\\AUTOEXEC.___", "C:\\ZARN_DEL.TMP",
                             "C:\\ZARNIX.___", "C:\\WINDOWS\\WININIT.INI"}) {
      EXPECT_FALSE(f.Exists(left)) << left << " is left";
    }
    EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty());
    EXPECT_EQ(f.ReadFile("D:\\data.txt"), "keep me");
    EXPECT_EQ(f.ReadFile("D:\\DOCS\\letter.txt"), std::string(3000, 'l'));
    if (nt_) {
      // The configuration in force keeps its paging file.
      if (!isAsked) {
        EXPECT_TRUE(f.Exists("C:\\pagefile.sys"));
      }
    } else {
      EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kUndoUserBatch);
    }
  }

  VmMachineFixture f;

 private:
  void NewRun(int vmStage) {
    f.NewRun();
    host_ = std::make_unique<MachineHost>(f.Registry(), nt_);
    f.UseHost(*host_);
    SetSetupDrive(f.State(), "D:");
    f.State().VmStage = vmStage;
    f.State().PagingFilePath = nt_ ? "" : "C:\\WINDOWS\\WIN386.SWP";
    f.Context().AutoRun = vmStage != 0;
    if (vmStage != 0) {
      std::string ssd;
      GetSetting(f.GetInfra(), "SSD", ssd, "");
      f.State().SetupDrive = ssd;
    }
  }

  void Arrange(Way way, bool firstRestart) {
    switch (way) {
      case Way::Declined:
        // Before the first restart the question is whether to go on with
        // a program still open; later, the LAN users' disconnection.
        if (firstRestart) {
          host_->appsClose = false;
          f.Boxes().QueueAnswer(platform::kIdNo);
        } else {
          host_->lanDisconnects = false;
        }
        break;
      case Way::Stopped: host_->passStops = true; break;
      case Way::Killed: host_->killDuringPass = true; break;
    }
  }

  void RunStage(Stage stage, std::optional<Way> way) {
    switch (stage) {
      case Stage::Preparing: {
        NewRun(0);
        f.WriteFile("D:\\PAGEFILE.NEW", "");
        MarkSetupUnderWay(f.GetInfra(), "D:\\");
        f.State().NewPagingMB = 64;
        f.State().NewPagingMaxMB = 128;
        f.Context().FromTools = true;
        // XP: the old paging file must first shrink away (a "^0" restart).
        host_->substage = nt_ ? 1 : 0;
        if (way) Arrange(*way, true);
        RunVmStages(f.Context());
        return;
      }
      case Stage::RepeatAfterShrink:
        NewRun(-1);
        if (way) Arrange(*way, true);
        RunVmStages(f.Context());
        return;
      case Stage::One:
      case Stage::Three:
      case Stage::Four: {
        const int vmStage = stage == Stage::One ? 1 : stage == Stage::Three ? 3 : 4;
        NewRun(vmStage);
        if (way) Arrange(*way, false);
        if (!ResumeVmStage(f.Context())) return;
        engine::VmStagePlan plan = f.State().Plan(32);
        const bool passed = host_->RunStagePass(vmStage, plan);
        if (!passed) f.GetInfra().Errors.CancelRequested = true;
        // Windows 9x: a file held open in the zone sends stage 1 to stage 3.
        f.State().HeldOpenInZone = !nt_ && vmStage == 1;
        if (vmStage == 4) {
          FinishVmSetup(f.Context());
        } else {
          NextVmStage(f.Context());
        }
        return;
      }
    }
  }

  // The machine's start: the batch, the renames, RunOnce taken away as
  // Windows runs it.
  void Boot() {
    platform::BootDrives drives(f.GetMachine());
    std::ostringstream out;
    if (nt_) {
      platform::ApplyNtPendingRenames(f.Registry(), drives, out);
    } else {
      platform::RunStartupBatch(f.Registry(), drives, out);
      platform::ApplyWininit(platform::Edition::Win98SE, drives, out);
    }
    for (const RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
      f.Registry().DeleteValue(root, kRunOnceKey, "Zarnix");
    }
    host_->restarts = 0;
    host_->closing = false;
  }

  PagingTable PagingNow() { return CurrentPagingTable(f.GetInfra(), f.Vm()); }
  PagingTable Asked() {
    PagingTable t{};
    ReadPagingTableSetting(f.GetInfra(), "PagingIn", t);
    return t;
  }
  static bool SameDriveD(const PagingTable& a, const PagingTable& b) {
    for (const char letter : {'C', 'D'}) {
      const auto i = static_cast<std::size_t>(PagingIndexOfLetter(letter));
      if (a[i].Kind != b[i].Kind || a[i].MinMB != b[i].MinMB || a[i].MaxMB != b[i].MaxMB) return false;
    }
    return true;
  }

  // Every key the setup or the start-up items touch, without the
  // program's settings and the NT paging list (judged on its own).
  std::string Dump() {
    std::string out;
    for (const RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
      for (const char* top : {"Software", "System", "Control Panel"}) DumpKey(root, top, out, 0);
    }
    return out;
  }
  void DumpKey(RegRoot root, const std::string& path, std::string& out, int depth) {
    if (depth > 12 || path.find("Zarnix\\Settings") != std::string::npos) return;
    for (const std::string& n : f.Registry().ValueNames(root, path)) {
      if (n == "PagingFiles") continue;
      const auto v = f.Registry().GetValue(root, path, n);
      out += path + "|" + n + "|" + v->text + std::to_string(v->dword);
      for (const std::string& s : v->strings) out += "|" + s;
      out += "\n";
    }
    for (const std::string& k : f.Registry().SubKeyNames(root, path)) DumpKey(root, path + "\\" + k, out, depth + 1);
  }

  bool nt_;
  std::unique_ptr<MachineHost> host_;
  PagingTable pagingBefore_{};
  std::string registryBefore_;
};

TEST(VmUndoMatrix, EveryStageEndedEveryWayIsUndoneByTheNextStart) {
  for (const platform::Edition edition : {platform::Edition::WinXP, platform::Edition::Win98SE}) {
    for (const Way way : {Way::Declined, Way::Stopped, Way::Killed}) {
      const std::vector<Stage> stages = UndoRun(edition).Sequence();
      for (const Stage stage : stages) {
        // The last stage asks nothing that could be declined.
        if (stage == Stage::Four && way == Way::Declined) continue;
        SCOPED_TRACE(std::string(edition == platform::Edition::WinXP ? "XP " : "98 SE ") + NameOf(stage) + " " +
                     NameOf(way));
        UndoRun run(edition);
        run.RunUpTo(stage, way);
        run.StartNormallyAndBoot();
        run.ExpectNothingOfTheSetupLeft();
      }
    }
  }
}

}  // namespace
}  // namespace zarnix::system::vm::test
