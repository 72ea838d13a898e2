// Where the log's bytes go. Each entry is handed over whole, so an entry is
// either appended completely or not at all; a crash never leaves half an
// entry behind. The host store writes a host file; tests keep it in memory.
#pragma once

#include <string>
#include <string_view>

namespace zarnix {

class LogStore {
 public:
  virtual ~LogStore() = default;
  // Appends text to the file at path, creating the file when missing.
  // Returns false when nothing could be written.
  virtual bool Append(const std::string& path, std::string_view text) = 0;
  // The whole file, or empty when it is missing or unreadable.
  virtual std::string ReadAll(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
};

// Appends to a file of the host (the program folder is a host folder of
// the machine, never inside a volume image the engine may be rewriting).
// Folders below root, and the log file itself, are opened without
// following symbolic links (platform/NoFollow.h): a link planted in the
// machine folder never leads the log elsewhere. A refusal is told once on
// stderr, since the log cannot tell it.
class HostLogStore final : public LogStore {
 public:
  explicit HostLogStore(std::string root = {}) : root_(std::move(root)) {}
  bool Append(const std::string& path, std::string_view text) override;
  std::string ReadAll(const std::string& path) override;
  bool Remove(const std::string& path) override;

 private:
  std::string root_;
  bool refusalTold_ = false;
};

}  // namespace zarnix
