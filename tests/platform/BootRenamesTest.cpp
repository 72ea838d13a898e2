// Delayed renames at a machine's start: the NT family's pending-rename
// pairs on a host-folder C: and a FAT image D:, the program's own
// FileRenameOperations key, and WININIT.INI on Windows 9x. Failed
// operations must stay pending; done ones must never be repeated.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/boot/DelayedRenames.h"
#include "platform/boot/MachineBoot.h"
#include "tests/support/ResultAssert.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

using platform::RegRoot;
using platform::RegValue;

// The recorded runner must stay unused, so renames never run outside commands; the result is 0 for
// a clean start and 1 when something was kept.
int Boot(BootMachineFixture& f, std::string* output = nullptr) {
  std::ostringstream out;
  RecordingRunner runner;
  platform::BootOptions options;
  const int rc = platform::BootMachine(f.Machine(), f.Registry(), options, runner.Runner(), out);
  if (output) *output = out.str();
  EXPECT_TRUE(runner.calls.empty());
  return rc;
}

// ASSERT inside a void helper only leaves the helper; the calling test goes on after a failure.
void SetPending(BootMachineFixture& f, std::vector<std::string> strings) {
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kSessionManagerKey), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kSessionManagerKey,
                                  platform::kPendingRenamesValue, RegValue::Multi(std::move(strings))),
            platform::kRegOk);
}

// nullopt means the value is gone, which happens once every pair has been worked.
std::optional<std::vector<std::string>> Pending(BootMachineFixture& f) {
  auto v = f.Registry().GetValue(RegRoot::LocalMachine, platform::kSessionManagerKey, platform::kPendingRenamesValue);
  if (!v) return std::nullopt;
  return v->strings;
}

// Each entry is a source and target pair: an empty target deletes, and a target starting with "!"
// replaces an existing file. The 7 done are A, OLD, B, the short-name pair, GONE, X and Y; the
// already missing NOWHERE.TMP and the stray trailing "" are not counted.
TEST(BootRenames, NtPairsRenameAndDeleteOnHostFolderAndFatImage) {
  BootMachineFixture f;
  ASSERT_TRUE(f.AddFatDrive({{"X.NEW", "new x"}, {"X.DAT", "old x"}, {"Y.OLD", "y"}, {"KEEP.TXT", "keep"}}));
  f.WriteC("A.TMP", "a");
  f.WriteC("OLD.DAT", "old");
  f.WriteC("B.NEW", "new b");
  f.WriteC("B.DAT", "old b");
  f.WriteC("Sub Folder/Long Name.tmp", "long");
  f.WriteC("GONE/empty.txt", "");
  // Leaves GONE as an empty folder for the delete pair.
  std::filesystem::remove(f.C() / "GONE" / "empty.txt");
  SetPending(f, {
                    "\\??\\C:\\A.TMP", "\\??\\C:\\A.DAT",            // rename
                    "\\??\\C:\\OLD.DAT", "",                          // delete
                    "\\??\\C:\\B.NEW", "!\\??\\C:\\B.DAT",            // replace an existing file
                    "\\??\\C:\\SUBFOL~1\\LONGNA~1.TMP", "\\??\\C:\\Sub Folder\\Short.txt",  // short names
                    "\\??\\C:\\GONE", "",                             // an empty folder is removed
                    "\\??\\D:\\X.NEW", "!\\??\\D:\\X.DAT",            // on the FAT image
                    "\\??\\D:\\Y.OLD", "",
                    "\\??\\C:\\NOWHERE.TMP", "",                      // already gone: nothing to do
                    "",                                               // a stray list end
                });
  std::string out;
  EXPECT_EQ(Boot(f, &out), 0) << out;

  EXPECT_FALSE(Pending(f).has_value()) << "a fully worked list is removed";
  EXPECT_EQ(f.ReadC("A.DAT"), "a");
  EXPECT_FALSE(f.ReadC("A.TMP"));
  EXPECT_FALSE(f.ReadC("OLD.DAT"));
  EXPECT_EQ(f.ReadC("B.DAT"), "new b");
  EXPECT_FALSE(f.ReadC("B.NEW"));
  EXPECT_EQ(f.ReadC("Sub Folder/Short.txt"), "long");
  EXPECT_FALSE(std::filesystem::exists(f.C() / "GONE"));
  EXPECT_EQ(f.ReadD("X.DAT"), "new x");
  EXPECT_FALSE(f.ReadD("X.NEW"));
  EXPECT_FALSE(f.ReadD("Y.OLD"));
  EXPECT_EQ(f.ReadD("KEEP.TXT"), "keep");
  EXPECT_TRUE(FatIsClean(f.Image()));
  EXPECT_NE(out.find("Moved C:\\A.TMP to C:\\A.DAT"), std::string::npos) << out;
  EXPECT_NE(out.find("Deleted D:\\Y.OLD"), std::string::npos) << out;
  EXPECT_NE(out.find("Pending file renames: 7 done, 0 kept"), std::string::npos) << out;
}

