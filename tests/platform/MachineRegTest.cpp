// `zarnix-machine reg`: every value type added, queried, exported and
// imported into a fresh machine, whose registry files then equal the
// first machine's byte for byte; bad input refused with the registry files
// unchanged; a large import written as one change; a UTF-16 file imported
// as its UTF-8 twin is.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <map>
#include <sstream>

#include "MachineTestSupport.h"
#include "platform/MachineTool.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

struct Ran {
  int code;
  std::string out, err;
};

class MachineRegTest : public ::testing::Test {
 protected:
  Ran Tool(const std::string& machine, std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", (tmp_.Path() / machine).string()});
    std::ostringstream out, err;
    const int code = RunMachineTool(args, out, err, context_);
    return {code, out.str(), err.str()};
  }
  // Every registry file of a machine, by name.
  std::map<std::string, std::string> RegistryFiles(const std::string& machine) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(tmp_.Path() / machine / "registry")) {
      if (e.path().extension() != ".reg") continue;
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  TempDir tmp_;
  MachineToolContext context_;
};

struct TypedValue {
  const char* key;
  const char* name;  // "" for the default value (/ve)
  const char* type;
  const char* data;
  const char* queried;  // the value's line as query prints it
};

const TypedValue kValues[] = {
    {"HKLM\\Software\\RegTest", "Text", "REG_SZ", "a \"quoted\" \\ text", "    Text    REG_SZ    a \"quoted\" \\ text"},
    {"HKLM\\Software\\RegTest", "Path", "REG_EXPAND_SZ", "%SystemRoot%\\x", "    Path    REG_EXPAND_SZ    %SystemRoot%\\x"},
    {"HKLM\\Software\\RegTest", "Count", "REG_DWORD", "0xFFFFFFFF", "    Count    REG_DWORD    0xffffffff"},
    {"HKLM\\Software\\RegTest", "Small", "REG_DWORD", "42", "    Small    REG_DWORD    0x2a"},
    {"HKLM\\Software\\RegTest\\Deeper", "Raw", "REG_BINARY", "00ff7F10", "    Raw    REG_BINARY    00FF7F10"},
    {"HKEY_LOCAL_MACHINE\\Software\\RegTest", "List", "REG_MULTI_SZ", "one\\0two words\\0three",
     "    List    REG_MULTI_SZ    one\\0two words\\0three"},
    {"HKLM\\Software\\RegTest", "", "REG_SZ", "the default", "    (Default)    REG_SZ    the default"},
    {"HKCU\\Software\\RegTest", "User", "REG_SZ", "in the user's root", "    User    REG_SZ    in the user's root"},
};

std::vector<std::string> AddArgs(const TypedValue& v) {
  std::vector<std::string> args = {"reg", "add", v.key};
  if (*v.name) {
    args.insert(args.end(), {"/v", v.name});
  } else {
    args.push_back("/ve");
  }
  args.insert(args.end(), {"/t", v.type, "/d", v.data, "/f"});
  return args;
}

