// The Virtual memory page: the size boxes' check, and the page driven
// through its controls over drives whose free space the test sets: a
// custom size moved to the optimum position, a refused size that stores
// nothing (yet counts as a change), the NT family's minimum 0, a row that
// cannot be optimized deselected, and a folder of the host that takes sizes
// but is never offered for optimizing.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "PrefsBench.h"
#include "prefs/Settings.h"
#include "prefs/vm/PagingSizeCheck.h"
#include "prefs/vm/VmPageData.h"

namespace zarnix::prefs::test {
namespace {

using system::vm::kPagingCustom;
using system::vm::kPagingNone;

TEST(PagingSizeCheck, TakesOnlyWholeSizesWithinTheDrive) {
  struct Case {
    const char* min;
    const char* max;
    const char* message;  // "" accepted
    std::int64_t wantMax;
  };
  // 100 MB on offer, 150 MB free on the drive.
  const Case cases[] = {
      {"64", "128", "", 128},
      {"100", "", "", 150},  // the whole offer; an empty maximum takes the drive's free space
      {"101", "200", kNoRoomText, 0},
      {"0", "10", "", 10},  // the NT family takes 0: the system sizes the file
      {"-5", "10", kBadMinimumText, 0},
      {"1.5", "10", kBadMinimumText, 0},
      {"abc", "10", kBadMinimumText, 0},
      {"99999999999999999999999", "", kBadMinimumText, 0},
      {"64", "32", kBadMaximumText, 0},
      {"64", "12x", kBadMaximumText, 0},
      {"64", "99999999999999999999999", kBadMaximumText, 0},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.min) + " / " + c.max);
    PagingSizeInput in;
    in.minText = c.min;
    in.maxText = c.max;
    in.spaceAvailableMB = 100;
    in.driveFreeMB = 150;
    const PagingSizeResult r = CheckPagingSizes(in);
    EXPECT_EQ(r.message, c.message);
    if (r.message.empty()) {
      EXPECT_EQ(r.maxMB, c.wantMax);
    }
  }
  // Windows 9x: at least MinPagingMB.
  PagingSizeInput small;
  small.minText = "16";
  small.spaceAvailableMB = 100;
  small.lowestMB = 32;
  EXPECT_EQ(CheckPagingSizes(small).message, kBadMinimumText);
}

// A drive that reports the free space the test gives it.
class SpaceDrive final : public platform::files::DriveFiles {
 public:
  SpaceDrive(platform::files::DriveFiles& inner, std::uint64_t freeMB) : inner_(inner), free_(freeMB << 20) {}
  std::string FileSystemName() const override { return inner_.FileSystemName(); }
  platform::files::FileStatus Stat(std::string_view p, platform::files::FileInfo& o) override { return inner_.Stat(p, o); }
  platform::files::FileStatus List(std::string_view f, std::vector<platform::files::FileInfo>& o) override {
    return inner_.List(f, o);
  }
  platform::files::FileStatus Read(std::string_view p, std::uint64_t off, std::span<std::uint8_t> o, std::size_t& g) override {
    return inner_.Read(p, off, o, g);
  }
  platform::files::FileStatus Create(std::string_view p, bool f) override { return inner_.Create(p, f); }
  platform::files::FileStatus Write(std::string_view p, std::uint64_t o, std::span<const std::uint8_t> d) override {
    return inner_.Write(p, o, d);
  }
  platform::files::FileStatus Truncate(std::string_view p, std::uint64_t s) override { return inner_.Truncate(p, s); }
  platform::files::FileStatus Rename(std::string_view f, std::string_view t) override { return inner_.Rename(f, t); }
  platform::files::FileStatus Delete(std::string_view p) override { return inner_.Delete(p); }
  platform::files::FileStatus MakeFolder(std::string_view p) override { return inner_.MakeFolder(p); }
  platform::files::FileStatus RemoveFolder(std::string_view p) override { return inner_.RemoveFolder(p); }
  platform::files::FileStatus SetAttributes(std::string_view p, std::uint32_t a) override {
    return inner_.SetAttributes(p, a);
  }
  platform::files::FileStatus SetTimes(std::string_view p, const platform::files::FileTimes& t) override {
    return inner_.SetTimes(p, t);
  }
  platform::files::FileStatus Space(platform::files::SpaceInfo& out) override {
    out.totalBytes = free_ * 2;
    out.freeBytes = free_;
    out.bytesPerCluster = 4096;
    return 0;
  }
  platform::files::FileStatus Flush() override { return 0; }
  std::string RecycleFolderName() const override { return "RECYCLER"; }

