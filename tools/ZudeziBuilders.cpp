// The mode families' builders and delete actions of the tools window:
// the file finders (large files, duplicate documents, the fragmented,
// fixed and excluded files of the last analysis, the files of one map
// cell) and the cleanup lists (temporary and Internet temporary files).
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <map>

#include "infra/Messages.h"
#include "infra/Settings.h"
#include "platform/Clock.h"
#include "platform/MessageBoxService.h"
#include "platform/files/WinNames.h"
#include "tools/FileLists.h"
#include "tools/FileWalk.h"
#include "tools/RecycleDelete.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"
#include "tools/checkdisk/ModePanel.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

// Converts between Qt and standard strings in UTF-8, so a name in QFontMetrics and one read back
// from a list item match byte for byte.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The case-blind sort key for the stable sorts below; the unsigned char cast keeps bytes from 0x80
// up away from negative toupper arguments, and those bytes come back unchanged.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "c:\x" gives 'C'; a path without a colon second, such as a share name or an empty string, gives
// '\0', which callers pass on as the drive letter.
char DriveLetterOf(const std::string& path) {
  return path.size() > 1 && path[1] == ':' ? static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))) : '\0';
}

// A whole number from 0 up, as the threshold box takes it.
bool ParseWholeNumber(const std::string& text, std::int64_t& out) {
  // Only spaces are trimmed, so " 25 " gives 25, while a tab, a sign or "1e3" fails.
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // At most nine digits keeps stoll from overflowing and keeps the value within the int32 that
  // StartLargeFiles saves; "1234567890" fails.
  if (t.empty() || t.size() > 9) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoll(t);
  return true;
}

}  // namespace

// Dispatches on the mode once, from Activate; the status and panel fallbacks are reached only when
// no named mode matched. Large files only shows the threshold box here, and its list is built
// later by StartLargeFiles.
void Zudezi::RunBuilder() {
  const std::string& m = mode_;
  if (m == kModeLargeFiles) {
    EnableEdit(false);
    list1_[1]->show();
    std::int32_t bigMegs = 10;
    // The saved "BigMegs" value fills the box, with 10 when none is stored.
    GetSetting(sv_.infra, "BigMegs", bigMegs, 10);
    thresholdText_->setText(QString::number(bigMegs));
    threshold_->show();
    threshold_->raise();
    Relayout();
    // Focus plus select-all means the first key typed replaces the shown number.
    thresholdText_->setFocus();
    thresholdText_->selectAll();
    busy_ = false;
  } else if (m == kModeTypeFiles) {
    const std::string& t = sv_.findTitle;
    // "Spreadsheets" stays as it is, "Document" becomes "Document files", and an empty title gives
    // " files".
    SetCaption(!t.empty() && t.back() == 's' ? t : t + " files");
    // Lets the caption paint before the long search blocks the window.
    Pump();
    FindDuplicates();
  } else if (m == kModeFragmented) {
    ShowTab(kListFragmented);
  } else if (m == kModeDetail) {
    ListClusterDetail();
  } else if (m == kModeTempFiles) {
    ShowDescription(
        "These are files contained in the Windows temporary file folder, which have not been accessed in the last "
        "week. Deleted files are moved to the Recycle Bin.");
    // Kind 2 selects the temporary-file walk in ListFolderFiles; any other kind, such as 3 below,
    // selects the Internet temporary walk.
    ListFolderFiles(2, sv_.machine.TempFolder(), kModeTempFiles);
  } else if (m == kModeInternetTemp) {
    ShowDescription("Internet temporary files may be created when you visit web sites. Deleted files are moved to the "
                    "Recycle Bin.");
    ListFolderFiles(3, sv_.machine.InternetCacheFolder(), kModeInternetTemp);
  } else if (m == kModeRecycleBin) {
    ShowDescription("Files deleted from these lists wait in the recycle folder of their drive. Restore puts the "
                    "selected ones back where they were, but never over a file that is there now.");
    ListRecycleBin();
  } else if (m == kModeCookies || m == kModeWebContent || m == kModeUrlCache) {
    ListUrlCache();
  } else if (status_) {
    status_->Build();
  } else if (panel_) {
    panel_->Start();
  }
}

