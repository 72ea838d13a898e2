#include "platform/files/host/HostDriveFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files/ShortNames.h"
#include "platform/files/WinNames.h"

namespace zarnix::platform::files {
namespace {

// Hidden, system and archive have no home in a Linux file system; they live
// in an extended attribute when the file system has them.
constexpr const char* kAttrXattr = "user.zarnix.attributes";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

FileStatus Errno() { return errno != 0 ? errno : EIO; }

struct Entry {
  std::string name;
  struct stat st {};
};

// The usable entries of an open folder (regular files and folders only), in
// name order, with the short name each one gets.
// Links and special files are kept apart in others (name, is a link) so that
// no spelling of their names can be used.
FileStatus ReadFolder(int dirFd, std::vector<Entry>& entries, std::vector<std::string>& shortNames,
                      std::vector<std::pair<std::string, bool>>* others = nullptr) {
  entries.clear();
  shortNames.clear();
  int dupFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dupFd < 0) return Errno();
  DIR* d = ::fdopendir(dupFd);
  if (!d) {
    ::close(dupFd);
    return Errno();
  }
  static constexpr std::size_t kMaxEntries = 1'000'000;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    entry.name = name;
    if (::fstatat(dirFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) {
      if (others) others->emplace_back(name, S_ISLNK(entry.st.st_mode));
      continue;
    }
    entries.push_back(std::move(entry));
    if (entries.size() > kMaxEntries) break;
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::set<ShortName11> used;
  for (const Entry& e : entries) {
    ShortNameChoice choice;
    auto taken = [&](const ShortName11& n) { return used.count(n) != 0; };
    if (ChooseShortName(e.name, taken, choice) != 0) {
      shortNames.emplace_back();
      continue;
    }
    used.insert(choice.name);
    shortNames.push_back(ShortNameText(choice.name));
  }
  return 0;
}

struct Resolved {
  Fd parent;             // the folder holding the last component
  bool isRoot = false;
  bool exists = false;
  std::string name;      // the name on the host (the request's own when missing)
  std::string shortName;
  struct stat st {};
  std::vector<std::pair<dev_t, ino_t>> folders;  // folders walked, root included
};

class HostDriveFiles final : public DriveFiles {
 public:
  explicit HostDriveFiles(Fd root) : root_(std::move(root)) {}

  std::string FileSystemName() const override { return "HOST"; }
  std::string RecycleFolderName() const override { return "RECYCLER"; }

  FileStatus Stat(std::string_view path, FileInfo& out) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) {
      out = FileInfo{};
      out.isFolder = true;
      out.attributes = kAttrDirectory;
      return 0;
    }
    if (!r.exists) return ENOENT;
    out = InfoOf(r.parent.get(), r.name, r.shortName, r.st);
    return 0;
  }

