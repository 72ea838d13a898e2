#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace zarnix::app {
namespace {

struct ModeCase {
  const char* arg;
  StartKind kind;
  const char* commandLine;
  bool autoRun;
  bool unattended;
  std::uint32_t priority;
};

TEST(ParseCommandLine, ModesFromTheArgument) {
  const ModeCase cases[] = {
      {"0", StartKind::Batch, "+", true, true, kAboveNormalPriority},
      {" 1 ", StartKind::Scheduled, "*", true, true, kAboveNormalPriority},
      {"2", StartKind::NoList, "", true, true, kAboveNormalPriority},
      {"-", StartKind::LowPriority, "-", false, true, kBelowNormalPriority},
      {"^1C", StartKind::VmStage, "C", true, true, kAboveNormalPriority},
      {"", StartKind::Interactive, "", false, false, kAboveNormalPriority},
      {"C: D:", StartKind::Interactive, "C: D:", false, false, kAboveNormalPriority},
      {"cd", StartKind::Interactive, "cd", false, false, kAboveNormalPriority},
      {"c,e", StartKind::Interactive, "c,e", false, false, kAboveNormalPriority},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.arg);
    const StartRequest r = ParseCommandLine(c.arg);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.CommandLine, c.commandLine);
    EXPECT_EQ(r.AutoRun, c.autoRun);
    EXPECT_EQ(r.unattended, c.unattended);
    EXPECT_EQ(r.PriorityClass, c.priority);
  }
  EXPECT_FALSE(ParseCommandLine("-").StartupsSuspended);
  EXPECT_EQ(ParseCommandLine("^3E").VmStage, 3);
  // "^0" repeats the preparing pass.
  EXPECT_EQ(ParseCommandLine("^0E").kind, StartKind::VmStage);
  EXPECT_EQ(ParseCommandLine("^0E").VmStage, -1);
}

// Arguments that are not a drive list start the program interactively
// without any drive to work, whatever letters they happen to contain.
TEST(ParseCommandLine, TextThatIsNotADriveListWorksNoDrive) {
  for (const char* arg : {"--help", "/s", "-defrag", "C:\\WINDOWS", "d;e", "0 1", "^9C", "^2C", "^1", "^1B", "c:.", "12"}) {
    SCOPED_TRACE(arg);
    const StartRequest r = ParseCommandLine(arg);
    EXPECT_EQ(r.kind, StartKind::Interactive);
    EXPECT_TRUE(r.CommandLine.empty());
    EXPECT_FALSE(r.unattended);
  }
}

TEST(DriveLettersOf, ListsInOrderWithAnySeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"C: D:", "CD"}, {"cd", "CD"}, {"c,e", "CE"}, {" e:  c: ", "EC"}, {"", ""}, {"::", ""}, {"Z", "Z"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(DriveLettersOf(in), out);
  }
}

TEST(DriveIndexOf, BHasNoIndexAndLettersRoundTrip) {
  EXPECT_EQ(DriveIndexOf('a'), 0);
  EXPECT_EQ(DriveIndexOf('B'), -1);
  EXPECT_EQ(DriveIndexOf('c'), 1);
  EXPECT_EQ(DriveIndexOf('Z'), 24);
  EXPECT_EQ(DriveIndexOf('1'), -1);
  for (int i = 0; i <= 24; ++i) EXPECT_EQ(DriveIndexOf(DriveLetterOf(i)), i);
  EXPECT_EQ(DriveLetterOf(25), '\0');
}

}  // namespace
}  // namespace zarnix::app
