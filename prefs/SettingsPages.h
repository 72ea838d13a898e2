// The pages the Settings dialog can show, by title: the title the opener
// passes, the index n of the page's frame `Frame1(n)`, and how the page is
// made. Each page family contributes its entries; the dialog looks titles
// up in the joined list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "prefs/SettingsContext.h"

class QWidget;

namespace zarnix::prefs {

class SettingsPage;

struct PageEntry {
  std::string title;
  int frame = 0;
  std::function<SettingsPage*(SettingsContext& context, QWidget* parent)> make;
};

// Every page of the program.
std::vector<PageEntry> SettingsPages();

// The entry of the title (exact comparison), or nullptr.
const PageEntry* FindPage(const std::vector<PageEntry>& pages, const std::string& title);

}  // namespace zarnix::prefs