// ---- Large files -----------------------------------------------------------

void Zudezi::StartLargeFiles(const std::string& thresholdText) {
  std::int64_t megs = 0;
  // Bad text beeps and leaves the threshold box open for another try; nothing is saved.
  if (!ParseWholeNumber(thresholdText, megs)) {
    QApplication::beep();
    return;
  }
  SaveSetting(sv_.infra, "BigMegs", static_cast<std::int32_t>(megs));
  // 25 MB gives 26,214,400 bytes; the nine-digit cap keeps the product within int64.
  largeFileBytes_ = megs * 1048576;
  const std::string caption = std::string(kModeLargeFiles) + std::to_string(megs) + "MB";
  SetCaption(caption);
  threshold_->hide();
  ListLargeFiles(caption);
  busy_ = false;
  // A cancel during the search closes the window instead of leaving a partial list.
  if (Cancelled()) close();
}

void Zudezi::ListLargeFiles(const std::string& caption) {
  busy_ = true;
  PrepareList();
  const std::vector<char> drives = sv_.machine.ListedDrives();
  // Each finished drive adds 99 divided by the drive count, so four drives give steps of 24 and
  // the bar ends at 96; with no drives the step is 0.
  const int step = drives.empty() ? 0 : 99 / static_cast<int>(drives.size());
  ListProgress progress;
  progress.cancelled = [this] { return Cancelled(); };
  progress.pump = [this] { Pump(); };
  progress.driveDone = [this, step] {
    progressCount_ += step;
    DrawProgress(progressCount_);
  };
  std::vector<UnsearchedDrive> unsearched;
  std::vector<WorkLine> lines =
      LargeFileLines(sv_.machine, drives, static_cast<std::uint64_t>(largeFileBytes_), progress, &unsearched);
  // A drive another program is writing is left out, and its line says so.
  for (const UnsearchedDrive& u : unsearched) {
    WorkLine w;
    // The note line goes through SortWorkLines with the found files, so it sorts among them.
    w.path = std::string(1, u.letter) + ":\\  <not searched: " + u.reason + ">";
    lines.push_back(w);
  }
  SortWorkLines(lines);
  // 0 asks FormatFileLines for 512-byte units, because the files span several drives.
  FormatFileLines(lines, caption, 0);
}

// ---- Duplicate documents ---------------------------------------------------

void Zudezi::FindDuplicates() {
  busy_ = true;
  DrawProgress(0);
  EnableEdit(false);
  fileMenu_->setEnabled(false);
  // All three lists are cleared: list 2 will hold full names and list 0 the shown lines that point
  // into it.
  for (QListWidget* l : list1_) l->clear();
  list1_[1]->show();

  ListProgress progress;
  progress.cancelled = [this] { return Cancelled(); };
  progress.pump = [this] { Pump(); };
  progress.driveDone = [this] {
    progressCount_ += 1;
    DrawProgress(progressCount_);
  };
  const std::vector<FoundCopy> copies =
      DocumentCopies(sv_.machine, sv_.machine.ListedDrives(), sv_.findExtensions, progress);
  // A cancel returns before anything is listed, so the lists stay empty.
  if (Cancelled()) return;

  const QFontMetrics fm(list1_[0]->font());
  // Names are cut to fit the first column header, less 6 pixels, and never narrower than 20.
  const int nameWidth = std::max(20, label2_[0]->width() - 6);
  std::vector<std::pair<std::string, std::string>> rows;  // line, full name
  for (const FoundCopy& f : copies) {
    std::string shown = f.name;
    if (fm.horizontalAdvance(Q(shown)) >= nameWidth) shown = S(fm.elidedText(Q(f.name), Qt::ElideRight, nameWidth));
    // Qt's elided text ends in a multi-byte ellipsis; its bytes, all from 0x80 up, are dropped and
    // three points added, so "Quarterly report.docx" becomes something like "Quarterly re...".
    if (shown != f.name && (shown.empty() || shown.back() != '.')) {
      // Qt's ellipsis is one character; the list shows three points.
      while (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0x80) shown.pop_back();
      shown += "...";
    }
    // The full name rides beside the line, because an elided name cannot be used to find the file
    // again.
    rows.emplace_back(shown + "\t" + FileDate(f.modified) + FormatSize(SizeUnits(f.bytes, 512), 512) + f.folder, f.name);
  }
  // The stable sort brings copies of one name together and keeps them in found order;
  // DeleteDuplicates depends on copies being consecutive.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return Upper(a.first) < Upper(b.first); });
  for (const auto& [line, full] : rows) {
    // Once the line limit is reached, the caption is marked partial, a single warning is shown and
    // the rest of the rows are dropped.
    if (list1_[0]->count() >= kLineLimit) {
      SetCaption(caption_ + " (partial)");
      ToolMsg(kLineLimitText, platform::kMbIconExclamation, "");
      break;
    }
    // The full name goes into list 2 first, so its count minus 1 is that name's index; on the
    // third row it is 2, and list 0's line carries that index.
    AddListLine(full, 2);
    AddListLine(line, 0, list1_[2]->count() - 1);
  }
  FinishList(0);
  // The "(None)" line has no item data, so it reads as 0; list 2 is then empty, and
  // DeleteDuplicates skips it.
  if (list1_[0]->count() == 0) list1_[0]->addItem("(None)");
  list1_[1]->hide();
  EnableEdit(true);
  busy_ = false;
}

