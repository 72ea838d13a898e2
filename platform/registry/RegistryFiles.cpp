#include "platform/registry/RegistryFiles.h"

#include <sys/stat.h>

#include <memory>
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
  Reload(root);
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
  // Memory must not claim a change the file does not hold.
  if (written != kRegOk) Reload(root);
  return written;
}

void RegistryFiles::Reload(RegRoot root) {
  state_[static_cast<std::size_t>(root)].loaded = false;
  Refresh(root);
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

// One change over several roots' files. The locks are taken in root order,
// each once, so two such changes never wait on each other. Every edit is
// made in memory, then every changed root's new file is written and
// fsynced under its temporary name, and only then renamed into place, one
// after the other. So any failure before the renames (an edit refused, a
// root's file damaged by hand, a full disk, a planted link) leaves every
// file as it was. What this cannot promise: a crash or power loss between
// two renames leaves the roots renamed so far changed and the others not;
// each file is still whole. A rename that fails after another succeeded
// is reported, and memory is taken again from the files as they now are.
RegStatus RegistryFiles::ApplyToRoots(const std::vector<RegRootEdits>& changes) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  std::array<bool, RegistryTree::kRootCount> touched{};
  for (const RegRootEdits& c : changes) touched[static_cast<std::size_t>(c.root)] |= !c.edits.empty();
  std::vector<RegRoot> roots;
  for (std::size_t i = 0; i < touched.size(); ++i) {
    if (touched[i]) roots.push_back(static_cast<RegRoot>(i));
  }
  if (roots.empty()) return kRegOk;
  if (auto made = OpenFolderBelow(TrustedRoot(), folder_, true); !made) {
    Refused(made.error().code, made.error().message);
    return kRegWriteFault;
  }
  std::vector<std::unique_ptr<FileLock>> locks;
  for (RegRoot root : roots) {
    locks.push_back(std::make_unique<FileLock>(LockFileOf(root), FileLock::Mode::Exclusive, TrustedRoot()));
    if (!locks.back()->Held()) {
      Refused(locks.back()->Code(), locks.back()->Error());
      return kRegWriteFault;
    }
    Refresh(root);
    if (!Writable(root)) return kRegWriteFault;
  }
  auto forget = [&] {
    for (RegRoot root : roots) Reload(root);
  };
  for (const RegRootEdits& c : changes) {
    if (RegStatus s = tree_.Apply(c.root, c.edits); s != kRegOk) {
      forget();
      return s;
    }
  }
  std::vector<StagedReplacement> staged;
  for (RegRoot root : roots) {
    auto written = StageReplacementBelow(TrustedRoot(), FileOf(root), FormatRegFile(tree_.Root(root), root));
    if (!written) {
      Refused(written.error().code, written.error().message);
      forget();  // the staged temporary files go with `staged`
      return kRegWriteFault;
    }
    staged.push_back(written.release_value());
  }
  for (StagedReplacement& file : staged) {
    if (auto renamed = file.Commit(); !renamed) {
      Refused(renamed.error().code, renamed.error().message);
      forget();
      return kRegWriteFault;
    }
  }
  // Our own writes must not count as another process's change.
  for (RegRoot root : roots) Reload(root);
  return kRegOk;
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
