// What every preferences test needs, whichever machine it builds: Qt
// offscreen, and a file read whole for comparing registry and INI text.
#pragma once

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zarnix::prefs::test {

inline void EnsureQt() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_prefs";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zarnix::prefs::test