void Zudezi::DeleteDuplicates() {
  QListWidget* l = list1_[0];
  // Copies are consecutive lines with the same name; deleting every copy
  // of one file asks first.
  bool everyCopy = false;
  // Scans the runs of lines sharing the text before the tab. With A, A, B and both A lines
  // selected, everyCopy turns true and the scan stops; a run of one line never counts.
  for (int i = 0; i < l->count() && !everyCopy;) {
    const QString name = l->item(i)->text().section('\t', 0, 0);
    int j = i;
    bool all = true;
    while (j < l->count() && l->item(j)->text().section('\t', 0, 0) == name) {
      all = all && l->item(j)->isSelected();
      ++j;
    }
    everyCopy = all && j - i > 1;
    i = j;
  }
  // Choosing anything but Yes ends the command with nothing deleted.
  if (everyCopy && ToolMsg("Are you sure you want to do this?", 52, "") != platform::kIdYes) return;
  std::vector<std::string> paths;
  std::vector<int> rows;
  for (int i = 0; i < l->count(); ++i) {
    if (!l->item(i)->isSelected()) continue;
    const qlonglong n = l->item(i)->data(Qt::UserRole).toLongLong();
    // Data outside list 2, such as the placeholder's, is skipped rather than indexed.
    if (n < 0 || n >= list1_[2]->count()) continue;
    // The folder taken from the line is joined to the full name kept in list 2, so an elided name
    // still names the right file.
    paths.push_back(ListPath(S(l->item(i)->text())) + "\\" + S(list1_[2]->item(static_cast<int>(n))->text()));
    rows.push_back(i);
  }
  // When every copy was chosen, the question above already served as the confirmation, so the
  // files go straight to the recycle folders.
  const DeleteResult r = everyCopy ? DeleteToRecycle(sv_.machine, paths, DeleteTime()) : ConfirmedDelete(paths);
  if (r.refused) {
    ToolMsg(kCannotDeleteText, 0, "");
    return;
  }
  // Rows are taken from last to first so earlier indexes stay valid; a row whose path is in
  // notDeleted stays in the list.
  for (std::size_t k = rows.size(); k-- > 0;) {
    if (std::find(r.notDeleted.begin(), r.notDeleted.end(), paths[k]) == r.notDeleted.end()) delete l->takeItem(rows[k]);
  }
  if (!r.notDeleted.empty()) ToolMsg(NotDeletedText(r.notDeleted.size()), 0, "");
}

// ---- Fragmented, fixed and excluded files -----------------------------------