 private:
  platform::files::DriveFiles& inner_;
  std::uint64_t free_;
};

// C: a host folder holding a 768 MB paging file with 2000 MB free, D:
// FAT32 with 500 MB free, E: NTFS with 1000 MB free.
struct VmBench {
  // Each test gets its own machine folder: CTest runs them side by side.
  VmBench()
      : bench(std::string("vmpage-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
              platform::Edition::WinXP) {
    std::ofstream(bench.machine->Drive('C')->hostPath / "pagefile.sys").close();
    fs::resize_file(bench.machine->Drive('C')->hostPath / "pagefile.sys", 768ull << 20);
    c = std::make_unique<SpaceDrive>(*bench.cDrive, 2000);
    d = std::make_unique<SpaceDrive>(*bench.cDrive, 500);
    e = std::make_unique<SpaceDrive>(*bench.cDrive, 1000);
    bench.context->driveFiles = [this](char letter) -> platform::files::DriveFiles* {
      return letter == 'C' ? c.get() : letter == 'D' ? d.get() : letter == 'E' ? e.get() : nullptr;
    };
    system::vm::ReadPagingList({"C:\\pagefile.sys 768 1536"}, data.PagingTableOut);
    data.RecommendedPagingMB = 768;
    bench.context->vm = &data;
  }

  QTreeWidgetItem* Row(Settings& dialog, char letter) {
    auto* list = dialog.findChild<QTreeWidget*>("List(3)");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0).toStdString()[0] == letter) return list->topLevelItem(i);
    }
    return nullptr;
  }
  void Select(Settings& dialog, char letter) {
    auto* list = dialog.findChild<QTreeWidget*>("List(3)");
    list->clearSelection();
    list->setCurrentItem(Row(dialog, letter));
  }
  static void Click(Settings& dialog, const char* name) { dialog.findChild<QAbstractButton*>(name)->click(); }
  static void Type(Settings& dialog, const char* name, const char* text) {
    auto* box = dialog.findChild<QLineEdit*>(name);
    box->setText(text);
    emit box->textEdited(text);
  }
  // The page's step for a custom size: the drive's row, "Custom size",
  // the sizes typed (a maximum only when given), "Set".
  void SetCustom(Settings& dialog, char letter, const char* minMB, const char* maxMB = nullptr) {
    Select(dialog, letter);
    dialog.findChild<QRadioButton*>("Opt(6)")->click();
    Type(dialog, "Txt(3)", minMB);
    if (maxMB != nullptr) Type(dialog, "Txt(4)", maxMB);
    Click(dialog, "SwapCmd(3)");
  }
  static std::string RowText(QTreeWidgetItem* row) { return row->data(0, Qt::UserRole + 1).toString().toStdString(); }

  PrefsBench bench;
  VmPageData data;
  std::unique_ptr<SpaceDrive> c, d, e;
};

