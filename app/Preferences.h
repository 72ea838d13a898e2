// Opening the preferences dialog `Settings` on a page, by title, and
// reading back what the page left for the opener.
#pragma once

#include <functional>
#include <string>

#include "prefs/SettingsContext.h"

class QWidget;

namespace zarnix {
struct Infra;
}

namespace zarnix::app {

class PreferencesOpener {
 public:
  virtual ~PreferencesOpener() = default;
  // Shows the page modally; false when it ended with CancelRequested (which
  // is then also set in the error state).
  virtual bool ShowPreferences(const std::string& title) = 0;
  // What the last page shown left for the opener.
  virtual prefs::SettingsResults Results() const { return {}; }
};

// The dialog over the running machine. The hooks tell the pages about the
// machine's drives; afterClose lets the main window take over the settings
// the page changed.
class SettingsPreferences : public PreferencesOpener {
 public:
  SettingsPreferences(Infra& infra, QWidget* owner) : infra_(infra), owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  bool ShowPreferences(const std::string& title) override;
  prefs::SettingsResults Results() const override { return results_; }

  std::function<std::string(int driveIndex)> driveFileSystem = [](int) { return std::string(); };
  std::function<platform::files::DriveFiles*(char letter)> driveFiles = [](char) {
    return static_cast<platform::files::DriveFiles*>(nullptr);
  };
  // Whether the last analysis found the MFT outside its zone (the MFT
  // tuneup page offers its run only then).
  std::function<bool()> mftOutsideZone = [] { return false; };
  // The Virtual memory page's configuration (the setup owns it).
  prefs::VmPageData* vmPage = nullptr;
  // Gives back the drives the page opened for browsing.
  std::function<void()> releaseDrives = [] {};
  std::function<void()> afterClose = [] {};

 private:
  Infra& infra_;
  QWidget* owner_;
  prefs::SettingsResults results_;
};

// Answers every page with a cancel: for runs nobody can click.
class NoPreferences : public PreferencesOpener {
 public:
  bool ShowPreferences(const std::string&) override { return false; }
};

}  // namespace zarnix::app
