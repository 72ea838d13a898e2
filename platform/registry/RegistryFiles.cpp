#include "platform/registry/RegistryFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/RegFileFormat.h"

namespace zarnix::platform {
namespace {

std::string SysText(const std::string& what, const std::filesystem::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

bool ReadWholeFile(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Holds the flock on a root's lock file for one operation. Shared for
// reads, exclusive for changes. Without a lock file (folder missing or not
// writable) reads go ahead unlocked: the files are only ever replaced by
// rename, so a reader always sees a whole file.
class RegistryFiles::LockGuard {
 public:
  LockGuard(const std::filesystem::path& lockFile, bool exclusive, bool createFolder) {
    if (createFolder) {
      std::error_code ec;
      std::filesystem::create_directories(lockFile.parent_path(), ec);
    }
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~LockGuard() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

RegistryFiles::RegistryFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path RegistryFiles::FileOf(RegRoot root) const {
  return folder_ / (std::string(RootName(root)) + ".reg");
}

std::filesystem::path RegistryFiles::LockFileOf(RegRoot root) const {
  return folder_ / (std::string(RootName(root)) + ".lock");
}

void RegistryFiles::Refresh(RegRoot root) {
  RootState& st = state_[static_cast<std::size_t>(root)];
  const auto path = FileOf(root);
  FileStamp now;
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0) {
    now.exists = true;
    now.dev = sb.st_dev;
    now.ino = sb.st_ino;
    now.size = sb.st_size;
    now.mtimeNs = static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
  }
  if (st.loaded && now == st.stamp) return;

  st.problems.clear();
  st.unreadable = false;
  if (!now.exists) {
    tree_.Clear(root);
  } else {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0 || !ReadWholeFile(fd, text)) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      tree_.Clear(root);
      st.unreadable = true;
      lastError_ = SysText("Cannot read", path, err);
      st.loaded = false;  // try again next time
      return;
    }
    ::close(fd);
    ParseRegFile(text, root, tree_, st.problems);
  }
  st.stamp = now;
  st.loaded = true;
}

bool RegistryFiles::Writable(RegRoot root) {
  RootState& st = state_[static_cast<std::size_t>(root)];
  if (st.unreadable) return false;
  if (!st.problems.empty()) {
    lastError_ = FileOf(root).string() + " " + st.problems.front() +
                 " (the file is left unchanged until it is repaired)";
    return false;
  }
  return true;
}

RegStatus RegistryFiles::Persist(RegRoot root) {
  const auto path = FileOf(root);
  const auto temp = std::filesystem::path(path.string() + TempSuffix());
  const std::string text = FormatRegFile(tree_.Root(root), root);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    lastError_ = SysText("Cannot write", temp, errno);
    return kRegWriteFault;
  }
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    lastError_ = SysText("Cannot write", temp, errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return kRegWriteFault;
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    lastError_ = SysText("Cannot replace", path, errno);
    ::unlink(temp.c_str());
    return kRegWriteFault;
  }
  // The rename itself is durable only once the folder is synced.
  int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  // Our own write must not count as another process's change.
  RootState& st = state_[static_cast<std::size_t>(root)];
  st.loaded = false;
  Refresh(root);
  return kRegOk;
}

template <typename Op>
auto RegistryFiles::Read(RegRoot root, Op op) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  LockGuard lock(LockFileOf(root), /*exclusive=*/false, /*createFolder=*/false);
  Refresh(root);
  return op();
}

template <typename Op>
RegStatus RegistryFiles::Change(RegRoot root, Op op) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  LockGuard lock(LockFileOf(root), /*exclusive=*/true, /*createFolder=*/true);
  if (!lock.Held()) {
    lastError_ = SysText("Cannot lock", LockFileOf(root), lock.Error());
    return kRegWriteFault;
  }
  Refresh(root);
  if (!Writable(root)) return kRegWriteFault;
  bool changed = false;
  RegStatus status = op(changed);
  if (status != kRegOk || !changed) return status;
  RegStatus written = Persist(root);
  if (written != kRegOk) {
    // Memory must not claim a change the file does not hold.
    state_[static_cast<std::size_t>(root)].loaded = false;
    Refresh(root);
  }
  return written;
}

bool RegistryFiles::KeyExists(RegRoot root, const std::string& path) {
  return Read(root, [&] { return tree_.KeyExists(root, path); });
}

RegStatus RegistryFiles::CreateKey(RegRoot root, const std::string& path) {
  return Change(root, [&](bool& changed) {
    if (tree_.KeyExists(root, path)) return kRegOk;
    RegStatus s = tree_.CreateKey(root, path);
    changed = s == kRegOk;
    return s;
  });
}

RegStatus RegistryFiles::DeleteKey(RegRoot root, const std::string& path) {
  return Change(root, [&](bool& changed) {
    RegStatus s = tree_.DeleteKey(root, path);
    changed = s == kRegOk;
    return s;
  });
}

std::optional<RegValue> RegistryFiles::GetValue(RegRoot root, const std::string& path,
                                                const std::string& name) {
  return Read(root, [&] { return tree_.GetValue(root, path, name); });
}

RegStatus RegistryFiles::SetValue(RegRoot root, const std::string& path, const std::string& name,
                                  const RegValue& value) {
  return Change(root, [&](bool& changed) {
    RegStatus s = tree_.SetValue(root, path, name, value);
    changed = s == kRegOk;
    return s;
  });
}

RegStatus RegistryFiles::DeleteValue(RegRoot root, const std::string& path,
                                     const std::string& name) {
  return Change(root, [&](bool& changed) {
    RegStatus s = tree_.DeleteValue(root, path, name);
    changed = s == kRegOk;
    return s;
  });
}

std::vector<std::string> RegistryFiles::ValueNames(RegRoot root, const std::string& path) {
  return Read(root, [&] { return tree_.ValueNames(root, path); });
}

std::vector<std::string> RegistryFiles::SubKeyNames(RegRoot root, const std::string& path) {
  return Read(root, [&] { return tree_.SubKeyNames(root, path); });
}

RegStatus RegistryFiles::CreateMissingFiles() {
  for (std::size_t i = 0; i < RegistryTree::kRootCount; ++i) {
    auto root = static_cast<RegRoot>(i);
    RegStatus s = Change(root, [&](bool& changed) {
      changed = !state_[i].stamp.exists;
      return kRegOk;
    });
    if (s != kRegOk) return s;
  }
  return kRegOk;
}

}  // namespace zarnix::platform
