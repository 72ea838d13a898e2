// A fresh machine of one edition for the tune-up page tests: its registry
// files, C: as its host folder behind the machine's file service, the
// version flags of the edition, and a message box that records what it
// showed. The pages are opened in the real Settings dialog, offscreen, and
// what they wrote is read back from the registry files and SYSTEM.INI as
// plain text with the test's own reader.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/WinVersion.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "prefs/Settings.h"
#include "tests/support/FreshMachine.h"
#include "tests/support/ScriptedMessageBox.h"
#include "tests/prefs/PrefsTestSupport.h"

namespace zarnix::prefs::test {

namespace fs = std::filesystem;

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class TuneupMachine {
 public:
  explicit TuneupMachine(platform::Edition edition) : machine_(edition, "tuneup") { EnsureQt(); }

  // A new program start: fresh shared state over the same machine.
  void Reset() { machine_.NewInfra(); }

  Infra& GetInfra() { return machine_.GetInfra(); }
  platform::RegistryFiles& Registry() { return machine_.Registry(); }
  platform::ScriptedMessageBox& Boxes() { return machine_.Boxes(); }
  fs::path C() const { return machine_.Drive('C'); }
  fs::path SystemIni() const { return C() / "WINDOWS" / "SYSTEM.INI"; }
  fs::path RegFile(const std::string& root) const { return machine_.Folder() / "registry" / (root + ".reg"); }

  // Everything the pages could have written, for "nothing changed" checks.
  std::string Snapshot() const {
    std::string all;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"}) all += ReadFile(RegFile(root));
    return all + ReadFile(SystemIni());
  }

  // The data of one value as its registry file holds it ("dword:0001f5e0",
  // "\"1500\"", "hex:51,01"), or nothing when the key or value is absent.
  // root is the file's name ("HKEY_LOCAL_MACHINE"), key the path below it.
  std::optional<std::string> Value(const std::string& root, const std::string& key, const std::string& name) const {
    const std::string text = ReadFile(RegFile(root));
    const std::string header = Upper("[" + root + "\\" + key + "]\r\n");
    const std::size_t at = Upper(text).find(header);
    if (at == std::string::npos) return std::nullopt;
    std::size_t line = at + header.size();
    const std::string wanted = name.empty() ? "@=" : "\"" + name + "\"=";
    while (line < text.size()) {
      const std::size_t end = text.find("\r\n", line);
      const std::string l = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
      if (l.empty() || l[0] == '[') break;
      if (Upper(l.substr(0, wanted.size())) == Upper(wanted)) return l.substr(wanted.size());
      if (end == std::string::npos) break;
      line = end + 2;
    }
    return std::nullopt;
  }

  // Runs a page in the Settings dialog: act drives it by control names,
  // with the dialog shown offscreen. Returns what the page left for the
  // opener; closed says whether the dialog ended.
  struct Outcome {
    SettingsResults results;
    bool closed = false;
  };
  template <typename Act>
  Outcome Run(const std::string& title, Act act, bool mftOutsideZone = false) {
    SettingsContext context(machine_.GetInfra());
    context.mftOutsideZone = [mftOutsideZone] { return mftOutsideZone; };
    Outcome out;
    {
      Settings dialog(context, SettingsPages());
      if (!dialog.Activate(title)) {
        ADD_FAILURE() << "page " << title << " did not open";
        return out;
      }
      dialog.show();
      QApplication::processEvents();
      act(dialog);
      QApplication::processEvents();
      out.closed = !dialog.isVisible();
    }
    out.results = context.results;
    return out;
  }

  template <typename W>
  static W* Control(QWidget& dialog, const std::string& name) {
    W* w = dialog.findChild<W*>(QString::fromStdString(name));
    if (w == nullptr) ADD_FAILURE() << "no control " << name;
    return w;
  }

  static void PressEsc(QWidget& dialog) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
  }

 private:
  ::zarnix::test::FreshMachine machine_;
};

}  // namespace zarnix::prefs::test