void Zudezi::ShowTab(int kind) {
  tooltip_->hide();
  // kind indexes these three captions, so it must be 0, 1 or 2.
  static const char* kCaptions[] = {"Fragmented files", "Fixed files", "Excluded files"};
  std::string description;
  if (kind == kListFragmented) {
    description = "Fragmented files that are fixed or excluded will not be moved or defragmented.";
    if (sv_.isNt) description += " System log files may fragment frequently with no performance impact.";
  } else if (kind == kListFixed) {
    description = "A file is \"fixed\" if Windows prohibits moving or defragmenting it.";
    if (sv_.isNt) {
      // With no analysis, an NT system shows the FAT32 sentence; a non-NT system shows only the
      // first sentence.
      description += sv_.analysis != nullptr && sv_.analysis->IsNtfs()
                         ? " Fixed NTFS meta-files and security descriptors are not listed."
                         : " Fixed FAT32 folders are not listed.";
    }
  } else {
    description =
        "These files have been excluded in the Defrag preferences dialog. They will not be moved or defragmented.";
  }
  ShowDescription(description);
  tabKind_ = kind;
  // Only the chosen kind's button ends up checked and bold; the others are cleared.
  for (auto& [k, b] : tabs_) {
    b->setChecked(k == kind);
    QFont f = b->font();
    f.setBold(k == kind);
    b->setFont(f);
  }
  SetCaption(kCaptions[kind]);
  ListEngineFiles(kind, kCaptions[kind]);
  busy_ = false;
  QApplication::restoreOverrideCursor();
}

void Zudezi::ListEngineFiles(int kind, const std::string& caption) {
  busy_ = true;
  PrepareList();
  std::vector<WorkLine> lines;
  std::int32_t bps = 512;
  // With no analysis, the list is empty and sizes use 512-byte units; a failed query shows its
  // message and also leaves the list empty.
  if (sv_.analysis != nullptr) {
    bps = sv_.analysis->BytesPerSector();
    auto found = sv_.analysis->LinesOfKind(kind);
    if (!found.ok()) {
      ShowError(sv_.infra, found.error().message);
    } else {
      lines = AnalysisWorkLines(sv_.machine, sv_.analysis->IsNtfs(), *found);
    }
  }
  SortWorkLines(lines);
  FormatFileLines(lines, caption, bps);
}

void Zudezi::ListClusterDetail() {
  busy_ = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  list1_[1]->show();
  std::vector<WorkLine> lines;
  std::string caption = "Files using clusters";
  std::int32_t bps = 512;
  if (sv_.analysis != nullptr) {
    const std::int64_t first = sv_.detailFirstCluster;
    // The cell covers at least one cluster, so a first cluster of 1000 with 8 per cell gives the
    // caption "1000 - 1007".
    const std::int64_t per = std::max<std::int64_t>(1, sv_.analysis->ClustersPerCell());
    bps = sv_.analysis->BytesPerSector();
    caption += " " + std::to_string(first) + " - " + std::to_string(first + per - 1);
    auto found = sv_.analysis->FilesInRange(first, per);
    if (!found.ok()) {
      ShowError(sv_.infra, found.error().message);
    } else {
      lines = AnalysisWorkLines(sv_.machine, sv_.analysis->IsNtfs(), *found);
    }
  }
  SortWorkLines(lines);
  FormatFileLines(lines, caption, bps);
  // The drive is given back once its lines are read.
  sv_.machine.Release();
  busy_ = false;
}

// ---- Temporary and Internet temporary files --------------------------------

void Zudezi::ListFolderFiles(int kind, const std::string& folder, const std::string& caption) {
  busy_ = true;
  // A drive root (or no folder at all) is never walked: its "temporary
  // files" would be the whole drive.
  if (IsUnsafeListFolder(folder)) {
    // The "\r" breaks the message line; setting CancelRequested before closing tells the code that
    // continues after the close that this was a cancel.
    ShowError(sv_.infra, "Your " + caption + " will not be\rlisted due to an unsafe folder path");
    sv_.infra.Errors.CancelRequested = true;
    busy_ = false;
    close();
    return;
  }
  PrepareList();
  ListProgress progress;
  progress.cancelled = [this] { return Cancelled(); };
  progress.pump = [this] { Pump(); };
  // A drive that cannot be read shows an empty list.
  auto found = FolderFileLines(sv_.machine, kind == 2 ? WalkKind::TemporaryFiles : WalkKind::InternetTemporaryFiles,
                               folder, progress);
  // A failed walk still formats an empty list. Sizes use the folder's drive, and a folder without
  // a drive letter asks for '\0'.
  FormatFileLines(found.ok() ? *found : std::vector<WorkLine>{}, caption,
                  sv_.machine.BytesPerSector(DriveLetterOf(folder)));
}

