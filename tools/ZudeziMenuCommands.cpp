// The tools window's File and Edit menu commands: opening a listed file
// or showing its properties, deleting what is selected (each mode its own
// way), printing and saving the list, and finding in it and selecting.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <algorithm>
#include <cctype>

#include "infra/ErrorState.h"
#include "infra/Messages.h"
#include "infra/Report.h"
#include "platform/MessageBoxService.h"
#include "platform/files/host/HostPathOf.h"
#include "tools/SaveListDialog.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace {

std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

// ---- File menu ------------------------------------------------------------

void Zudezi::OpenCommand(const std::string& verb) {
  // Acts on the first selected row of the active list only.
  const int list = ActiveList();
  const std::vector<int> rows = SelectedRows(list);
  if (rows.empty()) {
    ToolMsg("No file selected.", 64, caption_);
    return;
  }
  const std::string line = S(list1_[list]->item(rows.front())->text());
  // In the duplicate files' mode, the row's UserRole names a row of list 2 whose text is added
  // after a backslash: "C:\dir" with "a.txt" gives "C:\dir\a.txt".
  std::string target = ListPath(line);
  if (mode_ == kModeTypeFiles) {
    const qlonglong nameIndex = list1_[list]->item(rows.front())->data(Qt::UserRole).toLongLong();
    if (nameIndex >= 0 && nameIndex < list1_[2]->count()) target += "\\" + S(list1_[2]->item(static_cast<int>(nameIndex))->text());
  }
  // A target containing '<' is refused before any drive is used.
  if (target.find('<') != std::string::npos) {
    ToolMsg("This file cannot be accessed.", 0, "");
    return;
  }
  if (verb == "properties") {
    // Properties come from the machine's own view of the drive. The letter is the first character
    // when the second is ':', and '\0' otherwise.
    const char letter = target.size() > 1 && target[1] == ':' ? target[0] : '\0';
    auto drive = sv_.machine.Files(letter, false);
    platform::files::FileInfo info;
    // This message covers both a drive that cannot be had and a Stat that returns non-zero.
    if (!drive.ok() || (*drive)->Stat(target, info) != 0) {
      ToolMsg("The file cannot be opened.", 0, "");
      return;
    }
    std::string attrs;
    // Each attribute starts with a space, so the line reads "Attributes: Read-only Hidden", or
    // "Attributes: none".
    if (info.attributes & platform::files::kAttrReadOnly) attrs += " Read-only";
    if (info.attributes & platform::files::kAttrHidden) attrs += " Hidden";
    if (info.attributes & platform::files::kAttrSystem) attrs += " System";
    if (info.attributes & platform::files::kAttrArchive) attrs += " Archive";
    ToolMsg(target + "\r\rType: " + (info.isFolder ? "Folder" : "File") + "\rSize: " + std::to_string(info.size) +
                " bytes\rModified: " + FileDate(info.times.modified) + "\rAttributes:" + (attrs.empty() ? " none" : attrs),
            64, "Properties");
    return;
  }
  OpenOnHost(verb, target);
}

void Zudezi::OpenOnHost(const std::string& verb, const std::string& target) {
  // A host program needs at least "X:" plus a name; shorter paths, or paths without a letter, get
  // no host folder.
  const char letter = target.size() > 2 && target[1] == ':' ? static_cast<char>(std::toupper(static_cast<unsigned char>(target[0]))) : '\0';
  const std::optional<std::filesystem::path> root = letter != '\0' ? sv_.machine.HostFolder(letter) : std::nullopt;
  if (!root) {
    // The programs of this computer see an image drive's volume only as one
    // file; none of them can open a file inside it.
    ToolMsg(target + "\rlies inside the volume image of drive " + std::string(1, letter) +
                ":, where no program of this computer can open it.",
            64, caption_);
    return;
  }
  auto drive = sv_.machine.Files(letter, false);
  // HostPathOf turns the machine path into a path under the host folder; a failure here gets the
  // same message as a failed Stat.
  const std::optional<std::filesystem::path> host =
      drive.ok() ? platform::files::HostPathOf(**drive, *root, target) : std::nullopt;
  if (!host) {
    ToolMsg("The file cannot be opened.", 0, "");
    return;
  }
  DesktopLauncher desktop;
  // An injected launcher is used when one is given; otherwise a desktop launcher that lives only
  // for this call.
  HostLauncher& launcher = sv_.launcher != nullptr ? *sv_.launcher : static_cast<HostLauncher&>(desktop);
  std::vector<std::string> argv = DefaultProgramArgv(host->string());
  // For Open With the user picks a program, and an empty choice quietly cancels. The program then
  // gets the host path as its one argument.
  if (verb == "openwith") {
    const std::string program = launcher.ChooseProgram(this, host->string());
    if (program.empty()) return;
    argv = {program, host->string()};
  }
  const Result<void> started = launcher.Start(argv);
  if (!started.ok()) ShowError(sv_.infra, target + " could not be opened: " + started.error().message);
}

