#include "platform/registry/RegistryFiles.h"

#include <sys/stat.h>
#include <optional>

#include <cerrno>
#include <cstdio>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"
#include "platform/registry/RegFileFormat.h"

namespace zarnix::platform {
RegistryFiles::RegistryFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path RegistryFiles::FileOf(RegRoot root) const {
  return folder_ / (std::string(RootName(root)) + ".reg");
}

// The registry folder lies in the machine folder: a link in place of the
// folder itself is refused as well as one in place of a file in it.
std::filesystem::path RegistryFiles::TrustedRoot() const { return folder_.parent_path(); }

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
    auto text = ReadWholeFile(path);
    if (!text) {
      lastError_ = text.error().message;
      tree_.Clear(root);
      st.unreadable = true;
      st.loaded = false;  // try again next time
      return;
    }
    ParseRegFile(*text, root, tree_, st.problems);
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
    Tell(lastError_);
    return false;
  }
  return true;
}

// A link planted in the machine folder, or a file served read-only, is
// told on stderr once, whatever the caller makes of the failed write: many
// callers fail silently, and the user must learn why changes do not stay.
void RegistryFiles::Tell(const std::string& message) {
  if (!told_.insert(message).second) return;
  std::fprintf(stderr, "Zarnix: registry not written: %s\n", message.c_str());
}

void RegistryFiles::Refused(int code, const std::string& message) {
  lastError_ = message;
  if (code == ELOOP) Tell(message);
}

RegStatus RegistryFiles::Persist(RegRoot root) {
  if (auto written = ReplaceBelow(TrustedRoot(), FileOf(root), FormatRegFile(tree_.Root(root), root)); !written) {
    Refused(written.error().code, written.error().message);
    return kRegWriteFault;
  }
  // Our own write must not count as another process's change.
  RootState& st = state_[static_cast<std::size_t>(root)];
  st.loaded = false;
  Refresh(root);
  return kRegOk;
}

// Reads take a shared lock, changes an exclusive one. Without a lock file
// (folder missing or read-only) reads go ahead unlocked: the files are only
// ever replaced by rename, so a reader always sees a whole file.
template <typename Op>
auto RegistryFiles::Read(RegRoot root, Op op) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  std::error_code ec;
  std::optional<FileLock> lock;
  if (std::filesystem::is_directory(folder_, ec)) lock.emplace(LockFileOf(root), FileLock::Mode::Shared, TrustedRoot());
  Refresh(root);
  return op();
}

template <typename Op>
RegStatus RegistryFiles::Change(RegRoot root, Op op) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (auto made = OpenFolderBelow(TrustedRoot(), folder_, true); !made) {
    Refused(made.error().code, made.error().message);
    return kRegWriteFault;
  }
  FileLock lock(LockFileOf(root), FileLock::Mode::Exclusive, TrustedRoot());
  if (!lock.Held()) {
    Refused(lock.Code(), lock.Error());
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

RegStatus RegistryFiles::Apply(RegRoot root, const std::vector<RegEdit>& edits) {
  return Change(root, [&](bool& changed) {
    RegStatus s = tree_.Apply(root, edits);
    changed = s == kRegOk && !edits.empty();
    return s;
  });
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
