// The modal preferences dialog `Settings`: it shows the one page named by
// the opener's title, takes that page's size and makes the page's command
// buttons its Default button (index 0). The close box and Esc are always
// the page's own Cancel.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "prefs/SettingsPage.h"
#include "prefs/SettingsPages.h"

namespace zarnix::prefs {

class Settings final : public QDialog {
 public:
  Settings(SettingsContext& context, std::vector<PageEntry> pages, QWidget* owner = nullptr);
  ~Settings() override { context_.closeDialog = [] {}; }

  // Clears the error state and the results, makes the title's page and
  // prepares it. False when the dialog has nothing to show: no page has
  // the title, or preparing it failed (then reported with the title as
  // the error's source).
  bool Activate(const std::string& title);
  SettingsPage* Page() const { return page_; }

 protected:
  void reject() override;

 private:
  void ShowPage(const std::string& title);

  SettingsContext& context_;
  std::vector<PageEntry> pages_;
  SettingsPage* page_ = nullptr;
  bool activated_ = false;
};

// Shows the title's page modally over owner and returns what the page
// left for the opener. CancelRequested is also set in the error state, where
// the opener's later steps look for it.
SettingsResults ShowSettings(SettingsContext& context, const std::string& title, QWidget* owner);

}  // namespace zarnix::prefs
