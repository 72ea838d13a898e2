// Disconnecting LAN users before a restart, over the machine's simulated
// session file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "system/restart/LanDisconnect.h"

namespace zarnix::system::restart {
namespace {

class LanDisconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lanusers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  LanServices Services(platform::LanSessions& sessions, bool nt, bool answerOk) {
    LanServices s{sessions, nt, true, {}, {}, {}};
    s.askOkCancel = [this, answerOk](const std::string& prompt) {
      prompts_.push_back(prompt);
      return answerOk;
    };
    s.showError = [this](const std::string& text) { errors_.push_back(text); };
    return s;
  }

  std::filesystem::path dir_;
  std::vector<std::string> prompts_, errors_;
};

TEST_F(LanDisconnect, AnswersAndOutcomes) {
  struct Case {
    const char* name;
    bool library;
    bool nt;
    bool answerOk;
    bool quiet;
    bool oneRefuses;  // the service will not end the second session
    bool result;
    bool quit;
    std::size_t left;
    const char* error;
  };
  const Case cases[] = {
      {"no library", false, true, true, false, false, true, false, 2, nullptr},
      {"cancel", true, true, false, false, false, false, true, 2, nullptr},
      {"ok nt", true, true, true, false, false, true, false, 0, nullptr},
      {"ok 9x", true, false, true, false, false, true, false, 0, nullptr},
      {"quiet asks nothing", true, true, false, true, false, true, false, 0, nullptr},
      {"one cannot go", true, true, true, false, true, false, true, 1, "Disconnect failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_.clear();
    errors_.clear();
    const std::filesystem::path file = dir_ / (std::string(c.name) + ".txt");
    platform::LanSessions sessions(file);
    ASSERT_TRUE(sessions.Add("OFFICE", "anna").ok());
    ASSERT_TRUE(sessions.Add("LAB", "ben").ok());
    LanServices s = Services(sessions, c.nt, c.answerOk);
    s.libraryPresent = c.library;
    if (c.oneRefuses) {
      s.disconnect = [&](const platform::LanSession& session) {
        return session.user != "ben" && DisconnectSession(sessions, session, c.nt);
      };
    }
    bool quit = false;
    EXPECT_EQ(DisconnectLanUsers(s, c.quiet, quit), c.result);
    EXPECT_EQ(quit, c.quit);
    EXPECT_EQ(sessions.List().value().size(), c.left);
    if (c.library && !c.quiet) {
      EXPECT_EQ(prompts_, std::vector<std::string>{"There are 2 user(s) connected to your system.\r"
                                                   "Disconnect these users and continue shutdown?"});
    } else {
      EXPECT_TRUE(prompts_.empty());
    }
    EXPECT_EQ(errors_, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

TEST_F(LanDisconnect, NoSessionsMeansNoQuestion) {
  platform::LanSessions sessions(dir_ / "none.txt");
  LanServices s = Services(sessions, true, false);
  bool quit = false;
  EXPECT_TRUE(DisconnectLanUsers(s, false, quit));
  EXPECT_FALSE(quit);
  EXPECT_TRUE(prompts_.empty());
}

}  // namespace
}  // namespace zarnix::system::restart
