// Whole files as text, for tests that set up or read back a machine's
// files. One copy for every test file of a program, so that files
// compiled together share it instead of each defining its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarnix::testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with text.
inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace zarnix::testing
