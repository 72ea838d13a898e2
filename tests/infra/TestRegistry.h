// A minimal in-memory registry for the settings tests: keys and value
// names compare without regard to case, as the machine's registry does.
#pragma once

#include <map>
#include <set>
#include <string>

#include "infra/TextRoutines.h"
#include "platform/Registry.h"

namespace zarnix::testing {

// Keeps keys in a set and values in a map keyed by key and upper-cased name. K prefixes the
// upper-cased path with the root's number, so the same path under two roots never collides.
class TestRegistry final : public platform::Registry {
 public:
  using Root = platform::RegRoot;
  // When true, CreateKey answers kRegAccessDenied and SetValue answers kRegWriteFault; deletes
  // still succeed.
  bool failWrites = false;

  bool KeyExists(Root root, const std::string& path) override {
    return keys_.count(K(root, path)) > 0;
  }
  platform::RegStatus CreateKey(Root root, const std::string& path) override {
    if (failWrites) return platform::kRegAccessDenied;
    keys_.insert(K(root, path));
    return platform::kRegOk;
  }
  // Removes only the key entry; values stored under it stay in values_, and GetValue still finds
  // them.
  platform::RegStatus DeleteKey(Root root, const std::string& path) override {
    keys_.erase(K(root, path));
    return platform::kRegOk;
  }
  std::optional<platform::RegValue> GetValue(Root root, const std::string& path,
                                             const std::string& name) override {
    auto it = values_.find({K(root, path), UpperAscii(name)});
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  platform::RegStatus SetValue(Root root, const std::string& path, const std::string& name,
                               const platform::RegValue& value) override {
    if (failWrites) return platform::kRegWriteFault;
    // A value needs its key to exist, so callers must call CreateKey before SetValue.
    if (!KeyExists(root, path)) return platform::kRegNotFound;
    values_[{K(root, path), UpperAscii(name)}] = value;
    return platform::kRegOk;
  }
  platform::RegStatus DeleteValue(Root root, const std::string& path,
                                  const std::string& name) override {
    return values_.erase({K(root, path), UpperAscii(name)}) > 0 ? platform::kRegOk
                                                                : platform::kRegNotFound;
  }
  // Names come back upper-cased and in map order, not as they were written.
  std::vector<std::string> ValueNames(Root root, const std::string& path) override {
    std::vector<std::string> names;
    for (const auto& [k, v] : values_) {
      if (k.first == K(root, path)) names.push_back(k.second);
    }
    return names;
  }
  // Always empty, since no key hierarchy is kept.
  std::vector<std::string> SubKeyNames(Root, const std::string&) override { return {}; }

 private:
  static std::string K(Root root, const std::string& path) {
    return std::to_string(static_cast<int>(root)) + "|" + UpperAscii(path);
  }
  std::set<std::string> keys_;
  std::map<std::pair<std::string, std::string>, platform::RegValue> values_;
};

}  // namespace zarnix::testing
