/*
 * Answers whether the host is using a block device or an image file, or whether another process
 * has one open for writing, by reading the kernel's published tables under the paths in
 * HostDevicePaths. Block devices are checked against mountinfo and then against each holders
 * folder. Images are checked against the backing file of every loop device and then against mount
 * sources. Writers are found by walking every process's fd and fdinfo entries. Each check returns
 * the first reason it finds as text, or an empty string when none applies, and entries it cannot
 * read are skipped rather than reported.
 */
#include "platform/machine/HostDeviceUse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace zarnix::platform {
namespace fs = std::filesystem;
namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  // Each escape is a backslash and exactly three octal digits, the first from 0 to 3, so the value
  // fits in a byte: "\040" gives 0*64+4*8+0 = 32, a blank. A backslash not followed by such digits
  // is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

struct MountLine {
  std::string majorMinor;
  std::string mountPoint;
  std::string source;
};

// Lines are split on blanks: field 2 is MAJ:MIN and field 4 is the mount point. The optional
// fields after field 6 vary in number, so the source is taken as the second field after the lone
// "-". Lines with fewer than seven fields are dropped, a line without a separator keeps an empty
// source, and a file that cannot be opened yields an empty list.
std::vector<MountLine> ReadMounts(const fs::path& mountInfo) {
  std::vector<MountLine> out;
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> f;
    std::string w;
    while (ss >> w) f.push_back(w);
    if (f.size() < 7) continue;
    MountLine m;
    m.majorMinor = f[2];
    m.mountPoint = Unescape(f[4]);
    for (std::size_t i = 6; i + 2 < f.size(); ++i) {
      if (f[i] == "-") {
        m.source = Unescape(f[i + 2]);
        break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Empty when the file is missing or unreadable, which callers treat as no value.
std::string ReadFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// Compares device and inode, so two spellings of one file, such as a symlink or a relative path,
// match; false when either cannot be stat'ed.
bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string BlockDeviceInUse(unsigned major, unsigned minor, const std::string& deviceName,
                             const HostDevicePaths& paths) {
  // The device itself and every partition the kernel knows on it.
  std::vector<std::pair<std::string, std::string>> devices;  // MAJ:MIN, name
  // Partitions are the subfolders of the device's sysfs folder that hold a "partition" file. Their
  // "dev" file gives their own MAJ:MIN, such as "8:17" beside the disk's "8:16".
  const std::string self = std::to_string(major) + ":" + std::to_string(minor);
  devices.emplace_back(self, deviceName);
  std::error_code ec;
  const fs::path sysDevice = paths.sysDevBlock / self;
  for (const auto& entry : fs::directory_iterator(sysDevice, ec)) {
    if (!fs::exists(entry.path() / "partition", ec)) continue;
    std::string dev = ReadFirstLine(entry.path() / "dev");
    if (!dev.empty()) devices.emplace_back(dev, "/dev/" + entry.path().filename().string());
  }
  // Every device is checked against the mounts before any holders are looked at, so a mount is
  // reported ahead of a device mapper or RAID holder.
  const auto mounts = ReadMounts(paths.mountInfo);
  for (const auto& [majMin, name] : devices) {
    for (const auto& m : mounts) {
      if (m.majorMinor == majMin) return name + " is mounted on " + m.mountPoint;
    }
  }
  for (const auto& [majMin, name] : devices) {
    const fs::path holders = paths.sysDevBlock / majMin / "holders";
    // Any entry in holders means a kernel device is built on this one, and the first entry found
    // is named. A missing holders folder leaves the loop empty.
    for (const auto& h : fs::directory_iterator(holders, ec)) {
      return name + " is in use by " + h.path().filename().string();
    }
  }
  return "";
}

std::string ImageFileInUse(const fs::path& image, const HostDevicePaths& paths) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(image, ec);
  const std::string name = image.filename().string();
  for (const auto& entry : fs::directory_iterator(paths.sysBlock, ec)) {
    const std::string dev = entry.path().filename().string();
    // Only entries whose name begins with "loop" are loop devices, and one with an empty
    // backing_file is detached.
    if (dev.rfind("loop", 0) != 0) continue;
    std::string backing = ReadFirstLine(entry.path() / "loop" / "backing_file");
    if (backing.empty()) continue;
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() &&
        backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
      continue;  // a file that no longer exists cannot be ours
    }
    // The canonical path is matched as text, and SameFile catches the same file reached under
    // another name.
    if (fs::path(backing) == canonical || SameFile(backing, image)) {
      return name + " is attached to loop device " + dev;
    }
  }
  for (const auto& m : ReadMounts(paths.mountInfo)) {
    // Only sources that are absolute paths can be files, so sources such as "tmpfs" or "proc" are
    // skipped.
    if (m.source.empty() || m.source[0] != '/') continue;
    if (fs::path(m.source) == canonical || SameFile(m.source, image)) {
      struct stat st {};
      // A mount whose source is our regular file (a FUSE file system
      // mounting the image directly).
      if (::stat(m.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return name + " is mounted on " + m.mountPoint;
      }
    }
  }
  return "";
}

namespace {

// The access mode of descriptor fd of a process, from its fdinfo "flags:"
// line (octal); -1 when it cannot be read.
int AccessModeOf(const fs::path& fdinfo) {
  // fdinfo is read as key and value pairs: "flags: 0100002" gives 0100002 & O_ACCMODE = 2, which
  // is O_RDWR.
  std::ifstream in(fdinfo);
  std::string key;
  std::string value;
  while (in >> key >> value) {
    if (key == "flags:") {
      try {
        return static_cast<int>(std::stoul(value, nullptr, 8) & O_ACCMODE);
      } catch (...) {
        return -1;
      }
    }
  }
  return -1;
}

}  // namespace

namespace {

// The parent process id from /proc/<pid>/stat ("pid (comm) state ppid ...";
// the name may hold spaces and parentheses, so the fields after its last
// ')' are read); "" when unreadable.
std::string ParentOf(const fs::path& process) {
  // For "42 (a (b) c) S 7 ...", the text after the last ')' is " S 7 ...", so state is "S" and the
  // parent is "7".
  const std::string stat = ReadFirstLine(process / "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string state, parent;
  fields >> state >> parent;
  return parent;
}

}  // namespace

std::string OtherWriter(const fs::path& file, const HostDevicePaths& paths) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return "";
  // A block device can be opened through any node for it, so devices are matched by st_rdev, and
  // regular files by device and inode.
  const bool device = S_ISBLK(target.st_mode);
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& process : fs::directory_iterator(paths.proc, ec)) {
    const std::string pid = process.path().filename().string();
    // Only all-digit entries under proc are processes, and this process itself is left out.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fdError;
    // An fd folder that cannot be opened, such as another user's, leaves this loop empty, and the
    // scan goes on with the next process.
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st {};
      // stat follows the fd link to the open file itself.
      if (::stat(fd.path().c_str(), &st) != 0) continue;
      const bool same = device ? (S_ISBLK(st.st_mode) && st.st_rdev == target.st_rdev)
                               : (st.st_dev == target.st_dev && st.st_ino == target.st_ino);
      if (!same) continue;
      const int mode = AccessModeOf(process.path() / "fdinfo" / fd.path().filename());
      if (mode != O_WRONLY && mode != O_RDWR) continue;
      std::string name = ReadFirstLine(process.path() / "comm");
      // The server this process started for a virtual machine disk
      // (NbdBlockDevice) writes it on this process's behalf.
      if (name == "qemu-nbd" && ParentOf(process.path()) == self) break;
      return file.filename().string() + " is open for writing by process " + pid + (name.empty() ? "" : " (" + name + ")");
    }
  }
  return "";
}

}  // namespace zarnix::platform