// The order matters: pagefile.sys is deleted first, then PAGEFILE.NEW replaces it through "!", so
// the final content is "block".
TEST(BootRenames, NtPairsOnAnNtfsImage) {
  BootMachineFixture f;
  const fs::path image = f.Scratch() / "e.img";
  ASSERT_TRUE(MakeNtfsImage(image, 8u << 20));
  ASSERT_TRUE(f.AddImageDrive('E', image, {{"PAGEFILE.NEW", "block"}, {"pagefile.sys", "old"}, {"TEMP.DAT", "t"}}));
  SetPending(f, {"\\??\\E:\\pagefile.sys", "", "\\??\\E:\\PAGEFILE.NEW", "!\\??\\E:\\pagefile.sys",
                 "\\??\\E:\\TEMP.DAT", "\\??\\E:\\Kept.dat"});
  std::string out;
  EXPECT_EQ(Boot(f, &out), 0) << out;
  EXPECT_FALSE(Pending(f).has_value());
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(NtfsCat(image, "/pagefile.sys", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "block");
  ASSERT_TRUE(NtfsCat(image, "/Kept.dat", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "t");
  EXPECT_FALSE(NtfsCat(image, "/PAGEFILE.NEW", bytes));
  EXPECT_TRUE(NtfsIsClean(image));
}

// ONE and THREE are done, giving 2; TWO, ACROSS and Q are kept, giving 3. THREE comes after the
// failures and still runs, so a failure does not stop the list.
TEST(BootRenames, FailedOperationsStayPendingInOrderAndSucceedLater) {
  BootMachineFixture f;
  ASSERT_TRUE(f.AddFatDrive({{"T.DAT", "on d"}}));
  f.WriteC("ONE.TMP", "1");
  f.WriteC("TWO.TMP", "2");
  f.WriteC("TWO.DAT", "in the way");
  f.WriteC("THREE.TMP", "3");
  f.WriteC("ACROSS.TMP", "x");
  SetPending(f, {
                    "\\??\\C:\\ONE.TMP", "\\??\\C:\\ONE.DAT",
                    "\\??\\C:\\TWO.TMP", "\\??\\C:\\TWO.DAT",     // target exists, no "!": kept
                    "\\??\\C:\\ACROSS.TMP", "\\??\\D:\\ACROSS.TMP",  // another drive: kept
                    "\\??\\Q:\\ANY.TMP", "",                       // no such drive: kept
                    "\\??\\C:\\THREE.TMP", "\\??\\C:\\THREE.DAT",
                });
  std::string out;
  EXPECT_EQ(Boot(f, &out), 1) << out;
  EXPECT_EQ(f.ReadC("ONE.DAT"), "1");
  EXPECT_EQ(f.ReadC("THREE.DAT"), "3");
  EXPECT_EQ(f.ReadC("TWO.DAT"), "in the way");
  EXPECT_EQ(f.ReadC("TWO.TMP"), "2");
  EXPECT_EQ(f.ReadC("ACROSS.TMP"), "x");
  EXPECT_FALSE(f.ReadD("ACROSS.TMP"));
  // The kept pairs keep their order, including Q's empty delete target.
  const std::vector<std::string> kept = {"\\??\\C:\\TWO.TMP", "\\??\\C:\\TWO.DAT", "\\??\\C:\\ACROSS.TMP",
                                         "\\??\\D:\\ACROSS.TMP", "\\??\\Q:\\ANY.TMP", ""};
  EXPECT_EQ(Pending(f), kept);
  EXPECT_NE(out.find("Pending file renames: 2 done, 3 kept for the next start"), std::string::npos) << out;
  EXPECT_NE(out.find("Start-up finished (with problems"), std::string::npos) << out;

  // The obstacle goes away: the next start finishes the renames it can.
  std::filesystem::remove(f.C() / "TWO.DAT");
  // Still 1, because the ACROSS and Q pairs remain.
  EXPECT_EQ(Boot(f, &out), 1) << out;
  EXPECT_EQ(f.ReadC("TWO.DAT"), "2");
  const std::vector<std::string> still = {"\\??\\C:\\ACROSS.TMP", "\\??\\D:\\ACROSS.TMP", "\\??\\Q:\\ANY.TMP", ""};
  EXPECT_EQ(Pending(f), still);
}

TEST(BootRenames, ImageInUseKeepsItsRenames) {
  BootMachineFixture f;
  ASSERT_TRUE(f.AddFatDrive({{"A.NEW", "a"}}));
  SetPending(f, {"\\??\\D:\\A.NEW", "\\??\\D:\\A.DAT"});
  // Another program holds the image for writing.
  platform::VolumeAccess other;
  // The writable, locked open keeps the start from opening D:, so the pair fails and is kept.
  auto held = other.Open(*f.Machine().Drive('D'), {.writable = true, .lock = true});
  ASSERT_TRUE(Succeeded(held));
  std::string out;
  EXPECT_EQ(Boot(f, &out), 1);
  EXPECT_EQ(Pending(f), (std::vector<std::string>{"\\??\\D:\\A.NEW", "\\??\\D:\\A.DAT"})) << out;
  // Releasing the lock lets the next start do the rename.
  held.value().reset();
  EXPECT_EQ(Boot(f, &out), 0) << out;
  EXPECT_EQ(f.ReadD("A.DAT"), "a");
}

TEST(BootRenames, ProgramsRenameRequestsUnderTheirOwnKeyAreWorkedAndRemoved) {
  BootMachineFixture f;
  f.WriteC("pagefile.sys", "old paging file");
  f.WriteC("PAGEFILE.NEW", "reserved block");
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, "1",
                                  RegValue::Multi({"\\??\\C:\\pagefile.sys", ""})),
            platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, "2",
                                  RegValue::Multi({"\\??\\C:\\PAGEFILE.NEW", "!\\??\\C:\\pagefile.sys"})),
            platform::kRegOk);
  std::string out;
  EXPECT_EQ(Boot(f, &out), 0) << out;
  EXPECT_EQ(f.ReadC("pagefile.sys"), "reserved block");
  EXPECT_FALSE(f.ReadC("PAGEFILE.NEW"));
  // With every request done the key goes too: the registry is as it was
  // before anything was asked for.
  EXPECT_FALSE(f.Registry().KeyExists(RegRoot::LocalMachine, platform::kFileRenameOperationsKey));

  // A request that cannot be carried out yet keeps the key with its value.
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, "3",
                                  RegValue::Multi({"\\??\\Q:\\ANY.TMP", ""})),
            platform::kRegOk);
  // The result is not checked here; Q: does not exist, so the request stays.
  Boot(f, &out);
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey),
            std::vector<std::string>{"3"})
      << out;
  // An empty key left by an undo that withdrew its requests goes at the next start.
  ASSERT_EQ(f.Registry().DeleteValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, "3"), platform::kRegOk);
  Boot(f, &out);
  EXPECT_FALSE(f.Registry().KeyExists(RegRoot::LocalMachine, platform::kFileRenameOperationsKey)) << out;
}

