/*
 * Desktop side of the host launcher. The default program is opened by handing xdg-open the file as
 * a separate argument. Another program is picked in Qt's own file dialog, which starts in
 * /usr/bin, and Start passes the vector on to be run detached.
 */
#include "tools/HostLauncher.h"

#include <QFileDialog>
#include <QFileInfo>

#include "platform/DetachedProgram.h"

namespace zarnix::tools {

std::vector<std::string> DefaultProgramArgv(const std::string& hostFile) { return {"xdg-open", hostFile}; }

Result<void> DesktopLauncher::Start(const std::vector<std::string>& argv) {
  return platform::StartDetachedProgram(argv);
}

std::string DesktopLauncher::ChooseProgram(QWidget* owner, const std::string& hostFile) {
  QFileDialog dialog(owner, "Open with", "/usr/bin");
  dialog.setObjectName("OpenWithDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Executables and folders are shown, so the user can browse down to a program; other files are
  // hidden.
  dialog.setFilter(QDir::Files | QDir::Executable | QDir::AllDirs | QDir::NoDotAndDotDot);
  dialog.setLabelText(QFileDialog::Accept, "Open");
  dialog.setLabelText(QFileDialog::LookIn,
                      "Program to open " + QFileInfo(QString::fromStdString(hostFile)).fileName() + " with:");
  // A cancelled dialog, or one accepted with nothing selected, gives the empty string that the
  // interface reads as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // A file that is no program is refused when it is started, with the
  // reason the host gives.
  return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString();
}

}  // namespace zarnix::tools
