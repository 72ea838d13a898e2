// One page of the Settings dialog: a borderless frame named after its
// control (`Frame1(n)`), shown alone in the dialog, which takes its size.
#pragma once

#include <QFrame>
#include <string>

#include "platform/Result.h"
#include "prefs/SettingsContext.h"

namespace zarnix::prefs {

class SettingsPage : public QFrame {
 public:
  explicit SettingsPage(SettingsContext& context, QWidget* parent = nullptr)
      : QFrame(parent), context_(context) {}

  // Fills the page from the settings and the machine before it shows. An
  // error is reported with the page title as its source and the dialog
  // closes without showing the page.
  virtual Result<void> Prepare() = 0;
  // The close box or Esc: exactly what the page's own Cancel does, so a
  // page closed that way never saves, runs or asks anything.
  virtual void CancelByClosing() = 0;
  // The dialog's caption while the page shows; the title by default.
  virtual std::string Caption(const std::string& title) const { return title; }

 protected:
  void Finish() { context_.closeDialog(); }

  SettingsContext& context_;
};

}  // namespace zarnix::prefs
