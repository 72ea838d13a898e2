#include "prefs/DriveFilePicker.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/files/DriveFiles.h"

namespace zarnix::prefs {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kListedRole = Qt::UserRole + 1;
// A folder with more entries than this is cut: the picker is for choosing,
// not for walking a whole drive.
constexpr std::size_t kMaxEntriesShown = 5000;

QTreeWidgetItem* Entry(QTreeWidgetItem* parent, const QString& name, const std::string& path, bool folder) {
  auto* item = new QTreeWidgetItem(parent, {name});
  item->setData(0, kPathRole, QString::fromStdString(path));
  if (folder) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

}  // namespace

DriveFilePicker::DriveFilePicker(SettingsContext& context, const QString& title, QWidget* parent)
    : QDialog(parent), context_(context) {
  setObjectName("FileDialog");
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("FileTree");
  tree_->setHeaderHidden(true);
  tree_->setMinimumSize(360, 300);
  layout->addWidget(tree_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("FileButtons");
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  layout->addWidget(buttons);
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Expand(item); });
  // A drive itself is no file to exclude; anything below it is.
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [ok](QTreeWidgetItem* item) { ok->setEnabled(item != nullptr && item->parent() != nullptr); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr || item->parent() == nullptr) return;
    chosen_ = item->data(0, kPathRole).toString().toStdString();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AddDrives();
}

void DriveFilePicker::AddDrives() {
  const SystemState& sys = context_.infra.System;
  for (int i = 1; i < kDriveIndexCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!sys.DriveVisible[at]) continue;
    std::string caption = sys.DriveCaptions[at];
    if (!caption.empty() && caption[0] == '&') caption.erase(0, 1);
    auto* item = new QTreeWidgetItem(tree_, {QString::fromStdString(caption)});
    item->setData(0, kPathRole, QString::fromStdString(std::string(1, SystemState::LetterOfIndex(i)) + ":"));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
}

void DriveFilePicker::Expand(QTreeWidgetItem* item) {
  if (item->data(0, kListedRole).toBool()) return;
  item->setData(0, kListedRole, true);
  const std::string path = item->data(0, kPathRole).toString().toStdString();
  platform::files::DriveFiles* drive = path.empty() ? nullptr : context_.driveFiles(path[0]);
  std::vector<platform::files::FileInfo> entries;
  const std::string folder = path.size() == 2 ? path + "\\" : path;
  if (drive == nullptr || drive->List(folder, entries) != 0) {
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    return;
  }
  // Folders first, each group by name, as a file dialog lists them.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
  });
  if (entries.size() > kMaxEntriesShown) entries.resize(kMaxEntriesShown);
  for (const auto& e : entries) {
    Entry(item, QString::fromStdString(e.name), path + "\\" + e.name, e.isFolder);
  }
  if (entries.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

std::string PickMachineFile(SettingsContext& context, const QString& title, QWidget* parent) {
  DriveFilePicker picker(context, title, parent);
  if (picker.exec() != QDialog::Accepted) return {};
  return picker.Chosen();
}

}  // namespace zarnix::prefs
