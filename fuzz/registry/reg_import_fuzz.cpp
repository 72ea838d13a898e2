// libFuzzer target for `reg import`: any bytes as the file given to import
// must parse without crashing or hanging, and what parses must
// - import the same from its twin in the other encoding (UTF-8 for a
//   UTF-16LE file with its byte-order mark, UTF-16LE with the mark for any
//   other), which is how Windows' tools and ours write the same file;
// - apply to a registry without a refusal, since the registry files take
//   the edits of an import only all together;
// - write out per root and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegFileFormat.h"
#include "platform/registry/RegImport.h"

using zarnix::platform::FormatRegFile;
using zarnix::platform::kRegOk;
using zarnix::platform::ParseRegFile;
using zarnix::platform::ParseRegImport;
using zarnix::platform::RegistryTree;
using zarnix::platform::RegRootEdits;
using zarnix::platform::Utf16LeToUtf8;
using zarnix::platform::Utf8ToUtf16Le;

namespace {

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string OtherEncoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf16Mark)) {
    // The reader drops one UTF-8 mark; a U+FEFF the UTF-16 text starts
    // with then stays, as it does when read from UTF-16.
    return std::string(kUtf8Mark) +
           Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  }
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  const std::vector<std::uint8_t> units = Utf8ToUtf16Le(bytes);
  return std::string(kUtf16Mark) + std::string(units.begin(), units.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto changes = ParseRegImport(bytes);
  const auto twin = ParseRegImport(OtherEncoding(bytes));
  if (changes.ok() != twin.ok()) std::abort();
  if (!changes.ok()) {
    if (changes.error().message != twin.error().message) std::abort();
    return 0;
  }
  if (*changes != *twin) std::abort();

  RegistryTree tree;
  for (const RegRootEdits& c : *changes) {
    if (tree.Apply(c.root, c.edits) != kRegOk) std::abort();
  }
  for (const RegRootEdits& c : *changes) {
    const std::string written = FormatRegFile(tree.Root(c.root), c.root);
    RegistryTree again;
    std::vector<std::string> problems;
    ParseRegFile(written, c.root, again, problems);
    if (!problems.empty()) std::abort();
    if (FormatRegFile(again.Root(c.root), c.root) != written) std::abort();
  }
  return 0;
}
