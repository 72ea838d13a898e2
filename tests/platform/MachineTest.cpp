/*
 * Checks how a machine folder is found, the version data each edition reports, the text forms of
 * drive backings and drive letters, and the machine.ini editor. It also checks that
 * Machine::Create lays out a drive C: folder tree and seeds a registry, that Machine::Open reads
 * both back, and that Update edits the ini text in place. The MachineTest fixture gives each test
 * its own fresh folder under /tmp, so no test sees files left by another. The session test at the
 * end opens a machine only through location inputs, the way a program start would.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/IniDocument.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/support/ResultAssert.h"
#include "tests/support/TextFiles.h"

namespace zarnix::platform {
namespace {

using zarnix::testing::ReadText;

namespace fs = std::filesystem;

// Each test gets a new mkdtemp folder in root_, and TearDown removes it with everything inside.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarnix-machXXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, so root_ is copied from tmpl only after the
    // call succeeds; the ASSERT stops the test when no folder could be made.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Precedence: an explicit option wins, then the variable, then the XDG data home with
// zarnix/machine appended, then home/.local/share/zarnix/machine. A relative XDG value is passed
// over for home, no inputs at all give an empty path, and "/m/a/../b/" is normalized lexically to
// "/m/b/" with its trailing slash kept.
TEST(MachineLocation, OptionThenVariablesThenHome) {
  struct Case {
    MachineLocationInputs in;
    std::string expected;
  };
  const Case cases[] = {
      {{"/m/opt", "/m/env", "/xdg", "/home/u"}, "/m/opt"},
      {{std::nullopt, "/m/env", "/xdg", "/home/u"}, "/m/env"},
      {{std::nullopt, std::nullopt, "/xdg", "/home/u"}, "/xdg/zarnix/machine"},
      {{std::nullopt, std::nullopt, "relative", "/home/u"}, "/home/u/.local/share/zarnix/machine"},
      {{std::nullopt, std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share/zarnix/machine"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
      {{"/m/a/../b/", std::nullopt, std::nullopt, std::nullopt}, "/m/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveMachineFolder(c.in).string(), c.expected);
}

TEST(MachineEdition, EveryEditionReportsItsRelease) {
  struct Case {
    const char* name;
    PlatformId platform;
    std::uint32_t major, minor, build;
    const char* csd;
  };
  // The 9x csd strings keep their spaces exactly (" B", " A "), so any trimming would fail these
  // cases.
  const Case cases[] = {
      {"95", PlatformId::Windows9x, 4, 0, 950, ""},
      {"95osr2", PlatformId::Windows9x, 4, 0, 1111, " B"},
      {"98", PlatformId::Windows9x, 4, 10, 1998, ""},
      {"98SE", PlatformId::Windows9x, 4, 10, 2222, " A "},
      {"me", PlatformId::Windows9x, 4, 90, 3000, ""},
      {"NT4", PlatformId::WindowsNt, 4, 0, 1381, "Service Pack 6"},
      {"2000", PlatformId::WindowsNt, 5, 0, 2195, "Service Pack 4"},
      {"xp", PlatformId::WindowsNt, 5, 1, 2600, "Service Pack 2"},
  };
  for (const auto& c : cases) {
    auto e = ParseEdition(c.name);
    ASSERT_TRUE(e.has_value()) << c.name;
    OsVersion v = OsVersionOf(*e);
    EXPECT_EQ(v.platformId, c.platform) << c.name;
    EXPECT_EQ(v.major, c.major) << c.name;
    EXPECT_EQ(v.minor, c.minor) << c.name;
    EXPECT_EQ(v.build, c.build) << c.name;
    EXPECT_EQ(v.csdVersion, c.csd) << c.name;
    // EditionName must produce text that ParseEdition reads back. "xp" here and "Edition=XP" in
    // the ini cases below are both accepted, so letter case does not matter.
    EXPECT_EQ(ParseEdition(EditionName(*e)), e);
  }
  EXPECT_FALSE(ParseEdition("Vista").has_value());
  EXPECT_FALSE(ParseEdition("").has_value());
  // For the 9x edition the expected value packs major 4 (0x04), minor 10 (0x0A) and build 2222
  // (0x08AE) into one number, while the NT edition gives the bare build 2600.
  EXPECT_EQ(Win32BuildNumber(OsVersionOf(Edition::Win98SE)), 0x040A08AEu);
  EXPECT_EQ(Win32BuildNumber(OsVersionOf(Edition::WinXP)), 2600u);
}

TEST(MachineDriveBacking, WrittenFormsReadBack) {
  struct Case {
    const char* text;
    BackingKind kind;
    const char* path;
    std::uint32_t partition;
  };
  // The last ":N" is read as the partition. That is why "image:odd:12:0" must spell out ":0":
  // without it, "odd" would be the path and 12 the partition. FormatBacking leaves ":0" off for
  // "image:d.img", so it writes the zero only when the path would otherwise be ambiguous.
  const Case cases[] = {
      {"folder:drives/C", BackingKind::HostFolder, "drives/C", 0},
      {"image:d.img", BackingKind::Image, "d.img", 0},
      {"image:/srv/disk.img:5", BackingKind::Image, "/srv/disk.img", 5},
      {"device:/dev/sdb:1", BackingKind::BlockDevice, "/dev/sdb", 1},
      {"image:odd:12:0", BackingKind::Image, "odd:12", 0},
  };
  for (const auto& c : cases) {
    auto b = ParseBacking(c.text);
    ASSERT_TRUE(b.has_value()) << c.text;
    EXPECT_EQ(b->kind, c.kind) << c.text;
    EXPECT_EQ(b->written, c.path) << c.text;
    EXPECT_EQ(b->partition, c.partition) << c.text;
    EXPECT_EQ(FormatBacking(*b), c.text);
  }
  // Refused: empty text, a missing kind prefix, an unknown kind, an empty path, and an empty path
  // followed by a partition.
  for (const char* bad : {"", "disk.img", "tape:/dev/st0", "image:", "image::3"}) {
    EXPECT_FALSE(ParseBacking(bad).has_value()) << bad;
  }
  // A letter is folded to upper case and may be followed by ":" or ":\". Two letters or a digit
  // give 0. B is never usable as a drive, while A is.
  EXPECT_EQ(ParseDriveLetter("d:"), 'D');
  EXPECT_EQ(ParseDriveLetter("E:\\"), 'E');
  EXPECT_EQ(ParseDriveLetter("DD"), 0);
  EXPECT_EQ(ParseDriveLetter("1:"), 0);
  EXPECT_FALSE(IsUsableDriveLetter('B'));
  EXPECT_TRUE(IsUsableDriveLetter('A'));
}

TEST_F(MachineTest, CreateLaysOutAWindowsPc) {
  struct Case {
    Edition edition;
    const char* systemFolder;
  };
  // NT editions lay out WINDOWS\SYSTEM32 and 9x editions WINDOWS\SYSTEM. Each edition gets its own
  // subfolder, so both cases run in one fixture.
  for (const Case& c : {Case{Edition::WinXP, "SYSTEM32"}, Case{Edition::Win98SE, "SYSTEM"}}) {
    const fs::path folder = root_ / EditionName(c.edition);
    auto m = Machine::Create(folder, c.edition, 256);
    ASSERT_TRUE(m.ok()) << m.error().message;
    const fs::path cDrive = folder / "drives" / "C";
    for (const fs::path& sub : {fs::path("WINDOWS") / c.systemFolder, fs::path("WINDOWS") / "TEMP",
                                fs::path("TEMP"), fs::path("Program Files") / "Zarnix"}) {
      EXPECT_TRUE(fs::is_directory(cDrive / sub)) << sub;
    }
    EXPECT_EQ(m->ProgramFolder(), cDrive / "Program Files" / "Zarnix");

    // Opening anew proves the settings came from disk and not from the object Create returned.
    // Drive('c') and Drive('C') find the same entry.
    auto again = Machine::Open(folder);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->GetEdition(), c.edition);
    EXPECT_EQ(again->MemoryMb(), 256u);
    ASSERT_NE(again->Drive('c'), nullptr);
    EXPECT_EQ(again->Drive('C')->kind, BackingKind::HostFolder);
    EXPECT_EQ(again->Drive('C')->hostPath, cDrive);

    RegistryFiles reg(again->RegistryFolder());
    // The registry values match the OsVersionOf table: "Service Pack 2" for XP, and "4.10.2222"
    // (major.minor.build) for 98SE.
    if (IsNtEdition(c.edition)) {
      const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
      EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, key, "CSDVersion"), RegValue::String("Service Pack 2"));
      EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, key, "ProductName"),
                RegValue::String("Microsoft Windows XP"));
    } else {
      EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                             "VersionNumber"),
                RegValue::String("4.10.2222"));
    }
    EXPECT_TRUE(fs::exists(folder / "registry" / "HKEY_CURRENT_USER.reg"));

    // A second Create on a folder that already holds a machine fails, with "already exists" in the
    // message.
    auto twice = Machine::Create(folder, c.edition, 256);
    ASSERT_FALSE(twice.ok());
    EXPECT_NE(twice.error().message.find("already exists"), std::string::npos);
  }
}

// Update rewrites only what the callback changed. A comment and an unknown section appended by
// hand survive, and the relative path "images/d.img" is resolved against the machine folder when
// the file is opened again.
TEST_F(MachineTest, UpdateKeepsCommentsAndUnknownEntriesAndResolvesPaths) {
  auto m = Machine::Create(root_ / "m", Edition::Win2000, 128);
  ASSERT_TRUE(m.ok()) << m.error().message;
  {
    // The stream lives in its own block so the appended text is flushed and the file closed before
    // Update reads it.
    std::ofstream out(m->IniFile(), std::ios::app);
    out << "; my note\n[Extra]\nColour=blue\n";
  }
  ASSERT_TRUE(Succeeded(m->Update(
      [](MachineConfig& cfg) -> Result<void> {
        DriveBacking d;
        d.kind = BackingKind::Image;
        d.written = "images/d.img";
        d.partition = 2;
        cfg.drives['D'] = d;
        return Ok();
      })));
  const std::string text = ReadText(m->IniFile());
  EXPECT_NE(text.find("; my note\n[Extra]\nColour=blue\n"), std::string::npos) << text;
  EXPECT_NE(text.find("D=image:images/d.img:2\n"), std::string::npos) << text;
  auto reopened = Machine::Open(root_ / "m");
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  ASSERT_NE(reopened->Drive('D'), nullptr);
  EXPECT_EQ(reopened->Drive('D')->hostPath, root_ / "m" / "images" / "d.img");
  EXPECT_EQ(reopened->Drive('D')->partition, 2u);

  // An abandoned change leaves the file as it was.
  EXPECT_FALSE(m->Update([](MachineConfig&) -> Result<void> { return Error::Invalid("no"); }));
  // When the callback fails, Update reports failure and the file stays byte for byte as it was
  // before.
  EXPECT_EQ(ReadText(m->IniFile()), text);
}

TEST_F(MachineTest, InvalidMachineFilesAreRefusedWithTheReason) {
  struct Case {
    const char* ini;
    const char* reason;
  };
  // Each case pairs a machine.ini with a fragment of its refusal message. "D" and "d:" count as
  // the same drive, so keys go through drive-letter parsing before duplicates are found.
  const Case cases[] = {
      {"[Machine]\nMemoryMB=64\n", "no Edition"},
      {"[Machine]\nEdition=Vista\n", "unknown Edition"},
      {"[Machine]\nEdition=XP\nMemoryMB=lots\n", "MemoryMB"},
      {"[Machine]\nEdition=XP\nMemoryMB=99999\n", "MemoryMB"},
      {"[Machine]\nEdition=XP\n[Drives]\nB=image:x.img\n", "not a usable drive letter"},
      {"[Machine]\nEdition=XP\n[Drives]\nD=tape:x\n", "image:PATH"},
      {"[Machine]\nEdition=XP\n[Drives]\nD=image:x\nd:=image:y\n", "twice"},
  };
  fs::create_directories(root_ / "bad");
  for (const auto& c : cases) {
    // The file is truncated for each case, so every case is judged by its own text alone.
    std::ofstream(root_ / "bad" / "machine.ini", std::ios::trunc) << c.ini;
    auto bad = Machine::Open(root_ / "bad");
    ASSERT_FALSE(bad.ok()) << c.ini;
    EXPECT_NE(bad.error().message.find(c.reason), std::string::npos) << bad.error().message;
  }
  // A folder with unrelated files is not turned into a machine.
  fs::create_directories(root_ / "home");
  std::ofstream(root_ / "home" / "notes.txt") << "mine";
  // Create refuses a folder that holds unrelated files, names the file in the message, and writes
  // nothing there.
  auto home = Machine::Create(root_ / "home", Edition::WinXP, 64);
  ASSERT_FALSE(home.ok());
  EXPECT_NE(home.error().message.find("notes.txt"), std::string::npos) << home.error().message;
  EXPECT_FALSE(fs::exists(root_ / "home" / "drives"));
  // One whose creation was cut short (no machine.ini yet) is finished.
  fs::create_directories(root_ / "half" / "registry");
  auto half = Machine::Create(root_ / "half", Edition::WinXP, 64);
  EXPECT_TRUE(half.ok()) << half.error().message;
  auto none = Machine::Open(root_ / "none");
  ASSERT_FALSE(none.ok());
  // A missing machine points the user to the init command.
  EXPECT_NE(none.error().message.find("zarnix-machine init"), std::string::npos);
  // A memory size of 1 MB is refused at creation as well as on Open.
  EXPECT_FALSE(Machine::Create(root_ / "small", Edition::WinXP, 1).ok());
}

TEST(MachineIni, SetAndRemoveKeepTheRest) {
  // Section and key lookups ignore case. Setting an existing key keeps its stored spelling ("y"),
  // a new key takes the given spelling ("Z"), and a new section is appended after a blank line.
  // Removing a key a second time returns false.
  IniDocument ini = IniDocument::Parse("; top\n[A]\nx=1\n\n[B]\ny=2\n");
  ini.Set("a", "Z", "3");
  ini.Set("b", "Y", "4");
  ini.Set("C", "w", "5");
  EXPECT_TRUE(ini.Remove("A", "X"));
  EXPECT_FALSE(ini.Remove("A", "X"));
  EXPECT_EQ(ini.Serialize(), "; top\n[A]\nZ=3\n\n[B]\ny=4\n\n[C]\nw=5\n");
  EXPECT_EQ(ini.Get("b", "Y"), "4");
  EXPECT_EQ(ini.Keys("B"), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace zarnix::platform

#include "platform/machine/MachineSession.h"

namespace zarnix::platform {
namespace {

// MachineSession::Open resolves the location from the inputs (here only the variable), then opens
// the machine, its drives and its registry. The Me edition seeds VersionNumber "4.90.3000".
TEST_F(MachineTest, SessionOpensRegistryAndDrivesOfTheMachine) {
  auto created = Machine::Create(root_ / "s", Edition::WinMe, 64);
  ASSERT_TRUE(created.ok()) << created.error().message;
  MachineLocationInputs where;
  where.envMachine = (root_ / "s").string();
  auto session = MachineSession::Open(where);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ((*session)->GetMachine().GetEdition(), Edition::WinMe);
  EXPECT_EQ((*session)->Drives().HostFolder('C'), root_ / "s" / "drives" / "C");
  EXPECT_EQ((*session)->GetRegistry().GetValue(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                            "VersionNumber"),
            RegValue::String("4.90.3000"));
  // Opening fails both for a folder that holds no machine and for empty inputs, which resolve to
  // an empty path.
  EXPECT_FALSE(MachineSession::Open(root_ / "elsewhere").ok());
  EXPECT_FALSE(MachineSession::Open(MachineLocationInputs{}).ok());
}

}  // namespace
}  // namespace zarnix::platform
