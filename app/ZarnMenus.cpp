// The main window's menu bar, built from the menu table, the help window
// and What's This help. What each item does is MenuCommands' business;
// the window gives it the narrow MenuWindow view of itself.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWhatsThis>

#include "app/MapWidget.h"
#include "app/MenuCommands.h"
#include "app/Zarn.h"
#include "app/help/HelpBook.h"
#include "app/help/HelpWindow.h"
#include "infra/Messages.h"
#include "infra/Waiting.h"
#include "tools/ToolModes.h"

namespace zarnix::app {
namespace {

using menus::ItemKind;
using menus::MenuRow;

QString PopupOf(const char* topic) {
  return *topic == '\0' ? QString() : QString::fromStdString(help::HelpBook::Shipped().PopupHtml(topic));
}

// In What's This mode a menu shows an item's topic instead of running it.
// The items of this menu act all the same: the mode is left and the item
// runs, as a click on it does at any other time.
class ActsInWhatsThis : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease || !QWhatsThis::inWhatsThisMode()) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (menu == nullptr) return false;
    QAction* a = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (a == nullptr || a->isSeparator() || !a->isEnabled() || a->menu() != nullptr) return false;
    QWhatsThis::leaveWhatsThisMode();
    // Close the whole menu chain before the item runs, as a normal click does.
    for (QMenu* m = menu; m != nullptr; m = qobject_cast<QMenu*>(m->parentWidget())) m->hide();
    a->trigger();
    return true;
  }
};

}  // namespace

void Zarn::BuildMenus() {
  auto* acting = new ActsInWhatsThis(this);
  for (const MenuRow& row : menus::MenuTable()) {
    const QString name = row.name;
    QMenu* parent = *row.parent == '\0' ? nullptr : menus_[row.parent];
    if (*row.parent != '\0' && parent == nullptr) continue;  // the table lists every menu before its items
    const bool designShown = row.shown != menus::Shown::Never && row.shown != menus::Shown::DesignHidden;
    QAction* a = nullptr;
    switch (row.kind) {
      case ItemKind::Menu: {
        QMenu* m = menuBar()->addMenu(row.caption);
        m->setObjectName(name);
        // Items hidden on this machine leave no separator standing alone.
        m->setSeparatorsCollapsible(true);
        menus_[row.name] = m;
        a = m->menuAction();
        if (row.shown != menus::Shown::DesignHidden) topMenus_.push_back(m);
        break;
      }
      case ItemKind::Submenu: {
        QMenu* m = parent->addMenu(row.caption);
        m->setObjectName(row.arg);
        m->setSeparatorsCollapsible(true);
        menus_[row.arg] = m;
        a = m->menuAction();
        a->setObjectName(name);
        if (row.actsInWhatsThis) m->installEventFilter(acting);
        break;
      }
      case ItemKind::Separator:
        a = parent->addSeparator();
        a->setObjectName(name);
        break;
      case ItemKind::Item:
        a = parent->addAction(row.caption);
        a->setObjectName(name);
        if (*row.shortcut != '\0') a->setShortcut(QKeySequence(row.shortcut));
        connect(a, &QAction::triggered, this, [this, &row] { menuCommands_->Chosen(row); });
        break;
    }
    if (!row.actsInWhatsThis) a->setWhatsThis(PopupOf(row.topic));
    a->setVisible(designShown);
    a->setEnabled(row.enabled != menus::Enabled::Never);
    actions_[row.name] = a;
  }
  if (QMenu* disk = menus_["Disk_Menu"]) disk->installEventFilter(acting);
  // Opening the Tools menu clears the status bar, as its items' work starts there.
  if (QMenu* tools = menus_["Tools"]) connect(tools, &QMenu::aboutToShow, this, [this] { statusLine_->clear(); });
  for (QMenu* m : topMenus_) m->setEnabled(false);
}

void Zarn::SetWhatsThisTopics() {
  const std::pair<const char*, const char*> controls[] = {
      {"List1", "drive-list"},     {"Image1(5)", "defragment"},  {"Image1(12)", "defragment"},
      {"Image1(19)", "defragment"}, {"Image1(9)", "analyze"},    {"Image1(16)", "analyze"},
      {"Image1(22)", "analyze"},   {"Image1(7)", "previous-drive"}, {"Image1(14)", "previous-drive"},
      {"Image1(20)", "previous-drive"}, {"Image1(8)", "next-drive"}, {"Image1(15)", "next-drive"},
      {"Image1(21)", "next-drive"}, {"Image1(13)", "list-files"}, {"Image1(18)", "list-files"},
      {"Image1(6)", "list-files"}, {"Image1(10)", "stop"},        {"Image1(11)", "stop"},
      {"txtLog", "messages"},      {"Text(0)", "progress"},      {"Progress", "progress"},
      {"Text(2)", "drive-info"},   {"picMap", "map"},            {"legend", "legend"},
      {"Label(14)", "status-bar"},
  };
  for (const auto& [control, topic] : controls) {
    if (auto* w = findChild<QWidget*>(control)) w->setWhatsThis(PopupOf(topic));
  }
}

menus::MenuFacts Zarn::MenuFactsOfMachine() const { return menuCommands_->Facts(); }

void Zarn::SetUpMenus() { ApplyMenuStates(menus::EvaluateMenuTree(MenuFactsOfMachine())); }

void Zarn::ApplyMenuStates(const std::vector<menus::MenuItemState>& states) {
  for (const menus::MenuItemState& st : states) {
    const MenuRow* row = menus::FindMenuRow(st.name);
    QAction* a = actions_[st.name];
    // The Drive menu's items follow the drives found (ListDrives); the top
    // menus are enabled together once start-up has finished (EnableMenus).
    if (row == nullptr || a == nullptr || row->shown == menus::Shown::DesignHidden) continue;
    if (row->kind != ItemKind::Separator) a->setText(QString::fromStdString(st.caption));
    a->setVisible(st.visible);
    if (row->kind != ItemKind::Menu) a->setEnabled(st.enabled);
  }
}

void Zarn::ClearStatusLine() { statusLine_->clear(); }

void Zarn::SetFileSearch(const std::string& extensions, const std::string& title) {
  findExtensions_ = extensions;
  findTitle_ = title;
}

void Zarn::CloseWindow() { close(); }

void Zarn::ExitAndRestart(char mode) {
  ExitProgram();
  // The exit itself may already have restarted the machine (suspended
  // startups need one); a second request would restart it twice.
  const bool restarted = s_.Closing && !s_.QuitRequested;
  if (!restarted) RestartSystem(mode);
  EndProgram(kExitOk);
}

void Zarn::ShowNetStatus() {
  // While the view is open the window's timer ticks for it.
  const int interval = timer1_.interval();
  timer1_.setInterval(15000);
  ShowToolWindow(tools::kModeNetStatus);
  timer1_.stop();
  timer1_.setInterval(interval);
}

void Zarn::ShowHelpContents() {
  // Command 3 asks the help for its contents page.
  ShowHelp(sv_.infra, s_.ProgramDir + "Zarnix.hlp", 3, 0);
}

void Zarn::OpenHelpWindow(const std::string& topic) {
  if (helpWindow_ == nullptr) helpWindow_ = new help::HelpWindow(help::HelpBook::Shipped(), this);
  helpWindow_->ShowTopic(topic);
}

}  // namespace zarnix::app
