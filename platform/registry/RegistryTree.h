// The in-memory shape of a registry: a tree of keys per root, each with
// values in the order they were added. Names compare without regard to
// ASCII case and keep the case they were first written with. Shared by the
// in-memory registry and the file-backed one, which loads a tree from its
// `.reg` files and writes it back after each change.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"

namespace zarnix::platform {

// ASCII-only case folding: the registry compares names the way the
// Windows registry does for the characters the program uses.
std::string FoldCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Windows nests keys at most this deep; deeper ones are refused, which also
// bounds every walk down the tree.
inline constexpr std::size_t kMaxKeyDepth = 512;

struct RegKeyNode {
  RegKeyNode() = default;
  // Iterative: a chain of keys as deep as a damaged file may describe
  // must not exhaust the stack when the tree is dropped.
  ~RegKeyNode();
  RegKeyNode(const RegKeyNode&) = delete;
  RegKeyNode& operator=(const RegKeyNode&) = delete;

  std::string name;  // as first written
  std::vector<std::pair<std::string, RegValue>> values;  // insertion order
  // Keyed by folded name; each child keeps its written name.
  std::map<std::string, std::unique_ptr<RegKeyNode>> children;
  // Order in which subkeys were created, for stable enumeration and files.
  std::vector<std::string> childOrder;  // folded names

  RegKeyNode* Child(std::string_view name);
  RegKeyNode* AddChild(const std::string& name);  // returns the existing one if present
  bool RemoveChild(std::string_view name);
  RegValue* FindValue(std::string_view name);
  void SetValue(const std::string& name, const RegValue& value);
  bool RemoveValue(std::string_view name);
};

// Value names may hold any character but control characters, which would
// break a line of the registry files.
bool IsValidValueName(std::string_view name);

// Splits "Software\\Halvorn\\Zarnix" into its parts; empty parts (doubled
// or trailing backslashes) are skipped. nullopt when a part is not a valid
// key name.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

// The five root trees and the operations of platform::Registry over them.
class RegistryTree {
 public:
  RegistryTree();

  RegKeyNode& Root(RegRoot root) { return *roots_[static_cast<std::size_t>(root)]; }
  const RegKeyNode& Root(RegRoot root) const { return *roots_[static_cast<std::size_t>(root)]; }
  void Clear(RegRoot root);

  RegKeyNode* Find(RegRoot root, std::string_view path);
  bool KeyExists(RegRoot root, std::string_view path);
  RegStatus CreateKey(RegRoot root, std::string_view path);
  RegStatus DeleteKey(RegRoot root, std::string_view path);
  std::optional<RegValue> GetValue(RegRoot root, std::string_view path, std::string_view name);
  RegStatus SetValue(RegRoot root, std::string_view path, const std::string& name,
                     const RegValue& value);
  RegStatus DeleteValue(RegRoot root, std::string_view path, std::string_view name);
  std::vector<std::string> ValueNames(RegRoot root, std::string_view path);
  std::vector<std::string> SubKeyNames(RegRoot root, std::string_view path);
  // All edits or none: every path and value name is checked before the
  // first edit is made.
  RegStatus Apply(RegRoot root, const std::vector<RegEdit>& edits);

  static constexpr std::size_t kRootCount = 5;

 private:
  std::unique_ptr<RegKeyNode> roots_[kRootCount];
};

// "HKEY_LOCAL_MACHINE" and friends.
const char* RootName(RegRoot root);
std::optional<RegRoot> RootFromName(std::string_view name);

}  // namespace zarnix::platform
