// A FAT image in a scratch folder that the tests fill with mtools, with
// what each root file was written with, so that the end of a test can read
// every file back and compare. A base of the test fixtures that work a FAT
// image through the NT control operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::testing {

class MtoolsFatImage {
 protected:
  // Runs an mtools command line (the check of the image's size skipped);
  // it must succeed.
  void Mtools(const std::string& cmd) {
    int rc = -1;
    RunTool("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0) << cmd;
  }
  // A root file of `size` pattern bytes from `seed`, remembered.
  void Put(const std::string& name, std::size_t size, std::uint32_t seed) {
    const auto data = PatternBytes(size, seed);
    const auto src = dir_ / "src";
    {
      std::ofstream f(src, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Mtools("mcopy -i " + Quote(image_.string()) + " " + Quote(src.string()) + " ::" + name);
    content_[name] = data;
  }
  // A root file's bytes as mtools reads them (empty when it cannot).
  std::string ReadBack(const std::string& name) {
    const auto out = dir_ / "out";
    std::filesystem::remove(out);
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quote(image_.string()) + " ::" + name + " " + Quote(out.string()) +
               " 2>/dev/null");
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every remembered file reads back as it was last written.
  void ExpectEveryFileAsWritten() {
    for (const auto& [name, data] : content_) {
      const std::string got = ReadBack(name);
      EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name << ": " << got.size() << " bytes read back";
    }
  }
  // fsck.fat -n passes the image, and every file reads back as written.
  void ExpectCleanWithEveryFileAsWritten() {
    int rc = -1;
    const std::string fsck = RunTool("fsck.fat -n " + Quote(image_.string()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << fsck;
    ExpectEveryFileAsWritten();
  }

  std::filesystem::path dir_, image_;
  std::map<std::string, std::vector<std::uint8_t>> content_;
};

}  // namespace zarnix::testing
