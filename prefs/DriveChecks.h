// The drive check lists of the pages (scheduled, batch and tight-packed
// drives): one line per drive of the Drive menu, and the stored form of a
// choice, the checked letters joined by commas ("C,E").
#pragma once

#include <string>

#include "prefs/SettingsContext.h"

class QListWidget;

namespace zarnix::prefs {

// Fills the list with the captions of the Drive menu's visible drives
// C: .. Z: (NTFS drives only when asked) and checks those whose letter is in
// selection. A letter of selection that names no listed drive checks nothing;
// a folder of the host is listed but can never be checked.
void FillDriveList(SettingsContext& context, QListWidget& list, const std::string& selection, bool ntfsOnly);

// The checked lines' drive letters joined by commas; empty when none.
std::string CollectDrives(const QListWidget& list);

}  // namespace zarnix::prefs