void Zudezi::DeleteCommand() {
  // Clearing the log needs no selection, which is why it comes before the selection check.
  if (mode_ == kModeLog && status_) {
    status_->ClearLog();  // the log's Clear needs no selection
    return;
  }
  const int list = ActiveList();
  if (SelectedRows(list).empty()) {
    ToolMsg("No file selected.", 64, caption_);
    return;
  }
  // The wait cursor and the disabled list last while the mode's own deletion runs; every branch
  // returns normally, so both are restored.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list1_[list]->setEnabled(false);
  if (mode_ == kModeLargeFiles || mode_ == kModeInternetTemp) {
    DeleteSelectedFiles(mode_);
  } else if (mode_ == kModeDetail || mode_ == kModeFragmented) {
    // Anything from the last " (" on is cut from the caption: "X (3)" is passed as "X".
    std::string base = caption_;
    const std::size_t paren = base.rfind(" (");
    if (paren != std::string::npos) base.resize(paren);
    DeleteSelectedFiles(base);
  } else if (mode_ == kModeTypeFiles) {
    DeleteDuplicates();
  } else if (mode_ == kModeTempFiles) {
    DeleteTempFiles();
  } else if (mode_ == kModeRecycleBin) {
    RestoreSelected();
  } else if (mode_ == kModeCookies || mode_ == kModeWebContent || mode_ == kModeUrlCache) {
    // Only the number of selected rows is passed here.
    DeleteUrls(static_cast<int>(SelectedRows(list).size()));
  } else if (status_) {
    status_->CloseSelected();
  }
  list1_[list]->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

void Zudezi::PrintList() {
  // Where there is no printer the dialog offers a PDF file on the
  // machine's C: when that is a host folder.
  const std::optional<std::filesystem::path> c = sv_.machine.HostFolder('C');
  // With C: not a host folder, the PDF path is empty.
  QtListPrinter fallback(this, c ? (*c / "Zarnix list.pdf").string() : std::string());
  ListPrinter& printer = sv_.printer != nullptr ? *sv_.printer : static_cast<ListPrinter&>(fallback);
  // Printing polls Cancelled() through the callback, so a stop request can end it.
  const Result<void> r = printer.Print(caption_, FullLines(ActiveList()), [this] { return Cancelled(); });
  if (!r.ok()) ShowError(sv_.infra, "Printer error");
}

void Zudezi::SaveList() {
  // An injected picker replaces the dialog; an empty path means the user cancelled.
  const std::string path = sv_.savePicker ? sv_.savePicker(this) : PickSaveListFile(this, sv_.machine);
  if (path.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The file is a heading with the caption, then every line of the active list, each ending in
  // CRLF.
  std::string text = "--- " + caption_ + " ---\r\n";
  for (const std::string& line : FullLines(ActiveList())) text += line + "\r\n";
  const char letter = path.size() > 1 && path[1] == ':' ? path[0] : '\0';
  auto drive = sv_.machine.Files(letter, true);
  // A status of 0 means success; a drive that cannot be opened for writing gives its error code.
  // The file is flushed only after a successful write.
  int status = drive.ok() ? 0 : drive.error().code;
  if (status == 0) {
    status = platform::files::WriteWholeFile(
        **drive, path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (status == 0) status = (*drive)->Flush();
  }
  QApplication::restoreOverrideCursor();
  if (status != 0) ShowError(sv_.infra, "The list could not be saved to " + path + ".");
}

void Zudezi::ExitCommand() {
  // The same as Escape: a busy window only asks its work to stop.
  sv_.infra.Errors.CancelRequested = true;
  if (!busy_) close();
}

// ---- Edit menu ------------------------------------------------------------

void Zudezi::FindCommand() {
  // Clears the selection and sets findPosition_ to -1, so the next FindNext starts at row 0. Find
  // is enabled only when the text holds more than blanks.
  tooltip_->hide();
  list1_[ActiveList()]->clearSelection();
  findCmd_[0]->setEnabled(!findText_->text().trimmed().isEmpty());
  findPosition_ = -1;
  // The box starts at 160, or further left so it fits with 32 pixels to spare. With a width of 400
  // and a 300-wide box it starts at 68. A shown fourth header overrides this.
  int left = std::min(width() - findBox_->width() - 32, 160);
  if (!label2_[3]->isHidden()) left = label2_[3]->x();
  findBox_->move(std::max(0, left), list1_[0]->y() + 8);
  if (findBox_->x() + findBox_->width() + 24 > width()) {
    findBox_->move(std::max(0, width() - findBox_->width() - 24), findBox_->y());
  }
  findCmd_[0]->setText("Find");
  findBox_->show();
  findBox_->raise();
  findText_->setFocus();
  // What was looked for last is offered again, ready to be typed over.
  findText_->selectAll();
}

// Searches case-blind, by substring on the upper-cased text, from the row after the last match.
// suppressClick_ is true only around the changes made to the selection here.
void Zudezi::FindNext() {
  tooltip_->hide();
  const int list = ActiveList();
  QListWidget* l = list1_[list];
  suppressClick_ = true;
  // The previous match is unselected before the next one is looked for.
  if (findPosition_ >= 0 && findPosition_ < l->count()) l->item(findPosition_)->setSelected(false);
  suppressClick_ = false;
  const QString needle = findText_->text().toUpper();
  for (int i = findPosition_ + 1; i < l->count(); ++i) {
    // Cancelled() is checked on every row, so a search through a long list can be stopped.
    if (Cancelled()) return;
    if (!l->item(i)->text().toUpper().contains(needle)) continue;
    lastFound_ = i;
    suppressClick_ = true;
    // NoUpdate moves the current row without touching the selection; only the match is then
    // selected.
    l->setCurrentRow(i, QItemSelectionModel::NoUpdate);
    l->item(i)->setSelected(true);
    l->scrollToItem(l->item(i));
    suppressClick_ = false;
    const QRect r = l->visualItemRect(l->item(i)).translated(l->pos());
    // r is in window coordinates. If the box covers the match, it moves to the bottom of the list,
    // or back to the top when the match is near the bottom.
    if (findBox_->geometry().intersects(r)) {
      findBox_->move(findBox_->x(), r.bottom() + 30 + findBox_->height() < l->geometry().bottom()
                                        ? l->geometry().bottom() - findBox_->height() - 24
                                        : l->y() + 8);
    }
    findCmd_[0]->setText("Find next");
    findPosition_ = i;
    editItem_[1]->setEnabled(true);
    return;
  }
  editItem_[1]->setEnabled(false);
  // No match since FindCommand gives "Not found". After at least one match, findPosition_ goes
  // back to -1, so the next Find starts again from the top.
  if (findPosition_ < 0) {
    ToolMsg("Not found", 0, "");
  } else {
    findPosition_ = -1;
    ToolMsg("Searched to end of list", 0, "");
  }
}

void Zudezi::SelectAll() {
  QListWidget* l = list1_[ActiveList()];
  for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(true);
}

// Flips each row, so selected rows become unselected and the others selected.
void Zudezi::InvertSelection() {
  QListWidget* l = list1_[ActiveList()];
  for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(!l->item(i)->isSelected());
}

}  // namespace zarnix::tools
