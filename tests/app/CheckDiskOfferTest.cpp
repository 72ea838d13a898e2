// A pass that finds structure errors ends with the report's message and
// then offers Check disk on the drive, on the NT family and on Windows 9x
// alike.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/MachineToolsHost.h"
#include "app/Zarn.h"
#include "infra/Report.h"
#include "tests/TestPaths.h"
#include "tests/cli/CliCheckDamage.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

struct OfferCase {
  const char* name;
  platform::Edition edition;
};

class CheckDiskOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(CheckDiskOffer, AStructureErrorOpensCheckDiskOnTheDrive) {
  if (test::Shell("command -v mkfs.fat && command -v mcopy") != 0) GTEST_SKIP() << "dosfstools or mtools missing";
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-offer" / GetParam().name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const zarnix::testing::DamagedFat fat(dir / "d.img");
  fat.Apply(zarnix::testing::FatDamage::CrossLink);
  std::string error;
  auto machine = test::MachineWithImageDrive(dir / "machine", 'D', fat.Image().path(), GetParam().edition, error);
  ASSERT_TRUE(machine) << error;

  test::MachineWindow mw(*machine);
  mw.engine = std::make_unique<EngineDriveEngine>(mw.volumes.Drives(), mw.volumes, mw.infra.System, &mw.clock);
  MachineToolsHost tools(*machine, mw.table, mw.access, &mw.registry, *mw.engine, 0);
  ZarnServices services{*mw.engine, mw.host, mw.infra, mw.clock, mw.prefs, mw.interactive};
  services.tools = &tools;
  mw.window = std::make_unique<Zarn>(services);

  // Every modal window that opens is noted and closed.
  std::vector<std::string> opened;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&opened] {
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened.push_back(modal->windowTitle().toStdString());
      modal->close();
    }
  });
  poll.start(20);
  ASSERT_TRUE(mw.window->Load(""));
  mw.window->SelectAndMap(DriveIndexOf('D'));
  mw.window->RunAnalyze();
  poll.stop();

  bool structure = false;
  for (const std::string& m : mw.messages.shown) structure = structure || m.find(report_text::kStructureError) == 0;
  EXPECT_TRUE(structure) << "the pass did not find the cross-link";
  ASSERT_FALSE(opened.empty()) << "no Check disk was offered";
  EXPECT_EQ(opened.front().rfind("Check disk  D:", 0), 0u) << opened.front();
}

INSTANTIATE_TEST_SUITE_P(Editions, CheckDiskOffer,
                         ::testing::Values(OfferCase{"WinXP", platform::Edition::WinXP},
                                           OfferCase{"Win98SE", platform::Edition::Win98SE}),
                         [](const ::testing::TestParamInfo<OfferCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarnix::app