  FileStatus List(std::string_view folder, std::vector<FileInfo>& out) override {
    out.clear();
    Fd dir;
    if (FileStatus st = OpenFolder(folder, dir)) return st;
    std::vector<Entry> entries;
    std::vector<std::string> shorts;
    if (FileStatus st = ReadFolder(dir.get(), entries, shorts)) return st;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out.push_back(InfoOf(dir.get(), entries[i].name, shorts[i], entries[i].st));
    }
    return 0;
  }

  FileStatus Read(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> out,
                  std::size_t& got) override {
    got = 0;
    Fd fd;
    if (FileStatus st = OpenFile(path, O_RDONLY, fd)) return st;
    while (got < out.size()) {
      ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno();
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }

  FileStatus Create(std::string_view path, bool failIfExists) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EISDIR;
    if (r.exists) {
      if (S_ISDIR(r.st.st_mode)) return EISDIR;
      if (failIfExists) return EEXIST;
      Fd fd;
      if (FileStatus st = OpenFile(path, O_WRONLY, fd)) return st;
      if (::ftruncate(fd.get(), 0) != 0 || ::fdatasync(fd.get()) != 0) return Errno();
      return 0;
    }
    std::string name;
    if (FileStatus st = CleanLongName(r.name, name)) return st;
    int fd = ::openat(r.parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Errno();
    Fd owned(fd);
    if (::fsync(r.parent.get()) != 0) return Errno();
    return 0;
  }

  FileStatus Write(std::string_view path, std::uint64_t offset, std::span<const std::uint8_t> data) override {
    Fd fd;
    if (FileStatus st = OpenFile(path, O_WRONLY, fd)) return st;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno();
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd.get()) != 0) return Errno();
    return 0;
  }

  FileStatus Truncate(std::string_view path, std::uint64_t size) override {
    Fd fd;
    if (FileStatus st = OpenFile(path, O_WRONLY, fd)) return st;
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || ::fdatasync(fd.get()) != 0) return Errno();
    return 0;
  }

  FileStatus Rename(std::string_view from, std::string_view to) override {
    Resolved src;
    if (FileStatus st = Resolve(from, src)) return st;
    if (src.isRoot) return EBUSY;
    if (!src.exists) return ENOENT;
    Resolved dst;
    if (FileStatus st = Resolve(to, dst)) return st;
    if (dst.isRoot) return EEXIST;
    bool sameEntry = dst.exists && dst.st.st_ino == src.st.st_ino && dst.st.st_dev == src.st.st_dev;
    if (dst.exists && !sameEntry) return EEXIST;
    if (S_ISDIR(src.st.st_mode)) {
      for (const auto& f : dst.folders) {
        if (f.first == src.st.st_dev && f.second == src.st.st_ino) return EINVAL;
      }
    }
    std::string name;
    if (FileStatus st = CleanLongName(sameEntry ? LeafOf(to) : dst.name, name)) return st;
    if (::renameat2(src.parent.get(), src.name.c_str(), dst.parent.get(), name.c_str(),
                    sameEntry ? 0 : RENAME_NOREPLACE) != 0) {
      // Some file systems know no RENAME_NOREPLACE; the target was seen
      // missing above, so a plain rename is the best left.
      if (errno != EINVAL || sameEntry) return Errno();
      struct stat st {};
      if (::fstatat(dst.parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
      if (::renameat(src.parent.get(), src.name.c_str(), dst.parent.get(), name.c_str()) != 0) return Errno();
    }
    if (::fsync(dst.parent.get()) != 0 || ::fsync(src.parent.get()) != 0) return Errno();
    return 0;
  }

  FileStatus Delete(std::string_view path) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EISDIR;
    if (!r.exists) return ENOENT;
    if (S_ISDIR(r.st.st_mode)) return EISDIR;
    if (!(r.st.st_mode & S_IWUSR)) return EACCES;
    if (::unlinkat(r.parent.get(), r.name.c_str(), 0) != 0) return Errno();
    if (::fsync(r.parent.get()) != 0) return Errno();
    return 0;
  }

  FileStatus MakeFolder(std::string_view path) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot || r.exists) return EEXIST;
    std::string name;
    if (FileStatus st = CleanLongName(r.name, name)) return st;
    if (::mkdirat(r.parent.get(), name.c_str(), 0755) != 0) return Errno();
    if (::fsync(r.parent.get()) != 0) return Errno();
    return 0;
  }

  FileStatus RemoveFolder(std::string_view path) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EBUSY;
    if (!r.exists) return ENOENT;
    if (!S_ISDIR(r.st.st_mode)) return ENOTDIR;
    if (::unlinkat(r.parent.get(), r.name.c_str(), AT_REMOVEDIR) != 0) return Errno();
    if (::fsync(r.parent.get()) != 0) return Errno();
    return 0;
  }

  FileStatus SetAttributes(std::string_view path, std::uint32_t attributes) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EINVAL;
    if (!r.exists) return ENOENT;
    Fd fd;
    if (FileStatus st = OpenEntry(r, O_RDONLY, fd)) return st;
    mode_t mode = r.st.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (::fchmod(fd.get(), mode) != 0) return Errno();
    std::string value = std::to_string(attributes & kSettableAttrs);
    if (::fsetxattr(fd.get(), kAttrXattr, value.data(), value.size(), 0) != 0 && errno != ENOTSUP) return Errno();
    return 0;
  }

  FileStatus SetTimes(std::string_view path, const FileTimes& times) override {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EINVAL;
    if (!r.exists) return ENOENT;
    timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(times.accessed);
    ts[0].tv_nsec = times.accessed != 0 ? 0 : UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(times.modified);
    ts[1].tv_nsec = times.modified != 0 ? 0 : UTIME_OMIT;
    if (::utimensat(r.parent.get(), r.name.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
    return 0;
  }

  FileStatus Space(SpaceInfo& out) override {
    struct statvfs vs {};
    if (::fstatvfs(root_.get(), &vs) != 0) return Errno();
    out.bytesPerCluster = static_cast<std::uint32_t>(vs.f_frsize);
    out.totalBytes = std::uint64_t{vs.f_blocks} * vs.f_frsize;
    out.freeBytes = std::uint64_t{vs.f_bavail} * vs.f_frsize;
    return 0;
  }

  FileStatus Flush() override { return ::syncfs(root_.get()) == 0 ? 0 : Errno(); }

  // A write lease is granted only when no other descriptor has the file
  // open; taken and given back at once. Where leases cannot be taken at
  // all (not the file's owner, leases switched off) nothing can be told
  // and the file counts as free.
  bool HeldOpenElsewhere(std::string_view path) override {
    Fd fd;
    if (OpenFile(path, O_RDONLY, fd) != 0) return false;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
      return false;
    }
    return errno == EAGAIN || errno == EBUSY;
  }

 private:
  static std::string LeafOf(std::string_view path) {
    std::vector<std::string> parts;
    if (SplitWindowsPath(path, parts) != 0 || parts.empty()) return {};
    return parts.back();
  }

  // Finds name in the folder: the exact spelling first, then any spelling
  // of the long name, then the short name.
  FileStatus FindEntry(int dirFd, const std::string& name, Resolved& r) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    std::vector<Entry> entries;
    std::vector<std::string> shorts;
    std::vector<std::pair<std::string, bool>> others;
    if (FileStatus err = ReadFolder(dirFd, entries, shorts, &others)) return err;
    int found = -1;
    for (std::size_t i = 0; i < entries.size() && found < 0; ++i) {
      if (entries[i].name == name) found = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < entries.size() && found < 0; ++i) {
      if (SameName(entries[i].name, name)) found = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < entries.size() && found < 0; ++i) {
      if (!shorts[i].empty() && SameName(shorts[i], name)) found = static_cast<int>(i);
    }
    if (found < 0) {
      // A link or special file under any spelling of the name is not ours to use.
      for (const auto& [other, isLink] : others) {
        if (SameName(other, name)) return isLink ? ELOOP : EACCES;
      }
      r.exists = false;
      r.name = name;
      return 0;
    }
    r.exists = true;
    r.name = entries[static_cast<std::size_t>(found)].name;
    r.shortName = shorts[static_cast<std::size_t>(found)];
    r.st = entries[static_cast<std::size_t>(found)].st;
    return 0;
  }

  FileStatus Resolve(std::string_view path, Resolved& r) {
    std::vector<std::string> parts;
    if (FileStatus st = SplitWindowsPath(path, parts)) return st;
    int fd = ::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Errno();
    r.parent = Fd(fd);
    struct stat rootSt {};
    if (::fstat(r.parent.get(), &rootSt) != 0) return Errno();
    r.folders.emplace_back(rootSt.st_dev, rootSt.st_ino);
    if (parts.empty()) {
      r.isRoot = true;
      return 0;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Resolved step;
      if (FileStatus st = FindEntry(r.parent.get(), parts[i], step)) return st;
      if (!step.exists) return ENOENT;
      if (!S_ISDIR(step.st.st_mode)) return ENOTDIR;
      int next = ::openat(r.parent.get(), step.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return errno == ELOOP ? ELOOP : Errno();
      r.parent = Fd(next);
      r.folders.emplace_back(step.st.st_dev, step.st.st_ino);
    }
    return FindEntry(r.parent.get(), parts.back(), r);
  }

  FileStatus OpenFolder(std::string_view path, Fd& out) {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) {
      out = std::move(r.parent);
      return 0;
    }
    if (!r.exists) return ENOENT;
    if (!S_ISDIR(r.st.st_mode)) return ENOTDIR;
    return OpenEntry(r, O_RDONLY, out);
  }

  // Opens the entry r names, checking that what was opened is still the
  // regular file or folder that was looked up.
  FileStatus OpenEntry(const Resolved& r, int access, Fd& out) {
    int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(r.st.st_mode) ? O_DIRECTORY : 0);
    int fd = ::openat(r.parent.get(), r.name.c_str(), flags);
    if (fd < 0) return Errno();
    out = Fd(fd);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return Errno();
    if (st.st_ino != r.st.st_ino || st.st_dev != r.st.st_dev ||
        (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      out.Reset();
      return EACCES;
    }
    // Non-blocking was only for the open itself.
    int fl = ::fcntl(out.get(), F_GETFL);
    if (fl >= 0) ::fcntl(out.get(), F_SETFL, fl & ~O_NONBLOCK);
    return 0;
  }

  FileStatus OpenFile(std::string_view path, int access, Fd& out) {
    Resolved r;
    if (FileStatus st = Resolve(path, r)) return st;
    if (r.isRoot) return EISDIR;
    if (!r.exists) return ENOENT;
    if (S_ISDIR(r.st.st_mode)) return EISDIR;
    if (access != O_RDONLY && !(r.st.st_mode & S_IWUSR)) return EACCES;
    return OpenEntry(r, access, out);
  }

  FileInfo InfoOf(int dirFd, const std::string& name, const std::string& shortName, const struct stat& st) {
    FileInfo info;
    info.name = name;
    info.shortName = shortName;
    info.isFolder = S_ISDIR(st.st_mode);
    info.size = info.isFolder ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.times.modified = st.st_mtim.tv_sec;
    info.times.accessed = st.st_atim.tv_sec;
    info.times.created = st.st_ctim.tv_sec;
    std::uint32_t attrs = info.isFolder ? 0 : kAttrArchive;
    char buf[32];
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = ::fgetxattr(fd, kAttrXattr, buf, sizeof buf - 1);
      if (n > 0) {
        buf[n] = '\0';
        attrs = static_cast<std::uint32_t>(std::strtoul(buf, nullptr, 10)) & kSettableAttrs;
      }
      ::close(fd);
    }
    if (!(st.st_mode & S_IWUSR)) {
      attrs |= kAttrReadOnly;
    } else {
      attrs &= ~kAttrReadOnly;
    }
    if (info.isFolder) attrs |= kAttrDirectory;
    info.attributes = attrs;
    return info;
  }

  Fd root_;
};

}  // namespace

std::unique_ptr<DriveFiles> OpenHostDrive(const std::filesystem::path& root, FileStatus& status) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    status = Errno();
    return nullptr;
  }
  status = 0;
  return std::make_unique<HostDriveFiles>(Fd(fd));
}

}  // namespace zarnix::platform::files
