// A registry held only in memory: for tests, and for runs that must leave
// no trace on a machine. Safe to share between threads (the program and
// its mover thread exchange values through the registry).
#pragma once

#include <mutex>

#include "platform/Registry.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {

class MemoryRegistry final : public Registry {
 public:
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

  // Direct access for test setup; not guarded.
  RegistryTree& Tree() { return tree_; }

 private:
  std::mutex mutex_;
  RegistryTree tree_;
};

}  // namespace zarnix::platform
