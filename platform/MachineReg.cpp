/*
 * Carries out reg-style query, add, delete, export and import commands against a Registry.
 * RunRegCommand turns the words into RegArgs with ParseSwitches. For every command but import it
 * then reads the first positional word as a KeyName and passes both to the handler. Handlers print
 * success text to out and report failures through ReportError. They return kExitUsage for bad
 * input and kExitFailed when the registry or a file cannot be used. Export copies a subtree into a
 * RegistryTree and writes it as one .reg file. Import parses the whole file before it hands all
 * edits to ApplyToRoots in one call.
 */
#include "platform/MachineReg.h"

#include <cctype>
#include <cerrno>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/Result.h"
#include "platform/ProgramOptions.h"
#include "platform/registry/RegFileFormat.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {
namespace {

struct KeyName {
  RegRoot root = RegRoot::LocalMachine;
  std::string path;  // below the root, "" for the root itself
  // The root's name and the path are joined by a backslash, which is left off when the key is the
  // root itself.
  std::string Full() const { return std::string(RootName(root)) + (path.empty() ? "" : "\\" + path); }
};

// What the switches of one command say.
struct RegArgs {
  std::vector<std::string> positional;  // KEY, FILE
  std::optional<std::string> valueName;  // /v NAME; "" for /ve
  bool allValues = false;                // /va
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Switches match without regard to case. /V, /T and /D each take the next word, and a repeated
// switch replaces the earlier value.
Result<RegArgs> ParseSwitches(const std::vector<std::string>& words) {
  RegArgs a;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string w = Upper(words[i]);
    // Advancing i here keeps the consumed word from being read again as a switch or a positional
    // argument.
    auto value = [&](const char* what) -> Result<std::string> {
      if (i + 1 >= words.size()) return Error::Invalid(words[i] + " needs " + what);
      return words[++i];
    };
    if (w == "/V") {
      a.valueName = TRY(value("a value name"));
    } else if (w == "/VE") {
      a.valueName = "";
    } else if (w == "/VA") {
      a.allValues = true;
    } else if (w == "/T") {
      a.type = TRY(value("a type such as REG_SZ"));
    } else if (w == "/D") {
      a.data = TRY(value("the data"));
    } else if (w == "/F" || w == "/Y") {
      // reg asks before it overwrites; from a script there is nobody to ask.
    } else if (w.size() > 1 && w[0] == '/' && w.find('/', 1) == std::string::npos && w.size() <= 4) {
      return Error::Invalid("unknown switch " + words[i]);
    } else {
      a.positional.push_back(words[i]);
    }
  }
  return a;
}

Result<KeyName> ParseKey(const std::string& text) {
  const std::size_t slash = text.find('\\');
  // substr with npos takes the whole text as the root when there is no backslash.
  const std::string rootText = Upper(text.substr(0, slash));
  static const std::pair<const char*, RegRoot> kShort[] = {
      {"HKLM", RegRoot::LocalMachine}, {"HKCU", RegRoot::CurrentUser}, {"HKCR", RegRoot::ClassesRoot},
      {"HKU", RegRoot::Users},         {"HKCC", RegRoot::CurrentConfig}};
  KeyName key;
  bool known = false;
  for (const auto& [name, root] : kShort) {
    if (rootText == name) {
      key.root = root;
      known = true;
    }
  }
  // Short forms are tried first; anything else must be a name RootFromName accepts.
  if (!known) {
    const std::optional<RegRoot> root = RootFromName(rootText);
    if (!root) {
      return Error::Invalid("unknown root key \"" + text.substr(0, slash) +
                            "\" (HKLM, HKCU, HKCR, HKU, HKCC or their long names)");
    }
    key.root = *root;
  }
  if (slash != std::string::npos) key.path = text.substr(slash + 1);
  while (!key.path.empty() && key.path.back() == '\\') key.path.pop_back();
  if (!key.path.empty() && !SplitKeyPath(key.path)) return Error::Invalid("\"" + text + "\" is no valid key name");
  return key;
}

const char* TypeName(RegType t) {
  switch (t) {
    case RegType::String: return "REG_SZ";
    case RegType::ExpandString: return "REG_EXPAND_SZ";
    case RegType::Binary: return "REG_BINARY";
    case RegType::Dword: return "REG_DWORD";
    case RegType::MultiString: return "REG_MULTI_SZ";
  }
  return "REG_SZ";
}

Result<RegValue> ParseData(const std::string& typeText, const std::string& data) {
  const std::string type = Upper(typeText);
  if (type == "REG_SZ") return RegValue::String(data);
  if (type == "REG_EXPAND_SZ") return RegValue::Expand(data);
  if (type == "REG_DWORD") {
    // Hex needs at least one digit after the prefix; "0x" alone falls to the decimal check and is
    // refused.
    const bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
    const std::string digits = hex ? data.substr(2) : data;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // The digit limits keep stoull from overflowing. Ten decimal digits can still exceed 32 bits,
    // so "4294967296" passes this check and is refused below.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        digits.find_first_not_of(allowed) != std::string::npos) {
      return Error::Invalid("REG_DWORD data must be a number (decimal, or hex as 0x...), not \"" + data + "\"");
    }
    const unsigned long long v = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (v > 0xFFFFFFFFull) return Error::Invalid("REG_DWORD data \"" + data + "\" does not fit in 32 bits");
    return RegValue::Dword(static_cast<std::uint32_t>(v));
  }
  if (type == "REG_BINARY") {
    // Each pair of digits becomes one byte: "0A1b" gives {0x0A, 0x1B}, and empty data gives no
    // bytes.
    if (data.size() % 2 != 0 || data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return Error::Invalid("REG_BINARY data must be pairs of hex digits, not \"" + data + "\"");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < data.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
    }
    return RegValue::Binary(bytes);
  }
  if (type == "REG_MULTI_SZ") {
    std::vector<std::string> strings;
    std::size_t start = 0;
    while (!data.empty()) {
      // The separator is the two characters backslash and zero: "a\0b" gives {"a","b"}, "a\0"
      // gives {"a",""}, and empty data gives no strings.
      const std::size_t sep = data.find("\\0", start);
      strings.push_back(data.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
    return RegValue::Multi(strings);
  }
  return Error::Invalid("unknown type \"" + typeText +
                        "\" (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ)");
}

std::string DataText(const RegValue& v) {
  switch (v.type) {
    case RegType::String:
    case RegType::ExpandString: return v.text;
    case RegType::Dword: {
      std::ostringstream s;
      // DWORDs print as lowercase hex, so 255 shows as "0xff", which ParseData reads back.
      s << "0x" << std::hex << v.dword;
      return s.str();
    }
    case RegType::Binary: {
      static const char* kHex = "0123456789ABCDEF";
      std::string s;
      for (std::uint8_t b : v.binary) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
      }
      return s;
    }
    case RegType::MultiString: {
      std::string s;
      for (std::size_t i = 0; i < v.strings.size(); ++i) s += (i ? "\\0" : "") + v.strings[i];
      return s;
    }
  }
  return {};
}

void PrintValue(const std::string& name, const RegValue& v, std::ostream& out) {
  out << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeName(v.type) << "    " << DataText(v) << "\n";
}

constexpr const char* kNotFound = "the system was unable to find the specified registry key or value";

// The key line is printed before the value is looked up, so a missing value still leaves the key's
// name on out.
int Query(const RegArgs& a, const KeyName& key, Registry& registry, std::ostream& out, std::ostream& err) {
  if (!registry.KeyExists(key.root, key.path)) {
    ReportError(err, "zarnix-machine", key.Full() + ": " + kNotFound);
    return kExitFailed;
  }
  out << key.Full() << "\n";
  if (a.valueName) {
    const std::optional<RegValue> v = registry.GetValue(key.root, key.path, *a.valueName);
    if (!v) {
      ReportError(err, "zarnix-machine", key.Full() + ": " + kNotFound);
      return kExitFailed;
    }
    PrintValue(*a.valueName, *v, out);
    return kExitOk;
  }
  // Values come first, then each subkey's full name after a blank line.
  for (const std::string& name : registry.ValueNames(key.root, key.path)) {
    if (auto v = registry.GetValue(key.root, key.path, name)) PrintValue(name, *v, out);
  }
  for (const std::string& child : registry.SubKeyNames(key.root, key.path)) {
    out << "\n" << key.Full() << "\\" << child << "\n";
  }
  return kExitOk;
}

// kRegNotFound gets the not-found text; any other status is shown as its number.
int Failed(const std::string& what, RegStatus status, std::ostream& err) {
  ReportError(err, "zarnix-machine",
              what + (status == kRegNotFound ? std::string(": ") + kNotFound
                                             : ": the registry could not be written (error " +
                                                   std::to_string(static_cast<int>(status)) + ")"));
  return kExitFailed;
}

int Add(const RegArgs& a, const KeyName& key, Registry& registry, std::ostream& out, std::ostream& err) {
  // Every usage check runs before anything is written, so a bad type or data leaves the registry
  // untouched.
  if ((a.type || a.data) && !a.valueName) {
    ReportError(err, "zarnix-machine", "/t and /d need /v NAME or /ve");
    return kExitUsage;
  }
  std::optional<RegValue> value;
  if (a.valueName) {
    if (!IsValidValueName(*a.valueName)) {
      ReportError(err, "zarnix-machine", "\"" + *a.valueName + "\" is no valid value name");
      return kExitUsage;
    }
    // Without /t and /d the value is an empty REG_SZ, so "/v Name" alone adds an empty string.
    Result<RegValue> parsed = ParseData(a.type.value_or("REG_SZ"), a.data.value_or(""));
    if (!parsed) {
      ReportError(err, "zarnix-machine", parsed.error().message);
      return kExitUsage;
    }
    value = *parsed;
  }
  if (key.path.empty()) {
    ReportError(err, "zarnix-machine", "name a key below the root");
    return kExitUsage;
  }
  // The key is created before the value is set. If SetValue then fails, the new key stays.
  if (RegStatus st = registry.CreateKey(key.root, key.path); st != kRegOk) return Failed(key.Full(), st, err);
  if (value) {
    if (RegStatus st = registry.SetValue(key.root, key.path, *a.valueName, *value); st != kRegOk) {
      return Failed(key.Full(), st, err);
    }
  }
  out << "The operation completed successfully.\n";
  return kExitOk;
}

// Deletes the key and everything below it, deepest first.
RegStatus DeleteTree(Registry& registry, RegRoot root, const std::string& path, std::size_t depth) {
  // The depth cap bounds the recursion. Children deleted before a failure stay deleted, because
  // the first error stops the walk.
  if (depth > kMaxKeyDepth) return kRegInvalidParameter;
  for (const std::string& child : registry.SubKeyNames(root, path)) {
    if (RegStatus st = DeleteTree(registry, root, path + "\\" + child, depth + 1); st != kRegOk) return st;
  }
  return registry.DeleteKey(root, path);
}

int Delete(const RegArgs& a, const KeyName& key, Registry& registry, std::ostream& out, std::ostream& err) {
  if (!registry.KeyExists(key.root, key.path)) return Failed(key.Full(), kRegNotFound, err);
  RegStatus st = kRegOk;
  // /v wins over /va. The root check below applies only to deleting a whole key, so values of a
  // root key can still be deleted.
  if (a.valueName) {
    st = registry.DeleteValue(key.root, key.path, *a.valueName);
  } else if (a.allValues) {
    for (const std::string& name : registry.ValueNames(key.root, key.path)) {
      if (st = registry.DeleteValue(key.root, key.path, name); st != kRegOk) break;
    }
  } else if (key.path.empty()) {
    ReportError(err, "zarnix-machine", "a root key cannot be deleted");
    return kExitUsage;
  } else {
    st = DeleteTree(registry, key.root, key.path, 0);
  }
  if (st != kRegOk) return Failed(key.Full(), st, err);
  out << "The operation completed successfully.\n";
  return kExitOk;
}

// Copies the key and its subtree from the registry into the tree.
void CopyOut(Registry& registry, RegRoot root, const std::string& path, RegistryTree& tree, std::size_t depth) {
  // Keys deeper than the cap are left out of the copy without an error.
  if (depth > kMaxKeyDepth) return;
  tree.CreateKey(root, path);
  for (const std::string& name : registry.ValueNames(root, path)) {
    if (auto v = registry.GetValue(root, path, name)) tree.SetValue(root, path, name, *v);
  }
  for (const std::string& child : registry.SubKeyNames(root, path)) {
    // For an exported root the path is empty, so child paths start without a backslash.
    CopyOut(registry, root, path.empty() ? child : path + "\\" + child, tree, depth + 1);
  }
}

int Export(const RegArgs& a, const KeyName& key, Registry& registry, std::ostream& out, std::ostream& err) {
  if (a.positional.size() != 2) {
    ReportError(err, "zarnix-machine", "export takes KEY FILE");
    return kExitUsage;
  }
  if (!registry.KeyExists(key.root, key.path)) return Failed(key.Full(), kRegNotFound, err);
  RegistryTree tree;
  CopyOut(registry, key.root, key.path, tree, 0);
  if (auto written = ReplaceFileAtomically(a.positional[1], FormatRegFile(tree.Root(key.root), key.root)); !written) {
    ReportError(err, "zarnix-machine", written.error().message);
    return kExitFailed;
  }
  out << "The operation completed successfully.\n";
  return kExitOk;
}

// The whole file goes in as one change: each root's file is written once,
// and a file that cannot be read in full changes nothing.
int Import(const RegArgs& a, Registry& registry, std::ostream& out, std::ostream& err) {
  if (a.positional.size() != 1) {
    ReportError(err, "zarnix-machine", "import takes FILE");
    return kExitUsage;
  }
  const std::string& file = a.positional[0];
  Result<std::string> bytes = ReadRegularFile(file, kMaxRegImportBytes);
  if (!bytes) {
    // A folder, a device or an oversized file is the wrong thing to name;
    // a file that cannot be opened or read is a failure.
    const int code = bytes.error().code;
    const bool refused = code == EISDIR || code == EINVAL || code == EFBIG;
    ReportError(err, "zarnix-machine", bytes.error().message + "; nothing was imported");
    return refused ? kExitUsage : kExitFailed;
  }
  // Nothing reaches the registry until the whole file has parsed, so a syntax error anywhere
  // imports nothing.
  Result<std::vector<RegRootEdits>> changes = ParseRegImport(*bytes);
  if (!changes) {
    ReportError(err, "zarnix-machine", file + ": " + changes.error().message + "; nothing was imported");
    return kExitUsage;
  }
  if (RegStatus st = registry.ApplyToRoots(*changes); st != kRegOk) return Failed(file, st, err);
  out << "The operation completed successfully.\n";
  return kExitOk;
}

}  // namespace

