// Shared helpers of the file-service tests: a scratch folder, the host
// tools that build and check images, and deterministic file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/defaultmachine/ToolRunner.h"

namespace zarnix::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarnix-files-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline platform::ToolResult Tool(const std::vector<std::string>& argv, std::size_t maxOutput = 1 << 20) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);  // mtools would reject images without a floppy geometry
  return platform::RunTool(argv, maxOutput);
}

// Bytes that differ from file to file and position to position.
inline std::vector<std::uint8_t> Pattern(std::uint32_t seed, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

inline std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Makes an empty FAT image of the given width and size; false on failure.
inline bool MakeFatImage(const std::filesystem::path& image, int width, std::uint32_t kib, int sectorsPerCluster) {
  std::vector<std::string> argv = {"mkfs.fat", "-C", "-F", std::to_string(width), "-s",
                                   std::to_string(sectorsPerCluster), "-i", "12345678", "--invariant"};
  if (width == 12 && kib == 1440) argv.insert(argv.end(), {"-f", "2", "-r", "224"});
  argv.push_back(image.string());
  argv.push_back(std::to_string(kib));
  auto r = Tool(argv);
  if (r.exitCode != 0) ADD_FAILURE() << r.output;
  return r.exitCode == 0;
}

// fsck.fat in its read-only mode; the output when it is not clean.
inline ::testing::AssertionResult FatIsClean(const std::filesystem::path& image) {
  auto r = Tool({"fsck.fat", "-n", image.string()});
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fsck.fat -n exit " << r.exitCode << "\n" << r.output;
}

// A file copied out of a FAT image with mtools; empty optional on failure.
inline bool McopyOut(const std::filesystem::path& image, const std::string& dosPath,
                     const std::filesystem::path& dest, std::string* output = nullptr) {
  std::error_code ec;
  std::filesystem::remove(dest, ec);
  auto r = Tool({"mcopy", "-n", "-o", "-i", image.string(), "::" + dosPath, dest.string()});
  if (output) *output = r.output;
  return r.exitCode == 0;
}

}  // namespace zarnix::testing

namespace zarnix::testing {

inline bool MakeNtfsImage(const std::filesystem::path& image, std::uint64_t bytes) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
  }
  std::filesystem::resize_file(image, bytes);
  auto r = Tool({"mkntfs", "-F", "-f", "-q", "-T", "-c", "4096", "-s", "512", "-p", "0", "-H", "255", "-S", "63",
                 "-L", "Test", image.string()});
  if (r.exitCode != 0) ADD_FAILURE() << r.output;
  return r.exitCode == 0;
}

inline ::testing::AssertionResult NtfsIsClean(const std::filesystem::path& image) {
  auto r = Tool({"ntfsfix", "-n", image.string()});
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ntfsfix -n exit " << r.exitCode << "\n" << r.output;
}

// A file's content as ntfscat prints it ("/" separated path).
inline bool NtfsCat(const std::filesystem::path& image, const std::string& path, std::vector<std::uint8_t>& out,
                    std::string* msg = nullptr) {
  auto r = Tool({"ntfscat", image.string(), path}, 64 << 20);
  if (msg) *msg = r.output;
  out.assign(r.output.begin(), r.output.end());
  return r.exitCode == 0;
}

}  // namespace zarnix::testing