// ---- Recycle Bin -------------------------------------------------------------

void Zudezi::ListRecycleBin() {
  busy_ = true;
  PrepareList();
  // recycled_ runs parallel to the display lines, so a selected row of list 1 indexes its item.
  recycled_ = RecycledLines(sv_.machine, sv_.machine.ListedDrives());
  std::vector<WorkLine> lines;
  for (const RecycledLine& r : recycled_) lines.push_back(r.line);
  FormatFileLines(lines, kModeRecycleBin, 0);
  // A line past the displayable limit has no item behind it.
  recycled_.resize(static_cast<std::size_t>(list1_[1]->count()));
  sv_.machine.Release();
  busy_ = false;
}

void Zudezi::RestoreSelected() {
  std::vector<RecycledLine> chosen;
  // Rows beyond recycled_ have no item and are skipped.
  for (int row : SelectedRows(1)) {
    if (row >= 0 && static_cast<std::size_t>(row) < recycled_.size()) chosen.push_back(recycled_[static_cast<std::size_t>(row)]);
  }
  const std::vector<RecycledLine> kept = RestoreRecycledLines(sv_.machine, chosen);
  // The list is rebuilt from the recycle folders, so restored items vanish and kept ones remain.
  ListRecycleBin();
  if (!kept.empty()) ToolMsg(std::to_string(kept.size()) + " item(s) were not restored: something of that name is there.", 0, "");
}

void Zudezi::ListUrlCache() {
  std::string pattern;
  if (mode_ == kModeCookies) {
    // In cookie mode, File items 0 to 2 are hidden.
    for (int i : {0, 1, 2}) fileItem_[i]->setVisible(false);
    ShowDescription("Cookies are written to your disk by web sites you visit. \"Good\" cookies let you access your web "
                    "subscriptions; \"bad\" cookies may allow others to access personal information.");
    pattern = "cookie:";
  } else if (mode_ == kModeWebContent) {
    ShowDescription("These are links to web pages or images that you have accessed.");
  } else {
    ShowDescription("These are links to local, internet, or network browser pages that your system has cached. "
                    "Deleting a link removes the address from the cache, but does not delete the page or image itself.");
    pattern = "visited:";
  }
  busy_ = true;
  fileItem_[4]->setVisible(false);
  EnableEdit(false);
  fileMenu_->setEnabled(false);
  list1_[0]->clear();
  list1_[1]->clear();
  list1_[0]->hide();
  list1_[1]->show();
  auto entries = sv_.machine.UrlCacheEntries();
  // A failed read or an empty cache returns with both lists cleared and no caption count.
  if (!entries.ok() || entries->empty()) return;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::vector<std::pair<std::string, std::string>> taken;  // shown part, the rest of a long address
  for (const platform::UrlCacheEntry& e : *entries) {
    Pump();
    if (Cancelled()) break;
    std::string url = e.name;
    // "Cookie:" loses 7 characters and "Visited" loses 8, which includes its colon. Entries with
    // neither prefix are taken only by web content, whose pattern is empty.
    const std::string head = url.substr(0, 7);
    bool take = false;
    if (head == "Cookie:") {
      url = url.substr(7);
      take = pattern == "cookie:";
    } else if (head == "Visited") {
      url = url.size() > 8 ? url.substr(8) : std::string();
      take = pattern == "visited:";
    } else {
      take = pattern.empty();
    }
    if (!take) continue;
    if (static_cast<int>(taken.size()) >= kLineLimit) {
      ToolMsg(kLineLimitText, platform::kMbIconExclamation, "");
      break;
    }
    // The first 1024 characters are shown, and the rest is kept apart; a 1500-character address
    // keeps 476.
    taken.emplace_back(url.substr(0, 1024), url.size() > 1024 ? url.substr(1024) : std::string());
  }
  QApplication::restoreOverrideCursor();
  if (Cancelled()) return;
  std::stable_sort(taken.begin(), taken.end(),
                   [](const auto& a, const auto& b) { return Upper(a.first) < Upper(b.first); });
  for (const auto& [shown, rest] : taken) {
    std::int64_t restAt = 0;
    if (!rest.empty()) {
      AddListLine(rest, 1);
      // The position is 1-based so that 0 can mean no rest; DeleteUrls reads item rest - 1.
      restAt = list1_[1]->count();  // 1-based position of the rest
    }
    AddListLine(shown, 0, restAt);
  }
  FinishList(0);
  list1_[1]->hide();
  SetCaption(mode_ + " (" + std::to_string(taken.size()) + ")");
  EnableEdit(true);
}

