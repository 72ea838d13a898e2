#include "app/Preferences.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "infra/Infra.h"
#include "infra/Settings.h"

namespace zarnix::app {

bool StandInPreferences::ShowPreferences(const std::string& title) {
  QDialog dialog(owner_);
  dialog.setObjectName("Settings");
  dialog.setWindowTitle(QString::fromStdString(title));
  auto* layout = new QVBoxLayout(&dialog);
  QLineEdit* edit = nullptr;
  std::string settingName;
  std::string* setting = nullptr;
  if (title == "Batch defrag preferences") {
    settingName = "BatchDefrag";
    setting = &infra_.Settings.BatchDefrag;
  }
  if (title == "Scheduled defrag preferences") {
    settingName = "AutoDefrag";
    setting = &infra_.Settings.AutoDefrag;
  }
  if (title == "About Zarnix") {
    layout->addWidget(new QLabel(QString::fromStdString(infra_.Log.ProductTitle), &dialog));
    layout->addWidget(new QLabel("Disk defragmenter and system toolbox.\nLicensed under the GPL, version 3 or later.", &dialog));
  } else if (setting != nullptr) {
    layout->addWidget(new QLabel("Drives to defragment (for example C: D:):", &dialog));
    edit = new QLineEdit(&dialog);
    edit->setObjectName(QString::fromStdString(settingName));
    edit->setText(QString::fromStdString(*setting));
    layout->addWidget(edit);
  } else {
    layout->addWidget(new QLabel("This page is not available yet.", &dialog));
  }
  // Only a page that changes something has anything to cancel.
  const bool changes = setting != nullptr;
  auto* buttons = new QDialogButtonBox(changes ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok,
                                       &dialog);
  buttons->setObjectName("buttons");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;
  if (edit != nullptr && setting != nullptr) {
    *setting = edit->text().trimmed().toStdString();
    SaveSetting(infra_, settingName, *setting);
  }
  return true;
}

}  // namespace zarnix::app
