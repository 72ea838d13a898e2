// libFuzzer target: any bytes as a .reg file of the machine's registry must
// parse without crashing, hanging or exhausting the stack (keys nested
// deeper than the registry allows are refused, the tree is dropped without
// recursion), and what parses must write out and parse back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegFileFormat.h"

using zarnix::platform::FormatRegFile;
using zarnix::platform::ParseRegFile;
using zarnix::platform::RegistryTree;
using zarnix::platform::RegRoot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegistryTree tree;
  std::vector<std::string> problems;
  ParseRegFile(text, RegRoot::LocalMachine, tree, problems);
  // The program writes a root's file only when it parsed cleanly; then the
  // file it writes must read back to the same text.
  if (!problems.empty()) return 0;
  const std::string written = FormatRegFile(tree.Root(RegRoot::LocalMachine), RegRoot::LocalMachine);
  RegistryTree again;
  std::vector<std::string> none;
  ParseRegFile(written, RegRoot::LocalMachine, again, none);
  if (!none.empty()) std::abort();
  if (FormatRegFile(again.Root(RegRoot::LocalMachine), RegRoot::LocalMachine) != written) std::abort();
  return 0;
}
