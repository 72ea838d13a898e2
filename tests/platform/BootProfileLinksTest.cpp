// The user profile's sample folders and files a start puts on C: are made
// without following a link planted there: the profile folder, one sample
// folder, or a sample file left as a dangling link, each pointing outside
// the machine. Nothing outside may change, the link stays, and the start
// tells of the refusal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <sstream>

#include "platform/boot/MachineBoot.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

const fs::path kProfile = fs::path("Documents and Settings") / "Owner";

int Boot(BootMachineFixture& f, std::string& output) {
  std::ostringstream out;
  RecordingRunner runner;
  const int rc = platform::BootMachine(f.Machine(), f.Registry(), platform::BootOptions{}, runner.Runner(), out);
  output = out.str();
  return rc;
}

// Everything below the folder, by relative path and content.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string content = "<dir>";
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    m[fs::relative(e.path(), dir).string()] = content;
  }
  return m;
}

TEST(BootProfileLinks, MissingSamplesAreMadeAgainWithTheirAges) {
  BootMachineFixture f;
  fs::remove_all(f.C() / kProfile);
  std::string out;
  EXPECT_EQ(Boot(f, out), 0) << out;
  const fs::path cookie = f.C() / kProfile / "Cookies" / "owner@example[1].txt";
  EXPECT_EQ(f.ReadC((kProfile / "Cookies" / "owner@example[1].txt").string()), "visits\n3\nexample.com/\n");
  struct stat st {};
  ASSERT_EQ(::stat(cookie.c_str(), &st), 0);
  const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - st.st_mtim.tv_sec;
  EXPECT_NEAR(static_cast<double>(age), 40.0 * 24 * 3600, 600.0);
  EXPECT_TRUE(fs::is_directory(f.C() / kProfile / "Local Settings" / "History" / "History.IE5"));
  EXPECT_TRUE(fs::is_regular_file(f.C() / kProfile / "Local Settings" / "Temp" / "Mixed" / "old.log"));
}

TEST(BootProfileLinks, LinksOnTheSamplesWayLeadNoWriteOutside) {
  struct Case {
    const char* what;
    fs::path inside;      // below C:, replaced by the link
    const char* outside;  // the link's target, below the outside folder
  };
  const Case cases[] = {
      {"the profile folder", kProfile, "folder"},
      {"a sample folder", kProfile / "Cookies", "folder"},
      {"a sample folder deeper down", kProfile / "Local Settings" / "Temp", "folder"},
      {"a sample file as a dangling link", kProfile / "Cookies" / "index.dat", "new.dat"},
      {"a sample folder as a dangling link", kProfile / "Local Settings" / "History", "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootMachineFixture f;
    const fs::path outside = f.Scratch() / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "folder" / "victim.txt") << "outside content\n";
    const auto before = Listing(outside);
    // The samples the new machine got go, so that the start makes them again.
    fs::remove_all(f.C() / c.inside);
    fs::create_directories((f.C() / c.inside).parent_path());
    fs::create_symlink(outside / c.outside, f.C() / c.inside);

    std::string out;
    EXPECT_EQ(Boot(f, out), 1) << out;
    EXPECT_EQ(Listing(outside), before) << out;
    EXPECT_TRUE(fs::is_symlink(f.C() / c.inside));
    EXPECT_NE(out.find("User profile: " + (f.C() / c.inside).string() +
                       " is a symbolic link; refused, nothing was written through it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Start-up finished (with problems; see above)"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace zarnix::testing
