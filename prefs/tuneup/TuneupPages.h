// The four tune-up pages of the Settings dialog, by the titles the Tune
// menu opens them with. Each reads the current Windows values when it is
// prepared and writes only on its Apply (or OK); Cancel, Esc and the close
// box write nothing and set CancelRequested.
#pragma once

#include <functional>
#include <memory>

#include "prefs/SettingsPage.h"

class QWidget;

namespace zarnix::prefs {

inline constexpr const char* kDisplayTuneupTitle = "Display";
inline constexpr const char* kSystemTuneupTitle = "Tuneup";
inline constexpr const char* kInternetTuneupTitle = "Internet tuneup";
inline constexpr const char* kMftTuneupTitle = "MFT tuneup";

// "Display" (`Frame1(2)`): balloon tips and the mail program's options.
std::unique_ptr<SettingsPage> MakeDisplayTuneupPage(SettingsContext& context, QWidget* parent = nullptr);
// "Tuneup" (`Frame1(11)`): DLL unloading, paging of the core (NT family),
// conservative swapfile use and the file-name cache (Windows 9x).
std::unique_ptr<SettingsPage> MakeSystemTuneupPage(SettingsContext& context, QWidget* parent = nullptr);
// "Internet tuneup" (`Frame1(12)`): TCP/IP and browser connections.
std::unique_ptr<SettingsPage> MakeInternetTuneupPage(SettingsContext& context, QWidget* parent = nullptr);
// "MFT tuneup" (`Frame1(26)`): the confirmation before the MFT tuneup run;
// "OK" is offered only when the last analysis found the MFT outside its
// zone (mftOutsideZone answers that when the page is prepared).
std::unique_ptr<SettingsPage> MakeMftTuneupPage(SettingsContext& context, std::function<bool()> mftOutsideZone,
                                                QWidget* parent = nullptr);

}  // namespace zarnix::prefs
