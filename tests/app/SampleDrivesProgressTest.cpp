// The first start's progress window follows the sample-drive maker: every
// stage it reports is shown, and the bar is full when the last one is done,
// whichever drives are made.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/SampleDrivesProgress.h"
#include "platform/defaultmachine/DefaultMachine.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

TEST(SampleDrivesProgress, TheBarIsFullWhenTheMakerIsDone) {
  if (test::Shell("command -v mkfs.fat && command -v mkntfs") != 0) GTEST_SKIP() << "mkfs.fat or mkntfs missing";
  test::EnsureQtApplication();
  struct Case {
    const char* name;
    bool floppy, fat32, ntfs;
  };
  const Case cases[] = {{"floppy only", true, false, false}, {"all three", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-sample-progress";
    fs::remove_all(dir);
    platform::DefaultDriveOptions options;
    options.withFloppy = c.floppy;
    options.withFat32 = c.fat32;
    options.withNtfs = c.ntfs;
    options.fat32Bytes = 40ull << 20;  // small images: the stages are what counts here
    options.fat32SectorsPerCluster = 1;
    options.ntfsBytes = 24ull << 20;
    SampleDrivesProgress progress(options);
    EXPECT_TRUE(progress.Dialog().isVisible());
    EXPECT_EQ(progress.Dialog().value(), 0);
    std::vector<std::string> shown;
    options.progress = [&](const std::string& stage) {
      progress.Step(stage);
      shown.push_back(progress.Dialog().labelText().toStdString());
      // One step per stage, as far as the bar goes.
      EXPECT_EQ(progress.Dialog().value(), static_cast<int>(shown.size()));
    };
    auto made = platform::CreateDefaultDrives(dir, options);
    ASSERT_TRUE(made.ok()) << made.error().message;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Formatting A:...");
    EXPECT_EQ(progress.Dialog().value(), progress.Dialog().maximum());
    EXPECT_EQ(static_cast<int>(shown.size()), progress.Dialog().maximum()) << "one step per stage";
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace zarnix::app
