#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ScriptedMessageBox.h"
#include "platform/UnattendedMessageBox.h"

namespace zarnix::platform {
namespace {

TEST(ScriptedMessageBox, AnswersInOrderThenDefaultAndRecords) {
  ScriptedMessageBox box;
  box.QueueAnswer(kIdYes);
  box.QueueAnswer(kIdNo);
  box.SetDefaultAnswer(kIdCancel);
  EXPECT_EQ(box.Show("one", "Zarnix", kMbYesNo), kIdYes);
  EXPECT_EQ(box.Show("two", "Zarnix", kMbYesNo), kIdNo);
  EXPECT_EQ(box.Show("three", "Other", kMbOkCancel | kMbIconStop), kIdCancel);
  ASSERT_EQ(box.ShownBoxes().size(), 3u);
  EXPECT_EQ(box.ShownBoxes()[2].text, "three");
  EXPECT_EQ(box.ShownBoxes()[2].caption, "Other");
  EXPECT_EQ(box.ShownBoxes()[2].style, kMbOkCancel | kMbIconStop);
}

TEST(UnattendedMessageBox, ReturnsTheSafeAnswerAndLogsTheText) {
  std::vector<std::string> lines;
  UnattendedMessageBox box([&](const std::string& l) { lines.push_back(l); });
  struct Case { std::int32_t style; std::int32_t answer; };
  const Case cases[] = {
      {kMbOk | kMbIconExclamation, kIdOk},
      {kMbOkCancel | kMbSystemModal, kIdCancel},
      {kMbYesNo | kMbIconQuestion | kMbTopmost, kIdNo},
      {0x3, kIdCancel},  // Yes/No/Cancel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box.Show("Restart now?\r\nSecond line", "Zarnix", c.style), c.answer) << c.style;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Zarnix] Restart now?  Second line");
}

}  // namespace
}  // namespace zarnix::platform