// Replacing is for a file taking a file's place. A folder on either side
// is refused and both stay as they were: on the NT family with the "!"
// flag, and on Windows 9x, whose WININIT.INI always replaces.
TEST(BootRenames, ReplaceRefusesAFolderOnEitherSide) {
  struct Case {
    const char* what;
    bool sourceIsFolder;
    bool targetIsFolder;
    bool done;
  };
  const Case cases[] = {
      {"file onto file", false, false, true},
      {"folder onto file", true, false, false},
      {"file onto folder", false, true, false},
      {"folder onto folder", true, true, false},
  };
  // Both families get the same four pairs: NT through the pending list with "!", 9x through
  // WININIT.INI.
  for (const platform::Edition edition : {platform::Edition::WinXP, platform::Edition::Win98SE}) {
    SCOPED_TRACE(platform::EditionName(edition));
    BootMachineFixture f(edition);
    // Each side is a file holding its name, or a folder holding a file that does.
    auto make = [&](const std::string& name, bool folder) { f.WriteC(folder ? name + "/IN.TXT" : name, name); };
    auto intact = [&](const std::string& name, bool folder) {
      return f.ReadC(folder ? name + "/IN.TXT" : name) == name;
    };
    std::vector<std::string> pairs;
    std::string wininit = "[rename]\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string source = "S" + std::to_string(i), target = "T" + std::to_string(i);
      make(source, cases[i].sourceIsFolder);
      make(target, cases[i].targetIsFolder);
      // "!" on the target asks for replacing.
      pairs.insert(pairs.end(), {"\\??\\C:\\" + source, "!\\??\\C:\\" + target});
      // WININIT.INI lines are written target=source, the reverse of the NT pairs.
      wininit += "C:\\" + target + "=C:\\" + source + "\r\n";
    }
    if (platform::IsNtEdition(edition)) {
      SetPending(f, pairs);
    } else {
      f.WriteC("WINDOWS/WININIT.INI", wininit);
    }
    std::string out;
    // Three refused pairs make the start end with 1.
    EXPECT_EQ(Boot(f, &out), 1) << out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      const std::string source = "S" + std::to_string(i), target = "T" + std::to_string(i);
      if (c.done) {
        EXPECT_EQ(f.ReadC(target), source);
        EXPECT_FALSE(fs::exists(f.C() / source));
      } else {
        EXPECT_TRUE(intact(source, c.sourceIsFolder)) << out;
        EXPECT_TRUE(intact(target, c.targetIsFolder)) << out;
        EXPECT_NE(out.find("Kept: Cannot move C:\\" + source + " to C:\\" + target + ": "), std::string::npos) << out;
      }
    }
    // The label before the counts differs between the two families, so only the common tail is
    // matched.
    EXPECT_NE(out.find(": 1 done, 3 kept for the next start"), std::string::npos) << out;
  }
}

