// A picker over the machine's drives (never the host's files): the Drive
// menu's drives at the top, their folders opened on demand through each
// drive's file service. It answers a full Windows path or nothing.
#pragma once

#include <QDialog>
#include <string>

#include "prefs/SettingsContext.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace zarnix::prefs {

class DriveFilePicker final : public QDialog {
 public:
  DriveFilePicker(SettingsContext& context, const QString& title, QWidget* parent);
  // The chosen file or folder ("D:\Music\Song.mp3"); empty when cancelled.
  std::string Chosen() const { return chosen_; }

 private:
  void AddDrives();
  // Lists a folder's entries under its item, once.
  void Expand(QTreeWidgetItem* item);

  SettingsContext& context_;
  QTreeWidget* tree_ = nullptr;
  std::string chosen_;
};

// Shows the picker modally; the chosen path or empty.
std::string PickMachineFile(SettingsContext& context, const QString& title, QWidget* parent);

}  // namespace zarnix::prefs
