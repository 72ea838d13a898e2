// Pictures of the message boxes a script answers: one numbered picture per
// box, of the box the program shows (its buttons by the style), and the
// answer still comes from the script.
#include <gtest/gtest.h>

#include <QImage>
#include <unistd.h>

#include <filesystem>

#include "AppFakes.h"
#include "tests/devprograms/PicturedMessageBox.h"
#include "platform/MessageBoxService.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

TEST(PicturedMessageBox, EachBoxIsSavedInTurnAndTheScriptStillAnswers) {
  test::EnsureQtApplication();
  const fs::path folder = fs::temp_directory_path() / ("message-shots-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  test::ScriptedMessages script;
  script.answers = {platform::kIdCancel, platform::kIdYes};
  PicturedMessageBox boxes(script, folder.string());

  EXPECT_EQ(boxes.Show("Restart now?", "", platform::kMbOkCancel), platform::kIdCancel);
  EXPECT_EQ(boxes.Show("A much longer question that takes\rtwo lines?", "", platform::kMbYesNo), platform::kIdYes);
  EXPECT_EQ(script.shown, (std::vector<std::string>{"Restart now?", "A much longer question that takes\rtwo lines?"}));

  const QImage first(QString::fromStdString((folder / "message-01.png").string()));
  const QImage second(QString::fromStdString((folder / "message-02.png").string()));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  // The second box's text is longer and on two lines: its picture is the
  // larger one, so each picture is of its own box.
  EXPECT_GT(second.width() * second.height(), first.width() * first.height());
  EXPECT_FALSE(fs::exists(folder / "message-03.png"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zarnix::app