TEST_F(MachineRegTest, EveryTypeRoundTripsThroughExportAndImportIntoAFreshMachine) {
  ASSERT_EQ(Tool("a", {"init"}).code, 0);
  ASSERT_EQ(Tool("b", {"init"}).code, 0);
  for (const TypedValue& v : kValues) {
    const Ran added = Tool("a", AddArgs(v));
    ASSERT_EQ(added.code, 0) << v.name << ": " << added.err;
    std::vector<std::string> query = {"reg", "query", v.key};
    if (*v.name) {
      query.insert(query.end(), {"/v", v.name});
    } else {
      query.push_back("/ve");
    }
    const Ran q = Tool("a", query);
    EXPECT_EQ(q.code, 0) << q.err;
    EXPECT_NE(q.out.find(std::string(v.queried) + "\n"), std::string::npos) << q.out;
  }
  // The whole key lists its values in the order they were added, then its subkey.
  const Ran all = Tool("a", {"reg", "query", "HKLM\\Software\\RegTest"});
  EXPECT_LT(all.out.find("    Text "), all.out.find("    Path ")) << all.out;
  EXPECT_NE(all.out.find("\nHKEY_LOCAL_MACHINE\\Software\\RegTest\\Deeper\n"), std::string::npos) << all.out;

  for (const char* root : {"HKLM", "HKCU"}) {
    const fs::path file = tmp_.Path() / (std::string(root) + ".reg");
    const Ran exported = Tool("a", {"reg", "export", std::string(root) + "\\Software\\RegTest", file.string(), "/y"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const Ran imported = Tool("b", {"reg", "import", file.string()});
    ASSERT_EQ(imported.code, 0) << imported.err;
  }
  const auto a = RegistryFiles("a"), b = RegistryFiles("b");
  ASSERT_FALSE(a.empty());
  for (const auto& [name, text] : a) {
    ASSERT_TRUE(b.count(name)) << name;
    EXPECT_EQ(text, b.at(name)) << name << " differs after the round trip";
  }

  // Deleting a value, then the key with its subkey.
  EXPECT_EQ(Tool("a", {"reg", "delete", "HKLM\\Software\\RegTest", "/v", "Text", "/f"}).code, 0);
  EXPECT_EQ(Tool("a", {"reg", "query", "HKLM\\Software\\RegTest", "/v", "Text"}).code, 1);
  EXPECT_EQ(Tool("a", {"reg", "delete", "HKLM\\Software\\RegTest", "/f"}).code, 0);
  const Ran gone = Tool("a", {"reg", "query", "HKLM\\Software\\RegTest\\Deeper"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.err.find("unable to find"), std::string::npos) << gone.err;
}

TEST_F(MachineRegTest, BadInputIsRefusedAndTheFilesStayAsTheyWere) {
  ASSERT_EQ(Tool("m", {"init"}).code, 0);
  ASSERT_EQ(Tool("m", {"reg", "add", "HKLM\\Software\\Keep", "/v", "Old", "/d", "x"}).code, 0);
  const fs::path malformed = tmp_.Path() / "bad.reg";
  std::ofstream(malformed) << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n"
                              "\"Fine\"=\"yes\"\r\n\"Broken\"=dword:xyz\r\n";
  const fs::path deletes = tmp_.Path() / "deletes.reg";
  std::ofstream(deletes) << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Keep]\r\n"
                            "\"Old\"=-\r\n";
  const fs::path notReg = tmp_.Path() / "notes.txt";
  std::ofstream(notReg) << "just some text\n";
  const fs::path folder = tmp_.Path() / "folder.reg";
  fs::create_directory(folder);
  // Sparse: one byte past the limit costs no disk.
  const fs::path huge = tmp_.Path() / "huge.reg";
  std::ofstream(huge) << "Windows Registry Editor Version 5.00\r\n";
  fs::resize_file(huge, (std::uint64_t{64} << 20) + 1);
  // Two roots, the second of which cannot be written (a link planted at
  // its temporary file's name): the first root's file must not change
  // either, although it is written before the second would be.
  const fs::path twoRoots = tmp_.Path() / "two-roots.reg";
  std::ofstream(twoRoots) << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\New]\r\n"
                             "\"A\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"B\"=\"2\"\r\n";
  fs::create_symlink(tmp_.Path() / "elsewhere", tmp_.Path() / "m" / "registry" / "HKEY_LOCAL_MACHINE.reg.tmp");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"reg", "add", "HKXX\\Software\\Keep", "/v", "A", "/d", "b"}, 2, "unknown root key \"HKXX\""},
      {{"reg", "add", "HKLM\\Software\\Keep", "/v", "A", "/t", "REG_QWORDISH", "/d", "1"}, 2, "unknown type"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/v", "A", "/t", "REG_DWORD", "/d", "12x"}, 2, "must be a number"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/v", "A", "/t", "REG_DWORD", "/d", "4294967296"}, 2, "32 bits"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/v", "A", "/t", "REG_BINARY", "/d", "abc"}, 2, "pairs of hex digits"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/v"}, 2, "/v needs a value name"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/t", "REG_SZ"}, 2, "/t and /d need /v NAME or /ve"},
      {{"reg", "add", "HKLM\\Software\\Keep", "/q"}, 2, "unknown switch /q"},
      {{"reg", "delete", "HKLM"}, 2, "a root key cannot be deleted"},
      {{"reg", "query", "HKLM\\Software\\Missing"}, 1, "unable to find"},
      {{"reg", "import", malformed.string()}, 2, "nothing was imported"},
      {{"reg", "import", notReg.string()}, 2, "not a registry file"},
      {{"reg", "import", deletes.string()}, 2, "line 4: deletes a value, which import does not do"},
      {{"reg", "import", (tmp_.Path() / "none.reg").string()}, 1, "Cannot read"},
      {{"reg", "import", folder.string()}, 2, "is a folder, not a file"},
      {{"reg", "import", "/dev/zero"}, 2, "/dev/zero is not a regular file"},
      {{"reg", "import", huge.string()}, 2, "is larger than 64 MiB"},
      {{"reg", "import", twoRoots.string()}, 1, "is a symbolic link"},
      {{"reg", "frob", "HKLM"}, 2, "not expected"},
  };
  const auto before = RegistryFiles("m");
  for (const Case& c : cases) {
    const Ran r = Tool("m", c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.err.rfind("zarnix-machine: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(RegistryFiles("m") == before) << c.args[1] << " changed the registry";
  }
}

// The renames inotify saw in a folder, by the name renamed to: each is one
// complete write of that file. Both halves of a rename are watched: inotify
// merges an event into the one queued before it when they look alike, and
// a run of "moved to" events alone would read as one.
class RenameCounter {
 public:
  explicit RenameCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~RenameCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return watch_ >= 0; }
  // Reads what is queued; false when the queue overflowed (events lost).
  bool Collect(std::map<std::string, int>& renames) {
    alignas(inotify_event) char buf[65536];
    bool whole = true;
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_Q_OVERFLOW) whole = false;
        if ((e->mask & IN_MOVED_TO) && e->len > 0) ++renames[e->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return whole;
  }

 private:
  int fd_;
  int watch_ = -1;
};

