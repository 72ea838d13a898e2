#include "platform/registry/MemoryRegistry.h"

namespace zarnix::platform {

bool MemoryRegistry::KeyExists(RegRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.KeyExists(root, path);
}
RegStatus MemoryRegistry::CreateKey(RegRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.CreateKey(root, path);
}
RegStatus MemoryRegistry::DeleteKey(RegRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.DeleteKey(root, path);
}
std::optional<RegValue> MemoryRegistry::GetValue(RegRoot root, const std::string& path,
                                                 const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.GetValue(root, path, name);
}
RegStatus MemoryRegistry::SetValue(RegRoot root, const std::string& path,
                                   const std::string& name, const RegValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.SetValue(root, path, name, value);
}
RegStatus MemoryRegistry::DeleteValue(RegRoot root, const std::string& path,
                                      const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.DeleteValue(root, path, name);
}
RegStatus MemoryRegistry::Apply(RegRoot root, const std::vector<RegEdit>& edits) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.Apply(root, edits);
}
std::vector<std::string> MemoryRegistry::ValueNames(RegRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.ValueNames(root, path);
}
std::vector<std::string> MemoryRegistry::SubKeyNames(RegRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tree_.SubKeyNames(root, path);
}

}  // namespace zarnix::platform