TEST(VmPage, SetsACustomSizeAndAsksForItsOptimizing) {
  VmBench v;
  Settings dialog(*v.bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Virtual memory"));
  dialog.show();
  // The drive with the paging file is selected first; its existing file
  // counts as free space the new one may take.
  EXPECT_EQ(v.RowText(v.Row(dialog, 'C')), "C:\t2768\t768 - 1536\thost folder: not optimized");
  EXPECT_EQ(v.RowText(v.Row(dialog, 'E')), "E:\t1000");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("Txt(3)")->text(), "768");

  v.SetCustom(dialog, 'E', "64", "128");
  EXPECT_EQ(v.RowText(v.Row(dialog, 'E')), "E:\t1000\t64 - 128");
  v.Select(dialog, 'C');
  dialog.findChild<QRadioButton*>("Opt(8)")->click();
  v.Click(dialog, "SwapCmd(3)");
  EXPECT_EQ(v.RowText(v.Row(dialog, 'C')), "C:\t2000\thost folder: not optimized");

  v.Click(dialog, "SwapCmd(0)");
  auto* optimize = dialog.findChild<QCheckBox*>("PageChk");
  v.Select(dialog, 'E');
  ASSERT_TRUE(optimize->isEnabled());
  optimize->click();
  v.Click(dialog, "SwapCmd(0)");

  EXPECT_FALSE(v.bench.context->results.CancelRequested);
  EXPECT_EQ(system::vm::WritePagingList(v.data.PagingTableIn), std::vector<std::string>{"E:\\pagefile.sys 64 128"});
  EXPECT_EQ(v.data.NewPagingMB, 64);
  EXPECT_EQ(v.data.NewPagingMaxMB, 128);
  EXPECT_EQ(v.data.CurrentDrive, 3);
}

TEST(VmPage, ARefusedSizeStoresNothingAndAFolderIsNeverOptimized) {
  VmBench v;
  Settings dialog(*v.bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Virtual memory"));
  dialog.show();
  // D: offers 500 - 32 - 8 MB for a custom size: one more is refused.
  v.SetCustom(dialog, 'D', "461");
  ASSERT_FALSE(v.bench.boxes.shown.empty());
  EXPECT_EQ(v.bench.boxes.shown.back(), kNoRoomText);
  EXPECT_EQ(v.data.PagingTableIn[2].Kind, kPagingNone);
  // "Set" was pressed: that is a change to apply, the entry unchanged.
  v.Click(dialog, "SwapCmd(0)");
  EXPECT_TRUE(v.data.PagingChanged);
  EXPECT_TRUE(dialog.findChild<QAbstractButton*>("SwapCmd(0)")->isEnabled());

  // Back, the whole offer is accepted; the host folder's custom size
  // cannot be optimized.
  v.Click(dialog, "SwapCmd(4)");
  v.SetCustom(dialog, 'D', "460");
  EXPECT_EQ(v.data.PagingTableIn[2].Kind, kPagingCustom);
  EXPECT_EQ(v.data.PagingTableIn[2].MaxMB, 500);
  v.Click(dialog, "SwapCmd(0)");
  v.Select(dialog, 'C');
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("PageChk")->isEnabled());
  v.Select(dialog, 'D');
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("PageChk")->isEnabled());
}

TEST(VmPage, NtMinimumZeroIsStoredAndOnlyACustomRowStaysSelectedForOptimizing) {
  VmBench v;
  Settings dialog(*v.bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Virtual memory"));
  dialog.show();
  v.SetCustom(dialog, 'E', "0", "64");
  EXPECT_TRUE(v.bench.boxes.shown.empty()) << v.bench.boxes.shown.front();
  EXPECT_EQ(v.data.PagingTableIn[3].Kind, kPagingCustom);
  EXPECT_EQ(v.data.PagingTableIn[3].MaxMB, 64);

  // D: has no paging file: selected when the second step opens, it is
  // deselected and cannot be optimized.
  v.Select(dialog, 'D');
  v.Click(dialog, "SwapCmd(0)");
  auto* list = dialog.findChild<QTreeWidget*>("List(3)");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("PageChk")->isEnabled());
  v.Select(dialog, 'D');
  EXPECT_TRUE(list->selectedItems().isEmpty());
  v.Select(dialog, 'E');
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems().front()->text(0).toStdString().substr(0, 2), "E:");
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("PageChk")->isEnabled());
}

TEST(VmPage, ApplyWithNothingChangedCancels) {
  VmBench v;
  Settings dialog(*v.bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Virtual memory"));
  dialog.show();
  v.Click(dialog, "SwapCmd(0)");
  auto* apply = dialog.findChild<QAbstractButton*>("SwapCmd(0)");
  EXPECT_EQ(apply->text(), "Apply");
  EXPECT_FALSE(apply->isEnabled());
  v.Click(dialog, "SwapCmd(1)");
  EXPECT_TRUE(v.bench.context->results.CancelRequested);
}

}  // namespace
}  // namespace zarnix::prefs::test
