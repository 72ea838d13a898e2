#include "app/LocalAppHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <unistd.h>

namespace zarnix::app {
namespace {
constexpr const char* kSettingsGroup = "Settings";
}

LocalAppHost::LocalAppHost(std::string machineDir, bool requireSibling)
    : machineDir_(std::move(machineDir)), requireSibling_(requireSibling) {
  QDir().mkpath(QString::fromStdString(machineDir_));
}

std::string LocalAppHost::ResolveMachineDir(const std::string& fromOption) {
  if (!fromOption.empty()) return fromOption;
  const QByteArray env = qgetenv("ZARNIX_MACHINE");
  if (!env.isEmpty()) return env.toStdString();
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/zarnix/machine").toStdString();
}

std::uint32_t LocalAppHost::MemoryMB() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  const unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
  return static_cast<std::uint32_t>((bytes + 1048575ull) / 1048576ull);
}

std::string LocalAppHost::ProgramDir() {
  const QString dir = QString::fromStdString(machineDir_) + "/program/";
  QDir().mkpath(dir);
  return dir.toStdString();
}

std::string LocalAppHost::SiblingProgramPath() {
  return (QCoreApplication::applicationDirPath() + "/dudozav").toStdString();
}

bool LocalAppHost::SiblingProgramPresent() {
  if (!requireSibling_) return true;
  const QFileInfo info(QString::fromStdString(SiblingProgramPath()));
  return info.exists() && info.isExecutable();
}

bool LocalAppHost::OpenSettings() {
  settings_ = std::make_unique<QSettings>(QString::fromStdString(machineDir_) + "/app-settings.ini", QSettings::IniFormat);
  return settings_->status() == QSettings::NoError && settings_->isWritable();
}

std::optional<std::string> LocalAppHost::ReadSetting(const std::string& name) {
  if (!settings_) return std::nullopt;
  const QString key = QString(kSettingsGroup) + "/" + QString::fromStdString(name);
  if (!settings_->contains(key)) return std::nullopt;
  return settings_->value(key).toString().toStdString();
}

void LocalAppHost::SaveSetting(const std::string& name, const std::string& value) {
  if (!settings_) return;
  settings_->setValue(QString(kSettingsGroup) + "/" + QString::fromStdString(name), QString::fromStdString(value));
  settings_->sync();
}

void LocalAppHost::AppendLog(const std::string& text) {
  QFile f(QString::fromStdString(ProgramDir()) + "Zarnix.log");
  if (!f.open(QIODevice::Append)) return;
  f.write(text.data(), static_cast<qint64>(text.size()));
}

void LocalAppHost::RecordRestartRequest(char mode) {
  QSaveFile f(QString::fromStdString(machineDir_) + "/restart-request");
  if (!f.open(QIODevice::WriteOnly)) return;
  const QByteArray line = QByteArray(mode == 's' ? "shutdown\n" : "restart\n");
  f.write(line);
  f.commit();
}

bool LocalAppHost::ScreenSaverActive() {
  return settings_ && settings_->value("Machine/ScreenSaveActive", true).toBool();
}

void LocalAppHost::SetScreenSaverActive(bool active) {
  if (!settings_) return;
  settings_->setValue("Machine/ScreenSaveActive", active);
  settings_->sync();
}

}  // namespace zarnix::app