TEST(BootRenames, DrivePathsOfPendingEntries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\??\\C:\\A.TMP", "C:\\A.TMP"}, {"c:\\x\\y", "C:\\x\\y"}, {"C:", ""},
      {"\\??\\UNC\\server\\share\\f", ""}, {"relative.txt", ""}, {"", ""},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(platform::DrivePathOf(written), expected) << written;
}

// Windows 9x: WININIT.INI in the Windows folder.
class BootWininit : public ::testing::Test {
 protected:
  BootWininit() : f_(platform::Edition::Win98SE) {}
  BootMachineFixture f_;
};

// Only the [rename] section counts; the comment line is skipped and NUL means delete. The second
// NUL line names a missing file and is not counted, so 2 done. The old WININIT.BAK is overwritten
// with the whole list.
TEST_F(BootWininit, RenameLinesAreAppliedAndTheFileBecomesWininitBak) {
  f_.WriteC("WINDOWS/NEW.TMP", "new dll");
  f_.WriteC("WINDOWS/NEW.DLL", "old dll");
  f_.WriteC("WINDOWS/DEL.TMP", "to delete");
  f_.WriteC("WINDOWS/WININIT.BAK", "an older list");
  const std::string ini =
      "[SetupOptions]\r\nSomething=1\r\n"
      "[rename]\r\n"
      "NUL=C:\\WINDOWS\\DEL.TMP\r\n"
      "; a comment\r\n"
      "C:\\WINDOWS\\NEW.DLL=C:\\WINDOWS\\NEW.TMP\r\n"
      "nul=C:\\WINDOWS\\ABSENT.TMP\r\n";
  f_.WriteC("WINDOWS/WININIT.INI", ini);
  std::string out;
  EXPECT_EQ(Boot(f_, &out), 0) << out;
  EXPECT_FALSE(f_.ReadC("WINDOWS/DEL.TMP"));
  EXPECT_EQ(f_.ReadC("WINDOWS/NEW.DLL"), "new dll");
  EXPECT_FALSE(f_.ReadC("WINDOWS/NEW.TMP"));
  EXPECT_FALSE(f_.ReadC("WINDOWS/WININIT.INI"));
  EXPECT_EQ(f_.ReadC("WINDOWS/WININIT.BAK"), ini);
  EXPECT_NE(out.find("WININIT.INI: 2 done, 0 kept"), std::string::npos) << out;
}

// The done line leaves the file and the failed one stays under its [rename] header; the backup
// still holds the list as it was.
TEST_F(BootWininit, FailedLinesStayInWininitIni) {
  f_.WriteC("WINDOWS/A.TMP", "a");
  f_.WriteC("WINDOWS/B.TMP", "b");
  const std::string ini =
      "[rename]\r\n"
      "C:\\WINDOWS\\A.DAT=C:\\WINDOWS\\A.TMP\r\n"
      "D:\\B.DAT=C:\\WINDOWS\\B.TMP\r\n";  // D: does not exist on this machine
  f_.WriteC("WINDOWS/WININIT.INI", ini);
  std::string out;
  EXPECT_EQ(Boot(f_, &out), 1) << out;
  EXPECT_EQ(f_.ReadC("WINDOWS/A.DAT"), "a");
  EXPECT_EQ(f_.ReadC("WINDOWS/B.TMP"), "b");
  EXPECT_EQ(f_.ReadC("WINDOWS/WININIT.INI"), "[rename]\r\nD:\\B.DAT=C:\\WINDOWS\\B.TMP\r\n");
  EXPECT_EQ(f_.ReadC("WINDOWS/WININIT.BAK"), ini);
}

