// The machine's registry, as the program sees it through the Windows
// registry calls. Key and value names compare without regard to case and
// keep the case they were written with; values enumerate in the order they
// were added. The machine folder keeps one `.reg` text file per root key
// (platform/registry/RegistryFiles); tests may use the in-memory store
// (platform/registry/MemoryRegistry).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnix::platform {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// Value types with the numbers Windows gives them.
enum class RegType : std::uint32_t {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
};

struct RegValue {
  RegType type = RegType::String;
  std::string text;                     // String, ExpandString
  std::uint32_t dword = 0;              // Dword
  std::vector<std::uint8_t> binary;     // Binary
  std::vector<std::string> strings;     // MultiString

  static RegValue String(std::string s) { RegValue v; v.type = RegType::String; v.text = std::move(s); return v; }
  static RegValue Expand(std::string s) { RegValue v; v.type = RegType::ExpandString; v.text = std::move(s); return v; }
  static RegValue Dword(std::uint32_t d) { RegValue v; v.type = RegType::Dword; v.dword = d; return v; }
  static RegValue Binary(std::vector<std::uint8_t> b) { RegValue v; v.type = RegType::Binary; v.binary = std::move(b); return v; }
  static RegValue Multi(std::vector<std::string> s) { RegValue v; v.type = RegType::MultiString; v.strings = std::move(s); return v; }
  bool operator==(const RegValue&) const = default;
};

// Win32 error numbers the registry calls return.
enum RegStatus : std::int32_t {
  kRegOk = 0,
  kRegNotFound = 2,         // ERROR_FILE_NOT_FOUND
  kRegAccessDenied = 5,     // ERROR_ACCESS_DENIED: also deleting a key that has subkeys
  kRegInvalidParameter = 87,
  kRegWriteFault = 29,      // ERROR_WRITE_FAULT: the backing file could not be written
};

// One edit of a list applied as a single change (Registry::Apply). Set
// creates the key when it is missing; ClearValues removes every value of
// the key (the key itself stays, or is created); CreateKey creates the key
// (and its parents) when it is missing.
struct RegEdit {
  enum class Kind { Set, Delete, ClearValues, CreateKey };
  Kind kind = Kind::Set;
  std::string path;
  std::string name;
  RegValue value;

  static RegEdit Set(std::string path, std::string name, RegValue value) {
    return RegEdit{Kind::Set, std::move(path), std::move(name), std::move(value)};
  }
  static RegEdit Delete(std::string path, std::string name) {
    return RegEdit{Kind::Delete, std::move(path), std::move(name), {}};
  }
  static RegEdit ClearValues(std::string path) { return RegEdit{Kind::ClearValues, std::move(path), {}, {}}; }
  static RegEdit CreateKey(std::string path) { return RegEdit{Kind::CreateKey, std::move(path), {}, {}}; }
  bool operator==(const RegEdit&) const = default;
};

// The edits of one root, as one part of a change that spans roots
// (Registry::ApplyToRoots: an import of a file naming several roots).
struct RegRootEdits {
  RegRoot root = RegRoot::LocalMachine;
  std::vector<RegEdit> edits;
  bool operator==(const RegRootEdits&) const = default;
};

class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool KeyExists(RegRoot root, const std::string& path) = 0;
  // Creates the key and any missing parents (RegCreateKeyEx).
  virtual RegStatus CreateKey(RegRoot root, const std::string& path) = 0;
  // Fails with kRegAccessDenied when the key still has subkeys.
  virtual RegStatus DeleteKey(RegRoot root, const std::string& path) = 0;

  virtual std::optional<RegValue> GetValue(RegRoot root, const std::string& path,
                                           const std::string& name) = 0;
  // The key must exist (kRegNotFound otherwise), as with an opened key.
  virtual RegStatus SetValue(RegRoot root, const std::string& path,
                             const std::string& name, const RegValue& value) = 0;
  virtual RegStatus DeleteValue(RegRoot root, const std::string& path,
                                const std::string& name) = 0;

  virtual std::vector<std::string> ValueNames(RegRoot root, const std::string& path) = 0;
  virtual std::vector<std::string> SubKeyNames(RegRoot root, const std::string& path) = 0;

  // The edits, in order, as one change: a reader sees all of them or none,
  // and a failure leaves the registry as it was. The file-backed and the
  // in-memory registries override this; the fallback here, for small
  // fakes, applies the edits one by one and stops at the first failure.
  virtual RegStatus Apply(RegRoot root, const std::vector<RegEdit>& edits) {
    for (const RegEdit& e : edits) {
      RegStatus s = kRegOk;
      switch (e.kind) {
        case RegEdit::Kind::Set:
          s = CreateKey(root, e.path);
          if (s == kRegOk) s = SetValue(root, e.path, e.name, e.value);
          break;
        case RegEdit::Kind::Delete:
          s = DeleteValue(root, e.path, e.name);
          if (s == kRegNotFound) s = kRegOk;
          break;
        case RegEdit::Kind::ClearValues:
          s = CreateKey(root, e.path);
          for (const std::string& n : ValueNames(root, e.path)) {
            if (s == kRegOk) s = DeleteValue(root, e.path, n);
          }
          break;
        case RegEdit::Kind::CreateKey:
          s = CreateKey(root, e.path);
          break;
      }
      if (s != kRegOk) return s;
    }
    return kRegOk;
  }

  // The edits of several roots as one change, as Apply is for one. The
  // file-backed registry overrides this (what it promises when a crash
  // falls between two roots' files is said there); the fallback applies
  // root after root and stops at the first failure.
  virtual RegStatus ApplyToRoots(const std::vector<RegRootEdits>& changes) {
    for (const RegRootEdits& c : changes) {
      if (RegStatus s = Apply(c.root, c.edits); s != kRegOk) return s;
    }
    return kRegOk;
  }
};

}  // namespace zarnix::platform
