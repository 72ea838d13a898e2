// The mode keys the main window opens the tools window with, and the
// extension lists of the File search items. Keys are exact texts; some end
// or begin with blanks.
#pragma once

#include <string>

namespace zarnix::tools {

inline constexpr const char* kModeLargeFiles = "Files larger than ";
inline constexpr const char* kModeTypeFiles = " files";
inline constexpr const char* kModeFragmented = "Fragmented files";
inline constexpr const char* kModeDetail = "Detail";
inline constexpr const char* kModeCookies = "Cookies";
inline constexpr const char* kModeInternetTemp = "Internet temporary files";
inline constexpr const char* kModeUrlCache = "URL cache";
inline constexpr const char* kModeWebContent = "Web content";
inline constexpr const char* kModeTempFiles = "Temporary files";
inline constexpr const char* kModeRecycleBin = "Recycle Bin";
// Status views, check disk and the drive test come as further families.
inline constexpr const char* kModeActiveWindows = "Active windows";
inline constexpr const char* kModeOpenTasks = "Open tasks";
inline constexpr const char* kModeLanUsers = "LAN users";
inline constexpr const char* kModeNetStatus = "Net status";
inline constexpr const char* kModeProcessor = "Processor usage";
inline constexpr const char* kModeMemory = "Memory usage";
inline constexpr const char* kModeLog = "Zarnix log";
inline constexpr const char* kModeCheckDisk = "Check disk  ";
inline constexpr const char* kModeDriveTest = "Drive test (";

inline constexpr int kLineLimit = 32736;
inline constexpr const char* kLineLimitText =
    "The number of list items exceeds the\rdisplayable limit of 32766 files. A\rpartial list will be displayed.";

// One File search item: its caption and its extension list (upper case,
// each with its leading point, a closing point at the end).
struct FileSearchItem {
  int index;  // Find_(index) in the main window's menu
  const char* caption;
  const char* extensions;
};

inline constexpr FileSearchItem kFileSearchItems[] = {
    {3, "&Documents...", ".DOC.EPS.PDF.RTF.TXT.WRI."},
    {4, "&Executable...", ".BAT.COM.EXE.LNK.SCR."},
    {5, "&Office...", ".DBF.DOC.DOT.FOX.FXP.MDB.MDE.ODB.ODT.POT.PPS.PPT.PRG.PUB.WB1.WQ1.XLA.XLM.XLS."},
    {6, "&Pictures...",
     ".ACC.AWD.BMP.DCX.DIB.EPS.FPX.GIF.IMG.LCA.JPE.JPEG.JPG.MIX.PBD.PCT.PCX.PDD.PIC.PNG.PSD.SHG.TGA.TIF.TIFF.WIF.WMF.XIF."},
    {8, "&Sound...", ".AAC.AU.CDA.IT.LQT.M2A.M3U.MID.MOD.MP1.MP2.MP3.MPA.PLS.S3M.VOC.VOX.WAV.WAX.WMA.XM."},
    {9, "&Video...", ".ASF.ASX.MOV.VID.WM.WMV.WMX.WVX."},
    {10, "&Web...", ".ALX.HTA.HTM.HTML.HTX.HXX.SHTML.STM.XML."},
};

// The caption less its first character and its last three ("&Documents..." gives "Documents").
inline std::string FindTitleOf(const std::string& caption) {
  return caption.size() > 4 ? caption.substr(1, caption.size() - 4) : std::string();
}

// Whether the tools window can serve this mode in this build. Menu items
// whose mode is not served stay hidden, so no item does nothing.
bool ToolModeAvailable(const std::string& mode);

// Whether name's extension is one of the list's (".JP" does not match ".JPE").
bool ExtensionMatches(const std::string& name, const std::string& extensions);

}  // namespace zarnix::tools
