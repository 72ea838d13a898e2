#include "platform/registry/RegImport.h"

#include <string>
#include <utility>

#include "platform/registry/RegFileFormat.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {
namespace {

// The keys below node in the order of the file (a key before its subkeys,
// subkeys in the order they were first named), without recursion: the
// parser bounds the depth, the walk does not depend on it.
void AppendEdits(const RegKeyNode& top, std::vector<RegEdit>& edits) {
  struct Pending {
    const RegKeyNode* node;
    std::string path;
  };
  std::vector<Pending> stack{{&top, ""}};
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    if (!at.path.empty()) edits.push_back(RegEdit::CreateKey(at.path));
    for (const auto& [name, value] : at.node->values) edits.push_back(RegEdit::Set(at.path, name, value));
    for (auto it = at.node->childOrder.rbegin(); it != at.node->childOrder.rend(); ++it) {
      const RegKeyNode& child = *at.node->children.at(*it);
      stack.push_back({&child, at.path.empty() ? child.name : at.path + "\\" + child.name});
    }
  }
}

}  // namespace

Result<std::vector<RegRootEdits>> ParseRegImport(std::string_view fileBytes) {
  RegistryTree tree;
  std::vector<RegRoot> roots;
  std::vector<std::string> problems;
  ParseRegImportText(fileBytes, tree, roots, problems);
  if (!problems.empty() && roots.empty()) return Error::Invalid("not a registry file (" + problems.front() + ")");
  if (!problems.empty()) return Error::Invalid(problems.front());
  if (roots.empty()) return Error::Invalid("no key of a known root; not a registry file");
  std::vector<RegRootEdits> changes;
  for (RegRoot root : roots) {
    RegRootEdits& c = changes.emplace_back();
    c.root = root;
    AppendEdits(tree.Root(root), c.edits);
  }
  return changes;
}

}  // namespace zarnix::platform
