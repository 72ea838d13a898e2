/*
 * Implements the "Save as" dialog for a list: it shows one folder of a machine drive through that
 * drive's read-only file service, checks the typed name, asks before replacing a file, and returns
 * the chosen path. ShowFolder is the only place that changes folder_, entries_ and the visible
 * list, and it changes nothing when the folder cannot be listed. The drive box, Up and double
 * clicks all go through it. Each list item carries its index into entries_ under Qt::UserRole,
 * which Opened and Clicked read back. PickSaveListFile runs the dialog modally and keeps the
 * folder of an accepted save in LastSaveFolder for the next call.
 */
#include "tools/SaveListDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "tools/ToolMachine.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

constexpr const char* kTitle = "Save as";
constexpr std::size_t kMaxNameLength = 255;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names Windows keeps for devices, with or without an extension.
bool IsDeviceName(const std::string& name) {
  // The stem is everything before the first dot, or the whole name when there is none, so
  // "com1.txt" gives "COM1" and matches; "COM0" and "COM10" do not.
  std::string stem = Upper(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kFixed{"CON", "PRN", "AUX", "NUL"};
  if (std::find(kFixed.begin(), kFixed.end(), stem) != kFixed.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool LessByName(const files::FileInfo& a, const files::FileInfo& b) {
  // Folders sort before files; within each group the order is by upper-cased name, so case does
  // not decide the order.
  if (a.isFolder != b.isFolder) return a.isFolder;
  return Upper(a.name) < Upper(b.name);
}

}  // namespace

std::string SaveListFileName(const std::string& typed) {
  // Only leading blanks are trimmed here; tabs or other control characters stay and are rejected
  // by the loop below.
  std::size_t first = typed.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::string name = typed.substr(first);
  // Windows drops trailing dots and spaces from a file name.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // The limit and the device check apply to the trimmed name before ".txt" is added; for example "
  // Report. " becomes "Report", then "Report.txt".
  if (name.empty() || name.size() > kMaxNameLength || IsDeviceName(name)) return {};
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return {};
    }
  }
  // A name that already has a dot anywhere, such as "a.b", keeps its own extension.
  if (name.find('.') == std::string::npos) name += ".txt";
  return name;
}

SaveListDialog::SaveListDialog(QWidget* owner, ToolMachine& machine, const std::string& startFolder)
    : QDialog(owner), machine_(machine) {
  setObjectName("SaveAsDialog");
  setWindowTitle(kTitle);
  setModal(true);

  auto* saveInLabel = new QLabel("Save in:", this);
  drive_ = new QComboBox(this);
  drive_->setObjectName("SaveInDrive");
  for (const char letter : machine_.ListedDrives()) drive_->addItem(QString("%1:").arg(QChar(letter)));
  folderLabel_ = new QLabel(this);
  folderLabel_->setObjectName("SaveInFolder");
  up_ = new QPushButton("Up one level", this);
  up_->setObjectName("UpButton");
  up_->setEnabled(false);
  auto* top = new QHBoxLayout;
  top->addWidget(saveInLabel);
  top->addWidget(drive_);
  top->addWidget(folderLabel_, 1);
  top->addWidget(up_);

  contents_ = new QListWidget(this);
  contents_->setObjectName("FolderContents");
  contents_->setMinimumSize(420, 220);

  auto* nameLabel = new QLabel("File name:", this);
  name_ = new QLineEdit(this);
  name_->setObjectName("FileName");
  auto* save = new QPushButton("Save", this);
  save->setObjectName("SaveButton");
  save->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelButton");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(nameLabel);
  bottom->addWidget(name_, 1);
  bottom->addWidget(save);
  bottom->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(contents_, 1);
  layout->addLayout(bottom);

  // textActivated fires only on a user pick. When the drive cannot be listed, the box is set back
  // to the drive of the folder still shown, with its signals blocked.
  connect(drive_, &QComboBox::textActivated, this, [this](const QString& text) {
    const std::string root = text.toStdString();
    if (ShowFolder(root)) return;
    QMessageBox::warning(this, kTitle, QString::fromStdString("Drive " + root + " cannot be read."));
    const QSignalBlocker block(drive_);
    drive_->setCurrentText(QString::fromStdString(folder_.substr(0, 2)));
  });
  connect(up_, &QPushButton::clicked, this, [this] { Up(); });
  connect(contents_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { Opened(item); });
  connect(contents_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { Clicked(item); });
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Tries the remembered folder first, then each listed drive's top in order, until one can be
  // listed. If none can, folder_ stays empty and Save does nothing.
  bool shown = !startFolder.empty() && ShowFolder(startFolder);
  for (int i = 0; !shown && i < drive_->count(); ++i) shown = ShowFolder(drive_->itemText(i).toStdString());
  name_->setText("list.txt");
  name_->selectAll();
  name_->setFocus();
}

