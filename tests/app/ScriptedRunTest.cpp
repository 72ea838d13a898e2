// The script that stands in for a person at the window: what it accepts,
// what it refuses, and how its answers meet the message boxes.
#include <gtest/gtest.h>

#include "tests/devprograms/ScriptedRun.h"
#include "platform/MessageBoxService.h"

namespace zarnix::app {
namespace {

TEST(RunScriptTest, ReadsStepsAndAnswersInOrder) {
  const auto script = ParseRunScript(
      "# a comment\n"
      "menu Tools2(0)\r\n"
      "\n"
      "select List(3) E:\n"
      "type Txt(3) 64 MB\n"
      "answer OK Shutdown all\n"
      "click SwapCmd(0)\n"
      "answer No\n"
      "wait Image1(10)\n"
      "pause 1.5\n");
  ASSERT_TRUE(script.ok()) << script.error().message;
  ASSERT_EQ(script->steps.size(), 6u);
  EXPECT_EQ(script->steps[0].verb, "menu");
  EXPECT_EQ(script->steps[0].name, "Tools2(0)");
  EXPECT_EQ(script->steps[1].text, "E:");
  EXPECT_EQ(script->steps[2].text, "64 MB");
  EXPECT_EQ(script->steps[3].name, "SwapCmd(0)");
  EXPECT_EQ(script->steps[4].verb, "wait");
  EXPECT_EQ(script->steps[4].name, "Image1(10)");
  EXPECT_EQ(script->steps[5].verb, "pause");
  EXPECT_EQ(script->steps[5].name, "1.5");
  ASSERT_EQ(script->answers.size(), 2u);
  EXPECT_EQ(script->answers[0].id, platform::kIdOk);
  EXPECT_EQ(script->answers[0].textStart, "Shutdown all");
  EXPECT_EQ(script->answers[1].id, platform::kIdNo);
  EXPECT_EQ(script->answers[1].textStart, "");
}

TEST(RunScriptTest, RefusesWhatItCannotPlayNamingTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"menu Tools2(0)\nwave Hello\n", "script line 2: no such step \"wave\""},
      {"answer Maybe\n", "script line 1: no such answer \"Maybe\""},
      {"click\n", "script line 1: no control named"},
      {"type Txt(3)\n", "script line 1: type needs a text"},
      {"select List(3)\n", "script line 1: select needs a text"},
      {"wait\n", "script line 1: no control named"},
      {"pause\n", "script line 1: pause needs a number of seconds from 0 to 600"},
      {"pause soon\n", "script line 1: pause needs a number of seconds from 0 to 600"},
      {"pause 2s\n", "script line 1: pause needs a number of seconds from 0 to 600"},
      {"pause -1\n", "script line 1: pause needs a number of seconds from 0 to 600"},
      {"pause 601\n", "script line 1: pause needs a number of seconds from 0 to 600"},
  };
  for (const auto& c : cases) {
    const auto script = ParseRunScript(c.text);
    ASSERT_FALSE(script.ok()) << c.text;
    EXPECT_EQ(script.error().message, c.message);
  }
}

TEST(RunScriptTest, AnswersGoToTheBoxesTheyNameAndTheRestChangeNothing) {
  ScriptedMessageBox boxes({{platform::kIdOk, "Shutdown all"}, {platform::kIdYes, ""}});
  // A notice the script did not wait for gets OK and leaves the answers.
  EXPECT_EQ(boxes.Show("Defrag preferences are initialized", "Zarnix", platform::kMbOk), platform::kIdOk);
  // A question it did not name gets the answer that changes nothing.
  EXPECT_EQ(boxes.Show("Delete everything?", "Zarnix", platform::kMbOkCancel), platform::kIdCancel);
  // Line breaks read as blanks.
  EXPECT_EQ(boxes.Show("Shutdown all applications and\rbegin?", "Zarnix", platform::kMbOkCancel), platform::kIdOk);
  EXPECT_EQ(boxes.Show("Continue?", "Zarnix", platform::kMbYesNo), platform::kIdYes);
  EXPECT_EQ(boxes.Show("Continue?", "Zarnix", platform::kMbYesNo), platform::kIdNo);
}

}  // namespace
}  // namespace zarnix::app
