#include "tools/SaveListDialog.h"

#include <QFileDialog>
#include <QUrl>
#include <memory>
#include <optional>
#include <system_error>

namespace zarnix::tools {
namespace {

// A path with its links and ".." resolved as far as it exists, so that a
// link out of a drive's folder is not taken for a place inside it.
std::filesystem::path Resolved(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// The components of path below folder; nullopt when it is not below it.
std::optional<std::vector<std::string>> Below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest.push_back(p->string());
  }
  return rest;
}

}  // namespace

std::filesystem::path& LastSaveFolder() {
  static std::filesystem::path folder;
  return folder;
}

std::string MachinePathOfHostFile(const std::filesystem::path& host, const std::vector<FolderDrive>& drives) {
  const std::filesystem::path file = Resolved(host);
  for (const FolderDrive& d : drives) {
    const auto rest = Below(file, Resolved(d.folder));
    if (!rest || rest->empty()) continue;  // the drive's root is no file
    std::string out = std::string(1, d.letter) + ":";
    for (const std::string& part : *rest) out += "\\" + part;
    return out;
  }
  return {};
}

QFileDialog* MakeSaveListDialog(QWidget* owner, const std::vector<FolderDrive>& drives) {
  auto* dialog = new QFileDialog(owner, "Save as");
  dialog->setObjectName("SaveAsDialog");
  // Qt's own dialog: the same on every desktop, and the overwrite question
  // is its own.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({"Text files (*.txt)", "All files (*)"});
  dialog->setDefaultSuffix("txt");
  QList<QUrl> side;
  for (const FolderDrive& d : drives) side.push_back(QUrl::fromLocalFile(QString::fromStdString(d.folder.string())));
  dialog->setSidebarUrls(side);
  std::filesystem::path start = drives.empty() ? std::filesystem::path() : drives.front().folder;
  const std::filesystem::path& last = LastSaveFolder();
  if (!last.empty() && !MachinePathOfHostFile(last / "x", drives).empty()) start = last;
  if (!start.empty()) dialog->setDirectory(QString::fromStdString(start.string()));
  return dialog;
}

std::string PickSaveListFile(QWidget* owner, const std::vector<FolderDrive>& drives,
                             const std::function<void(const std::string&)>& refuse) {
  const std::unique_ptr<QFileDialog> dialog(MakeSaveListDialog(owner, drives));
  // Each refusal is the user's answer; the loop ends with a pick or Cancel.
  while (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    const std::filesystem::path host = dialog->selectedFiles().first().toStdString();
    const std::string machinePath = MachinePathOfHostFile(host, drives);
    if (!machinePath.empty()) {
      LastSaveFolder() = host.parent_path();
      return machinePath;
    }
    std::string where;
    for (const FolderDrive& d : drives) where += "\r" + std::string(1, d.letter) + ":  " + d.folder.string();
    refuse("Lists are saved on the machine's drives. Choose a place in the folder of one of them:" + where);
  }
  return {};
}

}  // namespace zarnix::tools
