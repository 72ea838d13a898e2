// dudozav: restart and shut-down requests recorded on the machine, the
// schedule decision, and the schedule check starting the scheduled run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "infra/RegistryAccess.h"
#include "platform/boot/MachineBoot.h"
#include "platform/boot/RestartRequest.h"
#include "platform/registry/RegistryFiles.h"
#include "sibling/ScheduleCheck.h"
#include "sibling/Sibling.h"

namespace zarnix::sibling {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using platform::RegRoot;
using platform::RegValue;

chr::year_month_day Day(int y, unsigned m, unsigned d) { return chr::year{y} / chr::month{m} / chr::day{d}; }

class SiblingTest : public ::testing::Test {
 protected:
  SiblingTest() {
    char tmpl[] = "/tmp/zarnix-sibling-XXXXXX";
    if (::mkdtemp(tmpl)) dir_ = tmpl;
    auto m = platform::Machine::Create(dir_ / "machine", platform::Edition::WinXP, 256);
    EXPECT_TRUE(m) << m.error().message;
    if (m) machine_.emplace(std::move(*m));
    context_.programFolder = "/opt/zarnix/bin";
    context_.runProgram = [this](const std::vector<std::string>& argv) {
      calls_.push_back(argv);
      platform::ProgramOutcome r;
      r.started = true;
      r.exitCode = 0;
      return r;
    };
    context_.today = Day(2027, 1, 15);
  }
  ~SiblingTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Folder() const { return machine_->Folder().string(); }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    args.insert(args.begin(), {"--machine", Folder()});
    return RunSibling(args, out_, err_, context_);
  }

  void SetSchedule(std::optional<std::uint32_t> interval, const std::string& date, const std::string& drives) {
    platform::RegistryFiles reg(machine_->RegistryFolder());
    ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, kSettingsKeyPath), platform::kRegOk);
    if (interval) reg.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, "Interval", RegValue::Dword(*interval));
    reg.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, "Date", RegValue::String(date));
    reg.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, "AutoDefrag", RegValue::String(drives));
  }

  fs::path dir_;
  std::optional<platform::Machine> machine_;
  SiblingContext context_;
  std::vector<std::vector<std::string>> calls_;
  std::ostringstream out_, err_;
};

TEST_F(SiblingTest, RestartAndShutDownRecordTheRequestAsTheWindowDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"r", "restart\n"}, {"restart", "restart\n"}, {"s", "shutdown\n"}, {"shutdown", "shutdown\n"}};
  for (const auto& [command, content] : cases) {
    ASSERT_EQ(Run({command}), 0) << err_.str();
    std::ifstream in(machine_->StateFolder() / platform::kRestartRequestFile, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), content) << command;
  }
  // The machine's next start takes the request up.
  platform::RegistryFiles reg(machine_->RegistryFolder());
  std::ostringstream boot;
  platform::BootMachine(*machine_, reg, {}, nullptr, boot);
  EXPECT_NE(boot.str().find("Restart request: shutdown (taken up and removed)"), std::string::npos) << boot.str();
  EXPECT_FALSE(platform::ReadRestartRequest(*machine_).present);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SiblingTest, ScheduleDecisions) {
  struct Case {
    std::optional<std::uint32_t> interval;  // nullopt: value missing
    std::string date;
    std::string drives;
    bool due;
  };
  const chr::year_month_day today = Day(2027, 1, 15);
  const std::vector<Case> cases = {
      {1, "01/14/2027", "C", true},           // daily, yesterday
      {1, "01/15/2027", "C", false},          // daily, already today
      {7, "01/08/2027", "C,D", true},         // weekly, a week ago
      {7, "01/09/2027", "C,D", false},        // weekly, six days ago
      {7, "12/31/2026", "D", true},           // across a year end
      {1, "", "C", true},                     // schedule set, never run
      {0xFFFFFFFF, "", "C", false},           // -1: never
      {0x0000FFFF, "", "C", false},           // -1 in the low half, as a 16-bit setting reads it
      {std::nullopt, "", "C", false},         // no schedule stored
      {1, "", "", false},                     // no drives chosen
      {1, "garbage", "C", true},              // unreadable date does not block the schedule
      {7, "02/01/2027", "C", true},           // a date after today (clock set back)
  };
  for (const auto& c : cases) {
    SetSchedule(c.interval, c.date, c.drives);
    platform::RegistryFiles reg(machine_->RegistryFolder());
    if (!c.interval) reg.DeleteValue(RegRoot::LocalMachine, kSettingsKeyPath, "Interval");
    const ScheduleDecision d = CheckSchedule(ReadScheduleSettings(reg), today);
    EXPECT_EQ(d.due, c.due) << "interval " << (c.interval ? std::to_string(*c.interval) : "missing") << " date \""
                            << c.date << "\" drives \"" << c.drives << "\": " << d.reason;
  }
}

