// Every page driven offscreen by its control names on machines of four
// editions, with the registry file read back as text.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "PrefsBench.h"
#include "infra/Report.h"
#include "prefs/Settings.h"

namespace zarnix::prefs::test {
namespace {

using platform::Edition;
using platform::RegEdit;
using platform::RegValue;

struct PageStep {
  std::string verb;
  std::string target;
  std::string arg;
};

struct KeyLine {
  std::string key;
  std::string line;
};

struct PageCase {
  std::string name;
  Edition edition;
  std::string title;
  std::vector<RegEdit> seed;  // stored before the settings are read at start
  std::vector<PageStep> steps;
  std::vector<KeyLine> lines;          // present after the steps
  std::vector<std::string> emptyKeys;  // present without any value
  bool unchanged = false;              // the registry file is byte for byte as before
  bool closed = true;
  bool cancel = false;
  std::vector<std::string> messages;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const std::string kSettingsPath = "Software\\Halvorn\\Zarnix\\Settings";
const std::string kExcludedPath = kSettingsPath + "\\Excluded";

class PageRunner {
 public:
  PageRunner(PrefsBench& bench, const std::string& title) : bench_(bench), title_(title) { Open(); }

  void Run(const PageStep& s) {
    SCOPED_TRACE(s.verb + " " + s.target + " " + s.arg);
    if (s.verb == "click") {
      Find<QAbstractButton>(s.target)->click();
    } else if (s.verb == "check" || s.verb == "uncheck") {
      Line(s.target, s.arg)->setCheckState(s.verb == "check" ? Qt::Checked : Qt::Unchecked);
    } else if (s.verb == "type") {
      auto* edit = Find<QLineEdit>(s.target);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, QString::fromStdString(s.arg));
    } else if (s.verb == "choose") {
      auto* combo = Find<QComboBox>(s.target);
      const int i = combo->findText(QString::fromStdString(s.arg));
      ASSERT_GE(i, 0);
      combo->setCurrentIndex(i);
      emit combo->activated(i);
    } else if (s.verb == "pick") {
      auto* list = Find<QListWidget>(s.target);
      const auto found = list->findItems(QString::fromStdString(s.arg), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      list->setCurrentItem(found[0]);
    } else if (s.verb == "esc") {
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    } else if (s.verb == "closebox") {
      dialog_->close();
    } else if (s.verb == "reopen") {
      Open();
    } else if (s.verb == "checked" || s.verb == "unchecked") {
      EXPECT_EQ(Find<QAbstractButton>(s.target)->isChecked(), s.verb == "checked");
    } else if (s.verb == "text") {
      EXPECT_EQ(Find<QLineEdit>(s.target)->text().toStdString(), s.arg);
    } else if (s.verb == "lines") {
      auto* list = Find<QListWidget>(s.target);
      QStringList seen;
      for (int i = 0; i < list->count(); ++i) seen << list->item(i)->text();
      EXPECT_EQ(seen.join(",").toStdString(), s.arg);
    } else if (s.verb == "uncheckable") {
      // A host folder: neither a click nor the stored letters check it.
      QListWidgetItem* item = Line(s.target, s.arg);
      EXPECT_FALSE(item->flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
      EXPECT_EQ(item->checkState(), Qt::Unchecked);
    } else if (s.verb == "caption") {
      EXPECT_EQ(Find<QAbstractButton>(s.target)->text().toStdString(), s.arg);
    } else if (s.verb == "enabled" || s.verb == "disabled") {
      EXPECT_EQ(Find<QWidget>(s.target)->isEnabled(), s.verb == "enabled");
    } else {
      FAIL() << "unknown step";
    }
  }

  Settings& Dialog() { return *dialog_; }

 private:
  void Open() {
    dialog_.reset();
    bench_.NewContext();
    dialog_ = std::make_unique<Settings>(*bench_.context, SettingsPages());
    ASSERT_TRUE(dialog_->Activate(title_));
    dialog_->show();
  }

  template <typename W>
  W* Find(const std::string& name) {
    W* w = dialog_->findChild<W*>(QString::fromStdString(name));
    if (w == nullptr) ADD_FAILURE() << "no control " << name;
    return w;
  }

  QListWidgetItem* Line(const std::string& list, const std::string& start) {
    auto* l = Find<QListWidget>(list);
    for (int i = 0; i < l->count(); ++i) {
      if (l->item(i)->text().startsWith(QString::fromStdString(start))) return l->item(i);
    }
    ADD_FAILURE() << "no line " << start << " in " << list;
    static QListWidgetItem none;
    return &none;
  }

  PrefsBench& bench_;
  std::string title_;
  std::unique_ptr<Settings> dialog_;
};

std::vector<PageCase> Cases() {
  const std::string schedule = "Scheduled defrag preferences";
  const std::string batch = "Batch defrag preferences";
  const std::string defrag = "Defrag preferences";
  return {
      {"DailyWithDriveD", Edition::WinXP, schedule, {},
       {{"check", "List(0)", "D"}, {"click", "Opt(0)", ""}, {"click", "AutoCmd(0)", ""}},
       {{kSettingsKey, "\"Interval\"=dword:00000001"},
        {kSettingsKey, "\"AutoDefrag\"=\"D\""},
        {kSettingsKey, "\"Date\"=\"\""}}},
      {"DailyWithoutDriveIsNever", Edition::Win98SE, schedule,
       {RegEdit::Set(kSettingsPath, "AutoDefrag", RegValue::String("D,Q")),
        RegEdit::Set(kSettingsPath, "Interval", RegValue::Dword(7))},
       // Q: is no longer a drive of the machine: it checks nothing.
       {{"checked", "Opt(1)", ""}, {"lines", "List(0)", "C:,D:,E:"}, {"uncheck", "List(0)", "D"},
        {"click", "Opt(0)", ""}, {"click", "AutoCmd(0)", ""}, {"reopen", "", ""}, {"checked", "Opt(2)", ""}},
       {{kSettingsKey, "\"Interval\"=dword:ffffffff"}, {kSettingsKey, "\"AutoDefrag\"=\"\""},
        {kSettingsKey, "\"Date\"=\"\""}},
       {}, false, false},
      {"BatchDrivesAndShutdown", Edition::Win2000, batch,
       {RegEdit::Set(kSettingsPath, "BatchDefrag", RegValue::String("C"))},
       {{"disabled", "BatchCmd(0)", ""}, {"uncheckable", "List(1)", "C"}, {"check", "List(1)", "D"},
        {"check", "List(1)", "E"}, {"click", "BatchChk(0)", ""}, {"click", "BatchCmd(0)", ""}},
       {{kSettingsKey, "\"BatchDefrag\"=\"D,E\""}, {kSettingsKey, "\"BatchOff\"=dword:00000001"}}},
      {"ViewMaximizedWithoutTips", Edition::Win95, "View preferences",
       {RegEdit::Set(kSettingsPath, "WindowType", RegValue::Dword(1))},
       {{"choose", "Combo(2)", "Maximized"}, {"choose", "Combo(1)", "Hide"}, {"click", "DisplayCmd(1)", ""}},
       {{kSettingsKey, "\"WindowType\"=dword:00000002"}, {kSettingsKey, "\"Tips\"=dword:00000000"}}},
      {"LimitOfNothingBecomesOneAndSavesNothing", Edition::WinXP, defrag, {},
       {{"click", "DefragCmd(0)", ""}, {"click", "DefragChk(1)", ""}, {"type", "Txt(5)", "0"},
        {"click", "DefragCmd(0)", ""}, {"text", "Txt(5)", "1"}},
       {}, {}, true, false},
      {"LimitAbove999IsRefused", Edition::WinXP, defrag, {},
       {{"click", "DefragCmd(0)", ""}, {"click", "DefragChk(1)", ""}, {"type", "Txt(5)", "1500"},
        {"click", "DefragCmd(0)", ""}},
       {{kSettingsKey, "\"DefragLim\"=dword:000003e7"}, {kSettingsKey, "\"NoHugeDefrag\"=dword:00000001"}}},
      {"UncheckedLimitStillSavesItsNumber", Edition::Win98SE, defrag,
       {RegEdit::Set(kSettingsPath, "NoHugeDefrag", RegValue::Dword(1)),
        RegEdit::Set(kSettingsPath, "DefragLim", RegValue::Dword(40))},
       {{"click", "DefragCmd(0)", ""}, {"click", "DefragChk(1)", ""}, {"disabled", "Txt(5)", ""},
        {"click", "DefragCmd(0)", ""}},
       {{kSettingsKey, "\"DefragLim\"=dword:00000028"}, {kSettingsKey, "\"NoHugeDefrag\"=dword:00000000"}}},
      {"QuotedExtensionsStoredLowerCaseWithPeriod", Edition::Win95, defrag, {},
       {{"choose", "Combo(4)", "Disallow writes"}, {"click", "DefragCmd(0)", ""}, {"type", "Txt(6)", "\"MP3\""},
        {"click", "DefragCmd(3)", ""}, {"type", "Txt(6)", "\".Wav\""}, {"click", "DefragCmd(3)", ""},
        {"lines", "List(2)", "\"mp3\",\"wav\""}, {"click", "DefragCmd(0)", ""}},
       {{kExcludedKey, "\"0\"=\".mp3\""}, {kExcludedKey, "\"1\"=\".wav\""},
        {kSettingsKey, "\"BlockWrites\"=dword:00000001"}}},
      {"AddRefusesWhatCannotBeHonoured", Edition::WinXP, defrag, {},
       {{"click", "DefragCmd(0)", ""},
        {"type", "Txt(6)", "\"mp3"}, {"click", "DefragCmd(3)", ""},
        {"type", "Txt(6)", "C:\\WINDOWS\\*.ini"}, {"click", "DefragCmd(3)", ""},
        {"type", "Txt(6)", "C:\\No such folder"}, {"click", "DefragCmd(3)", ""},
        {"type", "Txt(6)", "  C:\\windows"}, {"text", "Txt(6)", "C:\\windows"}, {"click", "DefragCmd(3)", ""},
        {"type", "Txt(6)", "C:\\windows"}, {"click", "DefragCmd(3)", ""},
        {"lines", "List(2)", "C:\\windows"}, {"click", "DefragCmd(0)", ""}},
       {{kExcludedKey, "\"0\"=\"C:\\\\windows\""}},
       {}, false, true, false,
       {"Type a file extension between double quotes, such as \"mp3\".",
        "A path to exclude cannot hold the wildcards * and ?.", "No such file."}},
      {"RemovingEveryLineEmptiesTheList", Edition::Win2000, defrag,
       {RegEdit::Set(kExcludedPath, "0", RegValue::String(".MP3")),
        RegEdit::Set(kExcludedPath, "1", RegValue::String("C:\\WINDOWS  "))},
       {{"click", "DefragCmd(0)", ""}, {"lines", "List(2)", "\"mp3\",C:\\WINDOWS"},
        {"pick", "List(2)", "\"mp3\""}, {"click", "DefragCmd(4)", ""},
        {"pick", "List(2)", "C:\\WINDOWS"}, {"click", "DefragCmd(4)", ""}, {"click", "DefragCmd(0)", ""}},
       {}, {kExcludedKey}},
      {"FlagsStoredAsOtherNumbersShowChecked", Edition::WinXP, defrag,
       {RegEdit::Set(kSettingsPath, "NoHugeDefrag", RegValue::Dword(2)),
        RegEdit::Set(kSettingsPath, "TB", RegValue::Dword(0)),
        RegEdit::Set(kSettingsPath, "DefragLim", RegValue::Dword(30)),
        RegEdit::Set(kSettingsPath, "Tight", RegValue::String("e"))},
       {{"unchecked", "DefragChk(0)", ""}, {"checked", "DefragChk(1)", ""}, {"lines", "List(4)", "E:"},
        {"enabled", "List(4)", ""}, {"click", "DefragCmd(0)", ""}, {"click", "DefragCmd(0)", ""}},
       {{kSettingsKey, "\"Tight\"=\"E\""}, {kSettingsKey, "\"NoHugeDefrag\"=dword:00000001"},
        {kSettingsKey, "\"DefragLim\"=dword:0000001e"},
        {kSettingsKey, "\"TB\"=dword:00000000"}}},
      {"FastPlacementShownAndStored", Edition::WinXP, defrag, {},
       {{"unchecked", "FastPlaceChk", ""}, {"click", "FastPlaceChk", ""}, {"click", "DefragCmd(0)", ""},
        {"click", "DefragCmd(0)", ""}},
       {{kSettingsKey, "\"FastPlace\"=dword:00000001"}}},
      {"PackingListIsXpOnly", Edition::Win2000, defrag, {},
       {{"lines", "List(4)", ""}, {"disabled", "List(4)", ""}, {"click", "DefragCmd(0)", ""},
        {"click", "DefragCmd(6)", ""}, {"caption", "DefragCmd(0)", "Next ->"}, {"closebox", "", ""}},
       {}, {}, true},
  };
}

class SettingsPagesTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(SettingsPagesTable, StoresWhatThePageShows) {
  const PageCase& c = GetParam();
  PrefsBench bench("page-" + c.name, c.edition);
  ASSERT_TRUE(bench.machine);
  if (!c.seed.empty()) {
    ASSERT_EQ(bench.registry->Apply(platform::RegRoot::LocalMachine, c.seed), platform::kRegOk);
  }
  bench.ReadSettings();
  const std::string before = bench.LocalMachineText();
  PageRunner page(bench, c.title);
  for (const PageStep& s : c.steps) page.Run(s);

  const std::string after = bench.LocalMachineText();
  if (c.unchanged) {
    EXPECT_EQ(after, before);
  }
  for (const KeyLine& l : c.lines) {
    const auto lines = KeyLines(after, l.key);
    ASSERT_TRUE(lines) << "no key " << l.key;
    EXPECT_NE(std::find(lines->begin(), lines->end(), l.line), lines->end()) << l.line << " not in " << l.key;
  }
  for (const std::string& key : c.emptyKeys) {
    const auto lines = KeyLines(after, key);
    ASSERT_TRUE(lines) << "no key " << key;
    EXPECT_TRUE(lines->empty()) << key << " still holds " << lines->front();
  }
  EXPECT_EQ(!page.Dialog().isVisible(), c.closed);
  EXPECT_EQ(bench.context->results.CancelRequested, c.cancel);
  EXPECT_EQ(bench.boxes.shown, c.messages);
}

INSTANTIATE_TEST_SUITE_P(Pages, SettingsPagesTable, ::testing::ValuesIn(Cases()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace zarnix::prefs::test