// The program's virtual memory setup moves a file that is in use by a
// copy its start-up batch makes, then a three-way rename in WININIT.INI.
TEST_F(BootWininit, TheProgramsStartupBatchCopiesBeforeTheRenames) {
  // The empty ~ZA1234.TMP is the copy's target, and AUTOEXEC.___ is the user's batch that the last
  // two lines put back.
  f_.WriteC("WINDOWS/LOCKED.DAT", "system file");
  f_.WriteC("ZARN_REN.TMP/~ZA1234.TMP", "");
  f_.WriteC("Program Files/Zarnix/Zarnix.hlp", "help");
  f_.WriteC("AUTOEXEC.___", "user's batch");
  // The batch starts with ":Zarnix"; its copy lines use the comma form, and the mixed-case "Copy"
  // with the short path PROGRA~1 also runs. DELTREE is reported, not run.
  f_.WriteC("AUTOEXEC.BAT",
            ":Zarnix\r\n"
            "copy C:\\WINDOWS\\LOCKED.DAT,C:\\ZARN_REN.TMP\\~ZA1234.TMP\r\n"
            "SET TMP=C:\\ZARNIX.___\r\n"
            "Copy C:\\PROGRA~1\\ZARNIX\\Zarnix.hlp,C:\\ZARN_DEL.TMP\r\n"
            "DELTREE /Y C:\\\r\n");
  // The three-way rename after the copy: LOCKED.DAT goes to ZARN.TMP, the copy takes its place,
  // and ZARN.TMP becomes ~ZA1234.TMP. This leaves both files holding "system file" and ZARN.TMP
  // gone.
  f_.WriteC("WINDOWS/WININIT.INI",
            "[rename]\r\n"
            "C:\\ZARN.TMP=C:\\WINDOWS\\LOCKED.DAT\r\n"
            "C:\\WINDOWS\\LOCKED.DAT=C:\\ZARN_REN.TMP\\~ZA1234.TMP\r\n"
            "C:\\ZARN_REN.TMP\\~ZA1234.TMP=C:\\ZARN.TMP\r\n"
            "NUL=C:\\AUTOEXEC.BAT\r\n"
            "C:\\AUTOEXEC.BAT=C:\\AUTOEXEC.___\r\n");
  std::string out;
  EXPECT_EQ(Boot(f_, &out), 0) << out;
  EXPECT_EQ(f_.ReadC("WINDOWS/LOCKED.DAT"), "system file");
  EXPECT_EQ(f_.ReadC("ZARN_REN.TMP/~ZA1234.TMP"), "system file");
  EXPECT_FALSE(f_.ReadC("ZARN.TMP"));
  EXPECT_EQ(f_.ReadC("ZARN_DEL.TMP"), "help");
  EXPECT_EQ(f_.ReadC("AUTOEXEC.BAT"), "user's batch");
  EXPECT_FALSE(f_.ReadC("AUTOEXEC.___"));
  EXPECT_NE(out.find("  Not run: DELTREE /Y C:\\\n"), std::string::npos) << out;
  // The batch ran before the renames.
  EXPECT_LT(out.find("Copied C:\\WINDOWS\\LOCKED.DAT"), out.find("WININIT.INI C:\\WINDOWS\\WININIT.INI:")) << out;
}

// Without the ":Zarnix" first line the batch counts as the user's own and is reported, not run.
TEST_F(BootWininit, AUsersOwnBatchIsNotRun) {
  f_.WriteC("A.TXT", "a");
  f_.WriteC("AUTOEXEC.BAT", "@ECHO OFF\r\ncopy C:\\A.TXT,C:\\B.TXT\r\n");
  std::string out;
  EXPECT_EQ(Boot(f_, &out), 0) << out;
  EXPECT_FALSE(f_.ReadC("B.TXT"));
  EXPECT_NE(out.find("AUTOEXEC.BAT: C:\\AUTOEXEC.BAT not run (the host runs no DOS programs)"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace zarnix::testing