TEST_F(SiblingTest, ScheduleDates) {
  const std::vector<std::pair<std::string, std::optional<chr::year_month_day>>> cases = {
      {"01/15/2027", Day(2027, 1, 15)}, {"1/5/2027", Day(2027, 1, 5)},   {"02/29/2028", Day(2028, 2, 29)},
      {"02/29/2027", std::nullopt},     {"13/01/2027", std::nullopt},    {"01/15/27", std::nullopt},
      {"2027-01-15", std::nullopt},     {"01/15/2027/1", std::nullopt},  {"", std::nullopt},
      {"001/15/2027", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseScheduleDate(text), expected) << text;
  EXPECT_EQ(FormatScheduleDate(Day(2027, 1, 5)), "01/05/2027");
}

TEST_F(SiblingTest, ScheduleCheckStartsTheScheduledRunWhenDue) {
  SetSchedule(7, "01/01/2027", "C,D");
  ASSERT_EQ(Run({"c"}), 0) << err_.str();
  ASSERT_EQ(calls_.size(), 1u) << out_.str();
  EXPECT_EQ(calls_[0], (std::vector<std::string>{"/opt/zarnix/bin/zarnix", "--machine", Folder(), "1"}));
  EXPECT_NE(out_.str().find("Due: last run 01/01/2027, 14 day(s) ago"), std::string::npos) << out_.str();

  ASSERT_EQ(Run({"check", "--low-priority"}), 0);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].back(), "-");

  // --dry-run only tells; --today moves the check to another day.
  ASSERT_EQ(Run({"c", "--dry-run"}), 0);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_NE(out_.str().find("Would start: /opt/zarnix/bin/zarnix --machine " + Folder() + " 1"), std::string::npos);
  ASSERT_EQ(Run({"c", "--today", "01/03/2027"}), 0);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_NE(out_.str().find("Not due: last run 01/01/2027, 2 day(s) ago; next run after 5 more day(s)"),
            std::string::npos)
      << out_.str();
}

