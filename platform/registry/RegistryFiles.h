// The machine's registry kept on disk: one `.reg` text file per root key in
// the machine's registry folder (HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg,
// ...), readable and editable with any text editor.
//
// Several programs may use one machine at once (the program, its mover,
// `zarnix-machine`), so every operation runs under an flock on the root's
// lock file and first re-reads the file if another process replaced it
// (inode, size or modification time differ). Every change rewrites the
// file atomically: a temporary file is written and fsynced, renamed over
// the old one and the folder fsynced, so a crash leaves either the old or
// the new file whole.
//
// A file with lines that cannot be read is still served, but changes to
// that root are refused (kRegWriteFault, LastError() says which line), so
// a hand edit with a typo never loses the rest of the file.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Registry.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {

class RegistryFiles final : public Registry {
 public:
  // folder: the machine's registry folder; created on the first write.
  explicit RegistryFiles(std::filesystem::path folder);

  bool KeyExists(RegRoot root, const std::string& path) override;
  RegStatus CreateKey(RegRoot root, const std::string& path) override;
  RegStatus DeleteKey(RegRoot root, const std::string& path) override;
  std::optional<RegValue> GetValue(RegRoot root, const std::string& path,
                                   const std::string& name) override;
  RegStatus SetValue(RegRoot root, const std::string& path, const std::string& name,
                     const RegValue& value) override;
  RegStatus DeleteValue(RegRoot root, const std::string& path, const std::string& name) override;
  std::vector<std::string> ValueNames(RegRoot root, const std::string& path) override;
  std::vector<std::string> SubKeyNames(RegRoot root, const std::string& path) override;
  RegStatus Apply(RegRoot root, const std::vector<RegEdit>& edits) override;
  // Each root's lock taken once, all edits made in memory, each changed
  // root's file written once (see the .cpp for what a crash between two
  // roots' files leaves).
  RegStatus ApplyToRoots(const std::vector<RegRootEdits>& changes) override;

  // Writes an empty file (header only) for every root that has none yet.
  RegStatus CreateMissingFiles();

  // The last failure, for messages: which file, which line or system error.
  const std::string& LastError() const { return lastError_; }

  std::filesystem::path FileOf(RegRoot root) const;
  std::filesystem::path LockFileOf(RegRoot root) const;
  std::filesystem::path TrustedRoot() const;
  static std::string TempSuffix() { return std::string(kAtomicTempSuffix); }

 private:
  struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct RootState {
    bool loaded = false;
    FileStamp stamp;
    std::vector<std::string> problems;  // lines skipped while reading
    bool unreadable = false;            // the file exists but could not be read
  };

  // Reads the root's file again when it changed since the last look.
  void Refresh(RegRoot root);
  // Writes the root's tree to its file; kRegOk or kRegWriteFault.
  RegStatus Persist(RegRoot root);
  // Takes the tree of the root from its file again, dropping what memory
  // holds: after a change that did not reach the file.
  void Reload(RegRoot root);
  bool Writable(RegRoot root);
  void Refused(int code, const std::string& message);
  void Tell(const std::string& message);

  template <typename Op>
  auto Read(RegRoot root, Op op);
  template <typename Op>
  RegStatus Change(RegRoot root, Op op);

  std::filesystem::path folder_;
  RegistryTree tree_;
  std::array<RootState, RegistryTree::kRootCount> state_{};
  std::string lastError_;
  std::set<std::string> told_;
  std::recursive_mutex mutex_;  // one operation at a time within the process
};

}  // namespace zarnix::platform