void Zudezi::DeleteUrls(int count) {
  if (ToolMsg("Are you sure you want to delete " + std::to_string(count) + " URLs?", 36, "Confirm file delete") !=
      platform::kIdYes) {
    return;
  }
  // Puts back the prefix the listing stripped: 7 characters for cookies, 8 for the URL cache, and
  // none for web content.
  const std::string prefix = mode_ == kModeCookies ? "Cookie:" : mode_ == kModeUrlCache ? "Visited:" : "";
  QListWidget* l = list1_[0];
  int failures = 0;
  // A deleted entry is marked -1 and taken out in a second pass, so rows are not removed while the
  // loop walks them; a cancel stops the loop after the current item.
  for (int i = l->count() - 1; i >= 0; --i) {
    QListWidgetItem* it = l->item(i);
    if (!it->isSelected()) continue;
    std::string name = prefix + S(it->text());
    const qlonglong rest = it->data(Qt::UserRole).toLongLong();
    if (rest > 0 && rest <= list1_[1]->count()) name += S(list1_[1]->item(static_cast<int>(rest - 1))->text());
    if (sv_.machine.DeleteUrlCacheEntry(name).ok()) {
      it->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(-1));
    } else {
      ++failures;
    }
    if (Cancelled()) break;
  }
  Pump();
  for (int i = l->count() - 1; i >= 0; --i) {
    if (l->item(i)->data(Qt::UserRole).toLongLong() == -1) delete l->takeItem(i);
  }
  if (failures > 0) ToolMsg(std::to_string(failures) + " URLs could not be deleted", 0, "");
  // The caption count is taken after removal, so it shows the lines that remain.
  SetCaption(mode_ + " (" + std::to_string(l->count()) + ")");
}

// ---- Deleting --------------------------------------------------------------

bool Zudezi::ConfirmDelete(const std::vector<std::string>& paths) {
  // Folders are counted for the question's wording; a path whose drive cannot be opened, or whose
  // Stat fails, counts as a file.
  int folders = 0;
  for (const std::string& p : paths) {
    auto drive = sv_.machine.Files(DriveLetterOf(p), false);
    files::FileInfo info;
    if (drive.ok() && (*drive)->Stat(p, info) == 0 && info.isFolder) ++folders;
  }
  const std::string title = paths.size() == 1 ? "Confirm File Delete" : "Confirm Multiple File Delete";
  return ToolMsg(DeleteConfirmText(paths, folders), platform::kMbYesNo | platform::kMbIconQuestion, title) ==
         platform::kIdYes;
}

std::int64_t Zudezi::DeleteTime() const {
  // The infra clock is used when one is set, for instance a test's; otherwise the machine's start
  // time is used.
  return sv_.infra.services.clock != nullptr ? static_cast<std::int64_t>(sv_.infra.services.clock->Now())
                                             : sv_.machine.StartTime();
}