TEST_F(SiblingTest, ACheckThatStartsNothingArmsTheNextStartsCheck) {
  const std::string entry = "\"C:\\Program Files\\Zarnix\\Dudozav.exe\" c";
  auto runOnce = [&]() {
    platform::RegistryFiles reg(machine_->RegistryFolder());
    auto v = reg.GetValue(RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix");
    return v ? std::optional<std::string>(v->text) : std::nullopt;
  };
  auto clear = [&]() {
    platform::RegistryFiles reg(machine_->RegistryFolder());
    reg.DeleteValue(RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix");
  };
  struct Case {
    std::uint32_t interval;
    std::string date;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {7, "01/14/2027", {"c"}, entry},                    // not due: armed again
      {7, "01/14/2027", {"c", "--dry-run"}, std::nullopt},  // a dry run writes nothing
      {0xFFFFFFFF, "", {"c"}, std::nullopt},              // no schedule: nothing to check
      {1, "01/01/2027", {"c"}, std::nullopt},             // started: the program writes it when it exits
  };
  for (const auto& c : cases) {
    clear();
    SetSchedule(c.interval, c.date, "C");
    ASSERT_EQ(Run(c.args), 0) << err_.str();
    EXPECT_EQ(runOnce(), c.expected) << c.interval << " " << c.date << "\n" << out_.str();
  }
  // A stage entry of the program's own is never replaced.
  platform::RegistryFiles reg(machine_->RegistryFolder());
  reg.SetValue(RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix", RegValue::String("stage"));
  SetSchedule(7, "01/14/2027", "C");
  ASSERT_EQ(Run({"c"}), 0);
  EXPECT_EQ(runOnce(), "stage");
}

TEST_F(SiblingTest, NoSecondRunWhileTheFirstStillWorks) {
  SetSchedule(1, "", "C");
  // The first check's run is still going when the timer fires again.
  context_.runProgram = [this](const std::vector<std::string>& argv) {
    calls_.push_back(argv);
    std::ostringstream out, err;
    SiblingContext inner = context_;
    inner.runProgram = [this](const std::vector<std::string>& a) {
      calls_.push_back(a);
      return platform::ProgramOutcome{true, 0, ""};
    };
    EXPECT_EQ(RunSibling({"--machine", Folder(), "c"}, out, err, inner), 0) << err.str();
    EXPECT_NE(out.str().find("Not started: the scheduled run started by an earlier check is still running"),
              std::string::npos)
        << out.str();
    return platform::ProgramOutcome{true, 0, ""};
  };
  ASSERT_EQ(Run({"c"}), 0) << err_.str();
  EXPECT_EQ(calls_.size(), 1u);
  // Once it has ended, the next check may start one again.
  context_.runProgram = [this](const std::vector<std::string>& a) {
    calls_.push_back(a);
    return platform::ProgramOutcome{true, 0, ""};
  };
  ASSERT_EQ(Run({"c"}), 0);
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(SiblingTest, ScheduleCheckReportsAFailedRun) {
  SetSchedule(1, "", "C");
  context_.runProgram = [](const std::vector<std::string>&) {
    platform::ProgramOutcome r;
    r.error = "/opt/zarnix/bin/zarnix: No such file or directory";
    return r;
  };
  EXPECT_EQ(Run({"c"}), 1);
  EXPECT_NE(err_.str().find("Cannot start zarnix: /opt/zarnix/bin/zarnix: No such file or directory"),
            std::string::npos);
}

TEST_F(SiblingTest, UsageErrors) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"m"}, 2},
      {{"x"}, 2},
      {{}, 2},
      {{"r", "--dry-run"}, 2},
      {{"c", "--today", "15.01.2027"}, 2},
      {{"c", "--bogus"}, 2},
  };
  for (const auto& [args, code] : cases) {
    EXPECT_EQ(Run(args), code) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(err_.str().empty());
  }
  EXPECT_NE((Run({"m"}), err_.str()).find("served inside the program"), std::string::npos);
  // No machine there: a clear failure, nothing written.
  std::ostringstream out, err;
  EXPECT_EQ(RunSibling({"--machine", (dir_ / "none").string(), "r"}, out, err, context_), 1);
  EXPECT_NE(err.str().find("No machine in"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "none"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SiblingTest, HelpNamesEveryCommandAndTheMover) {
  std::ostringstream out, err;
  EXPECT_EQ(RunSibling({"--help"}, out, err, context_), 0);
  for (const char* word : {"restart", "shutdown", "check", "served inside the program", "Exit status:"}) {
    EXPECT_NE(out.str().find(word), std::string::npos) << word;
  }
  std::ostringstream checkOut, checkErr;
  EXPECT_EQ(RunSibling({"check", "--help"}, checkOut, checkErr, context_), 0);
  for (const char* word : {"Usage: dudozav c", "--dry-run", "--low-priority", "--today MM/DD/YYYY"}) {
    EXPECT_NE(checkOut.str().find(word), std::string::npos) << word << "\n" << checkOut.str();
  }
}

}  // namespace
}  // namespace zarnix::sibling
