/*
 * Implements the in-memory registry: each root is a tree of RegKeyNode whose children sit in a map
 * keyed by the ASCII-upper-cased name, while childOrder and the values vector keep creation order
 * and the written case. Every RegistryTree operation splits its path with SplitKeyPath and walks
 * down from Root one part at a time, so path checks happen in one place. CreateKey and Apply add
 * missing keys along the way. Find and the read operations never create anything: for a missing
 * key they answer nullptr, nullopt or an empty list.
 */
#include "platform/registry/RegistryTree.h"

#include <algorithm>

namespace zarnix::platform {

// Only a to z are changed, so "Software" folds to "SOFTWARE" and bytes from 0x80 up pass through
// untouched. This folded form is the key of children and the content of childOrder.
std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Folds both sides byte by byte without allocating, which gives the same answer as comparing
// FoldCase of each. A length mismatch ends the check at once.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

RegKeyNode* RegKeyNode::Child(std::string_view childName) {
  auto it = children.find(FoldCase(childName));
  return it == children.end() ? nullptr : it->second.get();
}

// Adding "software" under a node that already has "Software" returns that node and keeps
// "Software" as its name. Only a new child is appended to childOrder, so the order of first
// creation holds.
RegKeyNode* RegKeyNode::AddChild(const std::string& childName) {
  std::string folded = FoldCase(childName);
  auto it = children.find(folded);
  if (it != children.end()) return it->second.get();
  auto node = std::make_unique<RegKeyNode>();
  node->name = childName;
  RegKeyNode* raw = node.get();
  children.emplace(folded, std::move(node));
  childOrder.push_back(folded);
  return raw;
}

// The map entry and its folded name in childOrder are removed together, because SubKeyNames looks
// up every childOrder entry with children.at, which throws on a name the map no longer has.
bool RegKeyNode::RemoveChild(std::string_view childName) {
  std::string folded = FoldCase(childName);
  if (children.erase(folded) == 0) return false;
  childOrder.erase(std::remove(childOrder.begin(), childOrder.end(), folded), childOrder.end());
  return true;
}

// A linear scan with one comparison per value: values are an ordered vector, not a map.
RegValue* RegKeyNode::FindValue(std::string_view valueName) {
  for (auto& [n, v] : values) {
    if (EqualsNoCase(n, valueName)) return &v;
  }
  return nullptr;
}

void RegKeyNode::SetValue(const std::string& valueName, const RegValue& value) {
  if (RegValue* existing = FindValue(valueName)) {
    *existing = value;  // an overwrite keeps the value's place and written name
    return;
  }
  // A new name goes to the end, so listings and files show values in the order they were first
  // set.
  values.emplace_back(valueName, value);
}

bool RegKeyNode::RemoveValue(std::string_view valueName) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const auto& p) { return EqualsNoCase(p.first, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

// Only bytes 0x00 to 0x1F are refused; the empty name and bytes from 0x7F up pass.
bool IsValidValueName(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Moves every descendant onto a heap-held list before it is freed, so stack depth stays constant
// however deep the chain. The moved-from entries left in each map are null and free nothing when
// their map goes.
RegKeyNode::~RegKeyNode() {
  std::vector<std::unique_ptr<RegKeyNode>> pending;
  for (auto& [folded, child] : children) pending.push_back(std::move(child));
  while (!pending.empty()) {
    std::unique_ptr<RegKeyNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& [folded, child] : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }  // each node goes with no children left to recurse into
}

// A path of A, two backslashes, B and a trailing backslash yields {A, B}, because the empty parts
// between and after are dropped. An empty path gives an empty list, which callers walk as the root
// itself.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= lets the part after the last backslash be read; once end reaches the size, start passes
  // it and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      // Key names may not hold control characters: a line break would
      // split a section header of the registry files.
      for (char c : part) {
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      }
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Every root starts as an empty node named after its root, so Root never meets a null slot.
RegistryTree::RegistryTree() {
  for (std::size_t i = 0; i < kRootCount; ++i) {
    roots_[i] = std::make_unique<RegKeyNode>();
    roots_[i]->name = RootName(static_cast<RegRoot>(i));
  }
}

// The old tree is freed through the iterative destructor, so node pointers taken earlier from Find
// on this root no longer point into the tree.
void RegistryTree::Clear(RegRoot root) {
  auto& slot = roots_[static_cast<std::size_t>(root)];
  slot = std::make_unique<RegKeyNode>();
  slot->name = RootName(root);
}

RegKeyNode* RegistryTree::Find(RegRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  if (!parts) return nullptr;
  RegKeyNode* node = &Root(root);
  for (const auto& p : *parts) {
    node = node->Child(p);
    if (!node) return nullptr;
  }
  return node;
}

bool RegistryTree::KeyExists(RegRoot root, std::string_view path) {
  return Find(root, path) != nullptr;
}

RegStatus RegistryTree::CreateKey(RegRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  // Depth is counted after empty parts are dropped. Within the limit this cannot fail, since
  // AddChild reuses existing keys, so creating a key that exists is kRegOk.
  if (!parts || parts->size() > kMaxKeyDepth) return kRegInvalidParameter;
  RegKeyNode* node = &Root(root);
  for (const auto& p : *parts) node = node->AddChild(p);
  return kRegOk;
}

RegStatus RegistryTree::DeleteKey(RegRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  if (!parts) return kRegInvalidParameter;
  // Only the last part's parent is walked to. A missing ancestor and a missing target both give
  // kRegNotFound.
  if (parts->empty()) return kRegAccessDenied;  // a root key cannot be deleted
  RegKeyNode* parent = &Root(root);
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    parent = parent->Child((*parts)[i]);
    if (!parent) return kRegNotFound;
  }
  RegKeyNode* node = parent->Child(parts->back());
  if (!node) return kRegNotFound;
  // Only a key without subkeys may be removed; its values go with it.
  if (!node->children.empty()) return kRegAccessDenied;
  parent->RemoveChild(parts->back());
  return kRegOk;
}

std::optional<RegValue> RegistryTree::GetValue(RegRoot root, std::string_view path,
                                               std::string_view name) {
  RegKeyNode* node = Find(root, path);
  if (!node) return std::nullopt;
  RegValue* v = node->FindValue(name);
  if (!v) return std::nullopt;
  return *v;
}

RegStatus RegistryTree::SetValue(RegRoot root, std::string_view path, const std::string& name,
                                 const RegValue& value) {
  if (!IsValidValueName(name)) return kRegInvalidParameter;
  // The key must exist already: unlike Apply, SetValue does not create it.
  RegKeyNode* node = Find(root, path);
  if (!node) return kRegNotFound;
  node->SetValue(name, value);
  return kRegOk;
}

RegStatus RegistryTree::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  RegKeyNode* node = Find(root, path);
  if (!node) return kRegNotFound;
  return node->RemoveValue(name) ? kRegOk : kRegNotFound;
}

RegStatus RegistryTree::Apply(RegRoot root, const std::vector<RegEdit>& edits) {
  // This pass only checks, so a bad path or name in the last edit leaves the tree untouched. After
  // it, CreateKey cannot fail and the Find that follows it always finds the node.
  for (const RegEdit& e : edits) {
    auto parts = SplitKeyPath(e.path);
    if (!parts || parts->size() > kMaxKeyDepth) return kRegInvalidParameter;
    const bool named = e.kind == RegEdit::Kind::Set || e.kind == RegEdit::Kind::Delete;
    if (named && !IsValidValueName(e.name)) return kRegInvalidParameter;
  }
  for (const RegEdit& e : edits) {
    if (e.kind == RegEdit::Kind::Delete) {
      // A Delete whose key or value is missing is skipped rather than failing the batch.
      if (RegKeyNode* node = Find(root, e.path)) node->RemoveValue(e.name);
      continue;
    }
    // CreateKey, ClearValues and Set all create the whole path first, so a Set on a missing key
    // makes the key.
    CreateKey(root, e.path);
    if (e.kind == RegEdit::Kind::CreateKey) continue;
    RegKeyNode* node = Find(root, e.path);
    if (e.kind == RegEdit::Kind::ClearValues) {
      // Clears values only; subkeys stay.
      node->values.clear();
    } else {
      node->SetValue(e.name, e.value);
    }
  }
  return kRegOk;
}

std::vector<std::string> RegistryTree::ValueNames(RegRoot root, std::string_view path) {
  std::vector<std::string> out;
  if (RegKeyNode* node = Find(root, path)) {
    for (const auto& [n, v] : node->values) out.push_back(n);
  }
  return out;
}

std::vector<std::string> RegistryTree::SubKeyNames(RegRoot root, std::string_view path) {
  std::vector<std::string> out;
  if (RegKeyNode* node = Find(root, path)) {
    // Names come back as first written and in creation order, not in the map's folded alphabetical
    // order.
    for (const auto& folded : node->childOrder) out.push_back(node->children.at(folded)->name);
  }
  return out;
}

const char* RootName(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users: return "HKEY_USERS";
    case RegRoot::CurrentConfig: return "HKEY_CURRENT_CONFIG";
  }
  // Reached only for a value outside the five enumerators.
  return "HKEY_LOCAL_MACHINE";
}

std::optional<RegRoot> RootFromName(std::string_view name) {
  for (std::size_t i = 0; i < RegistryTree::kRootCount; ++i) {
    auto r = static_cast<RegRoot>(i);
    // Case-insensitive, so "hkey_current_user" finds CurrentUser. The loop takes the enumerators
    // to run from 0 to kRootCount - 1, as the casts in RegistryTree do.
    if (EqualsNoCase(name, RootName(r))) return r;
  }
  return std::nullopt;
}

}  // namespace zarnix::platform
