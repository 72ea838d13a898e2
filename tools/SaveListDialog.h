// The save dialog of Save list, titled "Save as": the machine's drives,
// with each folder's contents read through the drive's own file service,
// so a list can be saved on a drive inside a volume image as well as on a
// host-folder drive. What the user picks comes back as the machine's path
// ("D:\Lists\big.txt"); an existing file is replaced only after the user
// says so.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "platform/files/DriveFiles.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace zarnix::tools {

class ToolMachine;

// A name the user typed, as it is saved: trimmed, ".txt" added when it has
// no extension; empty when Windows could not hold it (a character such as
// \ or ?, or nothing left after the trim).
std::string SaveListFileName(const std::string& typed);

// Controls by object name: "SaveInDrive" (the drives), "SaveInFolder" (the
// folder shown), "UpButton", "FolderContents" (folders first, then files;
// a folder opens on a double click, a file's name is taken on a click),
// "FileName", "SaveButton", "CancelButton". "UpButton" is enabled only
// below the top of a drive.
class SaveListDialog final : public QDialog {
 public:
  // Starts in startFolder ("C:\Lists") while it can be read, else at the
  // top of the first drive.
  SaveListDialog(QWidget* owner, ToolMachine& machine, const std::string& startFolder);

  // The folder shown, e.g. "D:" or "D:\Lists".
  const std::string& Folder() const { return folder_; }
  // Shows a folder of the machine; false (and nothing changed) when its
  // drive or the folder cannot be read.
  bool ShowFolder(const std::string& folder);
  // After Save: the file chosen ("D:\Lists\big.txt").
  const std::string& Chosen() const { return chosen_; }

 private:
  void Save();
  void Up();
  void Opened(QListWidgetItem* item);
  void Clicked(QListWidgetItem* item);

  ToolMachine& machine_;
  std::string folder_;
  std::string chosen_;
  std::vector<platform::files::FileInfo> entries_;
  QComboBox* drive_ = nullptr;
  QLabel* folderLabel_ = nullptr;
  QListWidget* contents_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* up_ = nullptr;  // enabled below a drive's top only
};

// Shows the dialog until the user saves or cancels: the machine's path of
// the file, or empty. Remembers the folder of a save for the next one.
std::string PickSaveListFile(QWidget* owner, ToolMachine& machine);

// The folder the last save was made in ("D:\Lists"; empty: none yet).
std::string& LastSaveFolder();

}  // namespace zarnix::tools
