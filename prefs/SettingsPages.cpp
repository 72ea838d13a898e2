#include "prefs/SettingsPages.h"

#include "prefs/tuneup/TuneupPages.h"

namespace zarnix::prefs {

std::vector<PageEntry> SettingsPages() {
  std::vector<PageEntry> pages;
  for (PageEntry& e : TuneupPageEntries()) pages.push_back(std::move(e));
  return pages;
}

const PageEntry* FindPage(const std::vector<PageEntry>& pages, const std::string& title) {
  for (const PageEntry& p : pages) {
    if (p.title == title) return &p;
  }
  return nullptr;
}

}  // namespace zarnix::prefs
