// Fixtures of the FAT defragment tests: tiny images made by mkfs.fat and
// filled by mtools, the independent checker (fsck.fat -n) and reader
// (mcopy), and block devices that record or refuse writes.
#pragma once

#include "tests/TestPaths.h"
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs a shell command with mtools' checks off; its output is standard
// output and error together. Another name than the image fixture's
// RunCommand, which returns the output alone, so both can be in reach.
inline CommandResult RunForResult(const std::string& command) {
  CommandResult r;
  const std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A fresh folder for one test's files.
inline std::filesystem::path ScratchDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(ZARNIX_BINARY_DIR) / "test-scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// An image with files made fragmented the way a real drive gets them: many
// small files, every other one deleted, larger ones copied into the holes.
struct FatFixture {
  std::filesystem::path dir;
  std::filesystem::path image;
  std::map<std::string, std::vector<std::uint8_t>> files;  // "::/DIR/NAME" -> content
  int fatBits = 12;
  std::string lastError;

  bool Make(int bits, unsigned sizeKb, unsigned sectorsPerCluster) {
    fatBits = bits;
    image = dir / ("fat" + std::to_string(bits) + ".img");
    std::filesystem::remove(image);
    auto r = RunForResult("mkfs.fat -C -F " + std::to_string(bits) + " -s " + std::to_string(sectorsPerCluster) +
                        " -S 512 -n ZARNIX " + Quote(image.string()) + " " + std::to_string(sizeKb));
    lastError = r.output;
    return r.exitCode == 0;
  }

  bool Put(const std::string& dosPath, std::vector<std::uint8_t> content) {
    const auto host = dir / "put.tmp";
    WriteHostFile(host, content);
    auto r = RunForResult("mcopy -o -i " + Quote(image.string()) + " " + Quote(host.string()) + " " + Quote(dosPath));
    lastError = r.output;
    if (r.exitCode != 0) return false;
    files[dosPath] = std::move(content);
    return true;
  }
  // Empty files NAME00.TXT .. in one folder, in one mtools call.
  bool PutEmpty(const std::string& folder, const std::string& stem, int count) {
    const auto hostDir = dir / "empty";
    std::filesystem::remove_all(hostDir);
    std::filesystem::create_directories(hostDir);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%02d.TXT", stem.c_str(), i);
      WriteHostFile(hostDir / name, {});
      files[folder + "/" + name] = {};
    }
    auto r = RunForResult("mcopy -i " + Quote(image.string()) + " " + Quote(hostDir.string()) + "/* " + Quote(folder + "/"));
    lastError = r.output;
    return r.exitCode == 0;
  }

  bool Mkdir(const std::string& dosPath) {
    auto r = RunForResult("mmd -i " + Quote(image.string()) + " " + Quote(dosPath));
    lastError = r.output;
    return r.exitCode == 0;
  }
  bool Delete(const std::string& dosPath) {
    auto r = RunForResult("mdel -i " + Quote(image.string()) + " " + Quote(dosPath));
    lastError = r.output;
    files.erase(dosPath);
    return r.exitCode == 0;
  }

  static std::vector<std::uint8_t> Random(std::mt19937& rng, std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }

  // count small files of about `small` bytes in folder, every other one
  // deleted, then `large` files of about 3 x small bytes into the holes.
  bool Fragment(const std::string& folder, int count, std::size_t small, int large, std::mt19937& rng) {
    if (folder != "::" && !Mkdir(folder)) return false;
    for (int i = 0; i < count; ++i) {
      if (!Put(folder + "/S" + std::to_string(i) + ".BIN", Random(rng, small + static_cast<std::size_t>(i) * 37))) return false;
    }
    for (int i = 0; i < count; i += 2) {
      if (!Delete(folder + "/S" + std::to_string(i) + ".BIN")) return false;
    }
    if (fatBits == 32) ForgetNextFreeHint();
    for (int i = 0; i < large; ++i) {
      if (!Put(folder + "/L" + std::to_string(i) + ".BIN", Random(rng, small * 3 + static_cast<std::size_t>(i) * 101))) return false;
    }
    return true;
  }

  // FAT32 keeps a next-free hint that makes mtools allocate behind every
  // file; with the hint unknown it fills the holes as older systems did.
  void ForgetNextFreeHint() {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char boot[512] = {};
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    const unsigned fsInfo = boot[48] | (boot[49] << 8);
    if (fsInfo == 0 || fsInfo == 0xFFFF) return;
    f.seekp(static_cast<std::streamoff>(fsInfo) * 512 + 492);
    const char unknown[4] = {'\xff', '\xff', '\xff', '\xff'};
    f.write(unknown, 4);
  }

  // Every file's content as mcopy reads it back (one recursive copy); the
  // names whose content differs or that could not be read.
  std::vector<std::string> ChangedFiles(const std::filesystem::path& img) const {
    std::vector<std::string> changed;
    const auto out = dir / "readback";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    RunForResult("mcopy -s -n -i " + Quote(img.string()) + " '::/*' " + Quote(out.string() + "/"));
    for (const auto& [path, content] : files) {
      const std::filesystem::path host = out / path.substr(3);  // after "::/"
      if (!std::filesystem::exists(host) || ReadHostFile(host) != content) changed.push_back(path);
    }
    return changed;
  }
};

