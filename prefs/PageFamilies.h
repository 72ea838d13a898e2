// The page entries each page family contributes to the dialog.
#pragma once

#include <vector>

#include "prefs/SettingsPages.h"

namespace zarnix::prefs {

// "Scheduled defrag preferences" and "Batch defrag preferences".
std::vector<PageEntry> DriveListPages();
// "View preferences".
PageEntry ViewPageEntry();
// "Clean restart" and "X free space".
std::vector<PageEntry> SystemPages();
// "About Zarnix".
PageEntry AboutPageEntry();
// "Defrag preferences".
PageEntry DefragPageEntry();
// "Virtual memory".
PageEntry VmPageEntry();

}  // namespace zarnix::prefs
