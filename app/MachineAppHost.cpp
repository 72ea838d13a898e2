#include "app/MachineAppHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>


namespace zarnix::app {
namespace {

QString StateFile(const platform::Machine& m, const char* name) {
  const QString folder = QString::fromStdString(m.StateFolder().string());
  QDir().mkpath(folder);
  return folder + "/" + name;
}

}  // namespace

MachineAppHost::MachineAppHost(const platform::Machine& machine, bool requireSibling)
    : machine_(machine), requireSibling_(requireSibling) {}

std::string MachineAppHost::SystemDir() {
  return machine_.Version().platformId == platform::PlatformId::WindowsNt ? "C:\\WINDOWS\\system32"
                                                                           : "C:\\WINDOWS\\SYSTEM";
}

std::string MachineAppHost::LogFilePath() {
  const auto folder = machine_.ProgramFolder();
  const std::filesystem::path dir = folder ? *folder : machine_.StateFolder();
  QDir().mkpath(QString::fromStdString(dir.string()));
  return (dir / "Zarnix.log").string();
}

std::string MachineAppHost::SiblingProgramPath() {
  return (QCoreApplication::applicationDirPath() + "/dudozav").toStdString();
}

bool MachineAppHost::SiblingProgramPresent() {
  if (!requireSibling_) return true;
  const QFileInfo info(QString::fromStdString(SiblingProgramPath()));
  return info.exists() && info.isExecutable();
}

void MachineAppHost::RecordRestartRequest(char mode) {
  QSaveFile f(StateFile(machine_, "restart-request"));
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(mode == 's' ? "shutdown\n" : "restart\n");
  f.commit();
}

bool MachineAppHost::ScreenSaverActive() {
  QFile f(StateFile(machine_, "screensaver-active"));
  if (!f.open(QIODevice::ReadOnly)) return true;  // on, as Windows ships
  return f.readAll().trimmed() != "0";
}

void MachineAppHost::SetScreenSaverActive(bool active) {
  QSaveFile f(StateFile(machine_, "screensaver-active"));
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(active ? "1\n" : "0\n");
  f.commit();
}

}  // namespace zarnix::app