bool SaveListDialog::ShowFolder(const std::string& folder) {
  // A folder must start with a drive letter and colon ("D:" or "D:\Lists"); anything else is
  // refused before any drive is opened.
  if (folder.size() < 2 || folder[1] != ':') return false;
  auto drive = machine_.Files(folder[0], false);
  if (!drive.ok()) return false;
  std::vector<files::FileInfo> entries;
  if ((*drive)->List(folder, entries) != 0) return false;
  std::sort(entries.begin(), entries.end(), LessByName);
  folder_ = folder;
  entries_ = std::move(entries);
  {
    const QSignalBlocker block(drive_);
    // Blocked so that syncing the box to the shown drive emits none of the combo's signals.
    drive_->setCurrentText(QString::fromStdString(folder_.substr(0, 2)));
  }
  // The top of a drive is kept as "D:" in folder_ but shown as "D:\".
  folderLabel_->setText(QString::fromStdString(folder_.size() == 2 ? folder_ + "\\" : folder_));
  up_->setEnabled(folder_.size() > 2);
  contents_->clear();
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const files::FileInfo& e = entries_[i];
    auto* item = new QListWidgetItem(e.isFolder ? folderIcon : fileIcon, QString::fromStdString(e.name), contents_);
    // The row's index into entries_, which is what Opened and Clicked use instead of the item's
    // text.
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  return true;
}

void SaveListDialog::Up() {
  // "D:\Lists\Old" goes to "D:\Lists", and "D:\Lists" goes to "D:". At "D:" there is no backslash,
  // so nothing happens.
  const std::size_t slash = folder_.rfind('\\');
  if (slash != std::string::npos) ShowFolder(folder_.substr(0, slash));
}

void SaveListDialog::Opened(QListWidgetItem* item) {
  const std::size_t i = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
  if (i >= entries_.size()) return;
  if (entries_[i].isFolder) {
    ShowFolder(folder_ + "\\" + entries_[i].name);
  } else {
    // A double click on a file takes its name into the name box, then saves it as if Save were
    // pressed.
    Clicked(item);
    Save();
  }
}

void SaveListDialog::Clicked(QListWidgetItem* item) {
  const std::size_t i = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
  if (i < entries_.size() && !entries_[i].isFolder) name_->setText(QString::fromStdString(entries_[i].name));
}

void SaveListDialog::Save() {
  // Empty only when no drive could be listed at all.
  if (folder_.empty()) return;
  const std::string name = SaveListFileName(name_->text().toStdString());
  if (name.empty()) {
    QMessageBox::warning(this, kTitle, "The file name is not valid.");
    name_->setFocus();
    return;
  }
  std::string path = folder_ + "\\" + name;
  auto drive = machine_.Files(folder_[0], false);
  files::FileInfo info;
  // Stat succeeding means something already exists at that path.
  if (drive.ok() && (*drive)->Stat(path, info) == 0) {
    // The file that is there, by the name it has (FAT and NTFS names match
    // whatever their case).
    if (!info.name.empty()) path = folder_ + "\\" + info.name;
    // A folder of that name is opened, as a typed folder name is.
    if (info.isFolder) {
      // The name box is cleared only when the folder could actually be opened; otherwise the typed
      // name stays.
      if (ShowFolder(path)) name_->clear();
      return;
    }
    // No is the default button, so pressing Enter keeps the existing file.
    const auto answer = QMessageBox::question(
        this, kTitle, QString::fromStdString(path + " already exists.\nDo you want to replace it?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  chosen_ = path;
  accept();
}

std::string& LastSaveFolder() {
  static std::string folder;
  return folder;
}

std::string PickSaveListFile(QWidget* owner, ToolMachine& machine) {
  SaveListDialog dialog(owner, machine, LastSaveFolder());
  // On Cancel the result is empty and the remembered folder is left as it was.
  if (dialog.exec() != QDialog::Accepted) return {};
  LastSaveFolder() = dialog.Folder();
  return dialog.Chosen();
}

}  // namespace zarnix::tools
