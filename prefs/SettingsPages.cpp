#include "prefs/SettingsPages.h"

#include "prefs/PageFamilies.h"
#include "prefs/tuneup/TuneupPages.h"

namespace zarnix::prefs {

namespace {

void Append(std::vector<PageEntry>& to, std::vector<PageEntry> more) {
  for (PageEntry& e : more) to.push_back(std::move(e));
}

}  // namespace

std::vector<PageEntry> SettingsPages() {
  std::vector<PageEntry> pages;
  pages.push_back(AboutPageEntry());
  pages.push_back(DefragPageEntry());
  Append(pages, DriveListPages());
  Append(pages, SystemPages());
  pages.push_back(ViewPageEntry());
  pages.push_back(VmPageEntry());
  Append(pages, TuneupPageEntries());
  return pages;
}

const PageEntry* FindPage(const std::vector<PageEntry>& pages, const std::string& title) {
  for (const PageEntry& p : pages) {
    if (p.title == title) return &p;
  }
  return nullptr;
}

}  // namespace zarnix::prefs
