// The clean restart page's OK reports the "Batch defrag" box as it
// stands, whatever an earlier answer in the same context was.
#include <QAbstractButton>
#include <QCheckBox>

#include "PrefsBench.h"
#include "prefs/Settings.h"

namespace zarnix::prefs::test {
namespace {

TEST(CleanRestartPage, OkTakesTheBoxEitherWay) {
  PrefsBench bench("cleanrestart", platform::Edition::WinXP);
  ASSERT_TRUE(bench.machine);
  bench.ReadSettings();
  for (const bool checked : {true, false, true}) {
    SCOPED_TRACE(checked);
    bench.context->results.CombineWithBatch = !checked;
    Settings dialog(*bench.context, SettingsPages());
    ASSERT_TRUE(dialog.Activate("Clean restart"));
    dialog.show();
    dialog.findChild<QCheckBox*>("BatchChk(1)")->setChecked(checked);
    dialog.findChild<QAbstractButton*>("CrCmd(0)")->click();
    EXPECT_EQ(bench.context->results.CombineWithBatch, checked);
    EXPECT_FALSE(bench.context->results.CancelRequested);
  }
}

}  // namespace
}  // namespace zarnix::prefs::test