struct FsckVerdict {
  int exitCode = -1;
  std::string output;
  // Nothing but lost clusters a checker reclaims, FAT copies that differ,
  // a free-cluster count left unknown, or a backup boot sector that names
  // another root chain than the boot sector (callers check that chain too).
  bool onlyHarmless = false;
};

// The lines fsck.fat prints when the FAT32 boot sector and its backup
// differ only in the root folder's first cluster (bytes 44..47): the window
// of a root move in which the two name different whole copies of the root.
inline bool RootClusterDifferenceLine(const std::string& line) {
  if (line.find("differences between boot sector and its backup") != std::string::npos) return true;
  if (line.find("This is mostly harmless. Differences:") != std::string::npos) return true;
  if (line.find("Not automatically fixing this") != std::string::npos) return true;
  // "  44:02/38": offset (decimal) : original / backup.
  std::istringstream in(line);
  int offset = -1;
  char colon = 0;
  return static_cast<bool>(in >> offset >> colon) && colon == ':' && offset >= 44 && offset <= 47;
}

// staleDotDot: also accept a subfolder whose ".." still names its parent's
// old (intact, still allocated) copy: the one window a folder move cannot
// close, between switching the folder's entry and rewriting its
// subfolders' "..".
inline FsckVerdict CheckImage(const std::filesystem::path& img, bool staleDotDot = false) {
  FsckVerdict v;
  auto r = RunForResult("fsck.fat -n " + Quote(img.string()));
  v.exitCode = r.exitCode;
  v.output = r.output;
  std::istringstream lines(r.output);
  std::string line;
  bool harmless = r.exitCode == 0 || r.exitCode == 1;
  while (std::getline(lines, line)) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos) continue;
    if (line.find("FATs differ but appear to be intact") != std::string::npos) continue;
    if (line.find("Using first FAT") != std::string::npos) continue;
    if (line.rfind("Reclaimed ", 0) == 0 && line.find("unused cluster") != std::string::npos) continue;
    if (line.find("Free cluster summary") != std::string::npos) continue;
    if (line.find("Leaving filesystem unchanged") != std::string::npos) continue;
    if (RootClusterDifferenceLine(line)) continue;
    if (staleDotDot && line.find("Invalid '..' entry in the second slot") != std::string::npos) continue;
    if (staleDotDot && line.rfind("/", 0) == 0) continue;  // the path line above it
    harmless = false;
  }
  v.onlyHarmless = harmless;
  return v;
}

// Fails the n-th write (1-based) and every one after it, as a dying disk does.
class FailingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  FailingDevice(platform::BlockDevice& inner, std::size_t failFrom) : PassThroughDevice(inner), failFrom_(failFrom) {}
  platform::IoStatus WriteAt(std::uint64_t off, std::span<const std::uint8_t> in) override {
    if (++count_ >= failFrom_) return EIO;
    return inner_.WriteAt(off, in);
  }
  platform::IoStatus Sync() override { return count_ >= failFrom_ ? EIO : inner_.Sync(); }
  std::size_t Writes() const { return count_; }

 private:
  std::size_t failFrom_;
  std::size_t count_ = 0;
};

}  // namespace zarnix::testing
