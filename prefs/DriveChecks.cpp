#include "prefs/DriveChecks.h"

#include <QListWidget>
#include <cctype>

namespace zarnix::prefs {

namespace {

bool Selected(const std::string& selection, char letter) {
  for (char c : selection) {
    if (std::toupper(static_cast<unsigned char>(c)) == letter) return true;
  }
  return false;
}

}  // namespace

void FillDriveList(SettingsContext& context, QListWidget& list, const std::string& selection, bool ntfsOnly) {
  const SystemState& sys = context.infra.System;
  list.clear();
  for (int i = 1; i < kDriveIndexCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!sys.DriveVisible[at]) continue;
    if (ntfsOnly && context.driveFileSystem(i) != "NTFS") continue;
    std::string caption = sys.DriveCaptions[at];
    if (!caption.empty() && caption[0] == '&') caption.erase(0, 1);
    if (caption.empty()) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(caption), &list);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(caption[0])));
    // A folder of the host holds files but no volume to defragment: it is
    // shown, so the list matches the Drive menu, but cannot be checked.
    const bool volume = !context.driveFileSystem(i).empty();
    if (volume) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    } else {
      item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    }
    item->setCheckState(volume && Selected(selection, letter) ? Qt::Checked : Qt::Unchecked);
  }
}

std::string CollectDrives(const QListWidget& list) {
  std::string out;
  for (int row = 0; row < list.count(); ++row) {
    const QListWidgetItem* item = list.item(row);
    if (item->checkState() != Qt::Checked || item->text().isEmpty()) continue;
    if (!out.empty()) out += ',';
    out += item->text().at(0).toLatin1();
  }
  return out;
}

}  // namespace zarnix::prefs
