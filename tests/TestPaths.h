// Where a test may put scratch files: the build tree, found from the test
// program itself (build/bin/test_x), so that no absolute path is compiled
// into the tests and their objects stay the same in every checkout.
#pragma once

#include <filesystem>
#include <string>

namespace zarnix::test {

inline std::filesystem::path BinaryDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace zarnix::test

// The build tree as a string, for the tests that join paths by hand.
#define ZARNIX_BINARY_DIR (::zarnix::test::BinaryDir().string())
