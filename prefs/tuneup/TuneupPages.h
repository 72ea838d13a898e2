// The four tune-up pages of the Settings dialog, by the titles the Tune
// menu opens them with. Each reads the current Windows values when it is
// prepared and writes only on its Apply (or OK); Cancel, Esc and the close
// box write nothing and set CancelRequested.
#pragma once

#include <vector>

#include "prefs/SettingsPage.h"
#include "prefs/SettingsPages.h"

class QWidget;

namespace zarnix::prefs {

inline constexpr const char* kDisplayTuneupTitle = "Display";
inline constexpr const char* kSystemTuneupTitle = "Tuneup";
inline constexpr const char* kInternetTuneupTitle = "Internet tuneup";
inline constexpr const char* kMftTuneupTitle = "MFT tuneup";

// "Display" (`Frame1(2)`): balloon tips and the mail program's options.
SettingsPage* MakeDisplayTuneupPage(SettingsContext& context, QWidget* parent);
// "Tuneup" (`Frame1(11)`): DLL unloading, paging of the core (NT family),
// conservative swapfile use and the file-name cache (Windows 9x).
SettingsPage* MakeSystemTuneupPage(SettingsContext& context, QWidget* parent);
// "Internet tuneup" (`Frame1(12)`): TCP/IP and browser connections.
SettingsPage* MakeInternetTuneupPage(SettingsContext& context, QWidget* parent);
// "MFT tuneup" (`Frame1(26)`): the confirmation before the MFT tuneup run;
// "OK" is offered only when the last analysis found the MFT outside its
// zone (the context's mftOutsideZone, asked when the page is prepared).
SettingsPage* MakeMftTuneupPage(SettingsContext& context, QWidget* parent);

// The four pages with their titles and frames, for the dialog's page list.
std::vector<PageEntry> TuneupPageEntries();

}  // namespace zarnix::prefs