DeleteResult Zudezi::ConfirmedDelete(const std::vector<std::string>& paths) {
  if (ConfirmDelete(paths)) return DeleteToRecycle(sv_.machine, paths, DeleteTime());
  // Declined: nothing moved, so every chosen file that is there counts.
  DeleteResult kept;
  // refused stays false, so callers report each remaining file as not deleted instead of showing
  // the cannot-delete message.
  kept.notDeleted = PathsStillThere(sv_.machine, paths);
  return kept;
}

void Zudezi::DeleteSelectedFiles(const std::string& caption) {
  const int list = ActiveList();
  QListWidget* l = list1_[list];
  std::vector<std::string> paths;
  std::vector<int> rows;
  for (int i = 0; i < l->count(); ++i) {
    if (!l->item(i)->isSelected()) continue;
    // ListPath leaves a line's marks ("  <fixed>", "  <fragmented>") off,
    // so a marked file is deleted like any other; a "<" left in the path
    // itself (a metafile, " <excluded>") refuses the command.
    const std::string path = ListPath(S(l->item(i)->text()));
    // A single undeletable path cancels the whole command before anything is asked or moved.
    if (IsUndeletablePath(path)) {
      ToolMsg(kCannotDeleteText, 0, "");
      return;
    }
    paths.push_back(path);
    rows.push_back(i);
  }
  if (paths.empty()) return;
  const DeleteResult r = ConfirmedDelete(paths);
  if (r.refused) {
    ToolMsg(kCannotDeleteText, 0, "");
    return;
  }
  for (std::size_t k = rows.size(); k-- > 0;) {
    // Files that were not deleted keep their lines.
    if (std::find(r.notDeleted.begin(), r.notDeleted.end(), paths[k]) != r.notDeleted.end()) continue;
    delete l->takeItem(rows[k]);
    // The work line at the same index describes the same file.
    if (list == 1 && rows[k] < list1_[0]->count()) delete list1_[0]->takeItem(rows[k]);
  }
  if (!r.notDeleted.empty()) ToolMsg(NotDeletedText(r.notDeleted.size()), 0, "");
  SetCaption(caption + " (" + std::to_string(l->count()) + ")");
  // Clears a cancel left over from the delete, so later listing is not cut short.
  sv_.infra.Errors.CancelRequested = false;
}

void Zudezi::DeleteTempFiles() {
  QListWidget* shown = list1_[1];
  // A selected folder takes everything below it; lines below it are
  // dropped from the batch wherever they stand in the list.
  std::vector<std::string> folders;
  for (int i = 0; i < shown->count(); ++i) {
    // A list 0 line whose data is -1 marks the shown line at the same index as a folder.
    if (shown->item(i)->isSelected() && i < list1_[0]->count() &&
        list1_[0]->item(i)->data(Qt::UserRole).toLongLong() == -1) {
      folders.push_back(ListPath(S(shown->item(i)->text())));
    }
  }
  std::vector<std::string> paths;
  for (int i = 0; i < shown->count(); ++i) {
    if (!shown->item(i)->isSelected()) continue;
    const std::string path = ListPath(S(shown->item(i)->text()));
    if (IsUndeletablePath(path)) {
      ToolMsg(kCannotDeleteText, 0, "");
      return;
    }
    bool inside = false;
    for (const std::string& f : folders) inside = inside || IsBelowFolder(path, f);
    // A line inside a chosen folder is deselected and left out, since deleting the folder takes
    // it.
    if (inside) {
      shown->item(i)->setSelected(false);
      continue;
    }
    paths.push_back(path);
  }
  if (paths.empty()) return;
  const DeleteResult r = ConfirmedDelete(paths);
  if (r.refused) {
    ToolMsg(kCannotDeleteText, 0, "");
    return;
  }
  // The list is rebuilt from the folder rather than edited, so folders and their contents
  // disappear together.
  ListFolderFiles(2, sv_.machine.TempFolder(), kModeTempFiles);
  if (!r.notDeleted.empty()) ToolMsg(NotDeletedText(r.notDeleted.size()), 0, "");
  sv_.infra.Errors.CancelRequested = false;
}

}  // namespace zarnix::tools