int RunRegCommand(const std::string& command, const std::vector<std::string>& words, Registry& registry,
                  std::ostream& out, std::ostream& err) {
  Result<RegArgs> parsed = ParseSwitches(words);
  if (!parsed) {
    ReportError(err, "zarnix-machine", parsed.error().message);
    return kExitUsage;
  }
  const RegArgs& a = *parsed;
  // Import is dispatched before the KEY checks because its only argument is a FILE.
  if (command == "import") return Import(a, registry, out, err);
  if (a.positional.empty()) {
    ReportError(err, "zarnix-machine", "reg " + command + " needs a KEY");
    return kExitUsage;
  }
  // Export alone takes a second word, the output file.
  if (command != "export" && a.positional.size() > 1) {
    ReportError(err, "zarnix-machine", "unexpected argument \"" + a.positional[1] + "\"");
    return kExitUsage;
  }
  Result<KeyName> key = ParseKey(a.positional[0]);
  if (!key) {
    ReportError(err, "zarnix-machine", key.error().message);
    return kExitUsage;
  }
  if (command == "query") return Query(a, *key, registry, out, err);
  if (command == "add") return Add(a, *key, registry, out, err);
  if (command == "delete") return Delete(a, *key, registry, out, err);
  return Export(a, *key, registry, out, err);
}

}  // namespace zarnix::platform