TEST_F(MachineRegTest, ImportOfFourThousandKeysWritesTheRegistryFileOnce) {
  ASSERT_EQ(Tool("m", {"init"}).code, 0);
  ASSERT_EQ(Tool("m", {"reg", "add", "HKLM\\Software\\Keep", "/v", "Old", "/d", "x"}).code, 0);
  const fs::path file = tmp_.Path() / "many.reg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < 4000; ++i) {
      out << "[HKEY_LOCAL_MACHINE\\Software\\Many\\Key" << i << "]\r\n\"N\"=dword:" << std::hex << i << std::dec
          << "\r\n\r\n";
    }
  }
  RenameCounter counter(tmp_.Path() / "m" / "registry");
  ASSERT_TRUE(counter.Watching());
  const Ran imported = Tool("m", {"reg", "import", file.string()});
  ASSERT_EQ(imported.code, 0) << imported.err;
  std::map<std::string, int> renames;
  ASSERT_TRUE(counter.Collect(renames)) << "more renames than inotify could queue";
  EXPECT_EQ(renames, (std::map<std::string, int>{{"HKEY_LOCAL_MACHINE.reg", 1}}));

  const Ran last = Tool("m", {"reg", "query", "HKLM\\Software\\Many\\Key3999", "/v", "N"});
  EXPECT_NE(last.out.find("    N    REG_DWORD    0xf9f\n"), std::string::npos) << last.out << last.err;
  const Ran kept = Tool("m", {"reg", "query", "HKLM\\Software\\Keep", "/v", "Old"});
  EXPECT_NE(kept.out.find("    Old    REG_SZ    x\n"), std::string::npos) << kept.out << kept.err;
}

// Windows' registry editor and `reg export` write UTF-16LE with a
// byte-order mark; such a file imports as its UTF-8 twin does, keys of two
// roots, a key without values and text beyond ASCII included.
TEST_F(MachineRegTest, Utf16FileWithByteOrderMarkImportsAsItsUtf8Twin) {
  const fs::path utf8 = tmp_.Path() / "twin-utf8.reg";
  std::ofstream(utf8, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Twin]\r\n@=\"default\"\r\n\"Text\"=\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n"
         "\"Count\"=dword:0000002a\r\n\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Twin\\Empty]\r\n\r\n"
         "[HKEY_CURRENT_USER\\Software\\Twin]\r\n\"User\"=hex(2):25,00,41,00,25,00,00,00\r\n";
  const fs::path utf16 = tmp_.Path() / "twin-utf16.reg";
  // Run sends the command's own output away, so the file is written inside.
  // (Paths appended, not Quoted(): GCC 12 warns falsely inside that one.)
  std::string command = "{ { printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE '";
  command.append(utf8.string()).append("'; } > '").append(utf16.string()).append("'; }");
  ASSERT_EQ(testing::Run(command), 0);
  for (const char* machine : {"u8", "u16"}) ASSERT_EQ(Tool(machine, {"init"}).code, 0);
  const Ran fromUtf8 = Tool("u8", {"reg", "import", utf8.string()});
  ASSERT_EQ(fromUtf8.code, 0) << fromUtf8.err;
  const Ran fromUtf16 = Tool("u16", {"reg", "import", utf16.string()});
  ASSERT_EQ(fromUtf16.code, 0) << fromUtf16.err;
  EXPECT_TRUE(RegistryFiles("u8") == RegistryFiles("u16"));

  const Ran text = Tool("u16", {"reg", "query", "HKLM\\Software\\Twin", "/v", "Text"});
  EXPECT_NE(text.out.find("    Text    REG_SZ    caf\xC3\xA9 \xE2\x82\xAC\n"), std::string::npos) << text.out;
  EXPECT_EQ(Tool("u16", {"reg", "query", "HKLM\\Software\\Twin\\Empty"}).code, 0);
  const Ran user = Tool("u16", {"reg", "query", "HKCU\\Software\\Twin", "/v", "User"});
  EXPECT_NE(user.out.find("    User    REG_EXPAND_SZ    %A%\n"), std::string::npos) << user.out;
}

}  // namespace
}  // namespace zarnix::platform
