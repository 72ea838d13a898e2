#include "prefs/SettingsPages.h"

namespace zarnix::prefs {

std::vector<PageEntry> SettingsPages() {
  std::vector<PageEntry> pages;
  return pages;
}

const PageEntry* FindPage(const std::vector<PageEntry>& pages, const std::string& title) {
  for (const PageEntry& p : pages) {
    if (p.title == title) return &p;
  }
  return nullptr;
}

}  // namespace zarnix::prefs
