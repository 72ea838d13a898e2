// Opening the preferences dialog on a page. The dialog itself belongs to
// the preferences module; until it is wired in, a small stand-in edits
// the drive lists the batch and scheduled pages own and shows the About
// page, so the main window's commands can be used end to end.
#pragma once

#include <string>

class QWidget;

namespace zarnix {
struct Infra;
}

namespace zarnix::app {

class PreferencesOpener {
 public:
  virtual ~PreferencesOpener() = default;
  // Shows the page modally; false when the user cancelled.
  virtual bool ShowPreferences(const std::string& title) = 0;
  // The drive index chosen on the "X free space" page after it was shown;
  // -1 when the page was cancelled. A dialog without that page offers the
  // current drive.
  virtual int ChosenEraseDrive(int currentDrive) { return currentDrive; }
};

class StandInPreferences : public PreferencesOpener {
 public:
  StandInPreferences(Infra& infra, QWidget* owner) : infra_(infra), owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  bool ShowPreferences(const std::string& title) override;

 private:
  Infra& infra_;
  QWidget* owner_;
};

// Answers every page with a cancel: for runs nobody can click.
class NoPreferences : public PreferencesOpener {
 public:
  bool ShowPreferences(const std::string&) override { return false; }
};

}  // namespace zarnix::app
