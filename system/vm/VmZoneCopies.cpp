#include "system/vm/VmZoneCopies.h"

#include <cstdio>

#include "infra/ErrorState.h"
#include "infra/MachineFiles.h"
#include "infra/Paths.h"
#include "infra/TextRoutines.h"
#include "platform/files/DriveFiles.h"
#include "system/vm/VmRenames.h"
#include "system/vm/VmStartupBatch.h"

namespace zarnix::system::vm {
namespace {

namespace files = platform::files;

constexpr std::uint32_t kKeptAttributes = files::kAttrReadOnly | files::kAttrHidden | files::kAttrSystem;

bool Fail(Infra& infra, const std::string& text) {
  if (infra.Errors.ErrorText.empty()) infra.Errors.ErrorText = text;
  ErrTrap(infra.Errors, "SP1", 0);
  infra.Errors.CancelRequested = true;
  return false;
}

// GetTempFileNameA's way: prefix, four hex digits, ".TMP", made empty so
// the name is taken.
std::string MakeUniqueCopyName(Infra& infra, const std::string& folder) {
  FileService& f = *infra.services.files;
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04X.TMP", kZoneCopyPrefix, n);
    const std::string path = folder + "\\" + name;
    if (FileExists(infra, path)) continue;
    if (f.CreateEmpty(path, false) == 0) return path;
    return {};
  }
  return {};
}

std::uint32_t AttributesOf(Infra& infra, const std::string& path, bool& found) {
  const std::vector<FoundEntry> e = infra.services.files->Find(path);
  found = e.size() == 1 && !e[0].IsFolder;
  return found ? e[0].Attributes : 0;
}

// The long form of a full path, one component at a time from what the
// drive lists; the path unchanged where a component is not found.
std::string LongPathByFind(Infra& infra, const std::string& path) {
  if (path.size() < 3 || path[1] != ':') return path;
  std::string built = path.substr(0, 2);
  std::size_t pos = 3;
  while (pos <= path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (!part.empty()) {
      const std::vector<FoundEntry> e = infra.services.files->Find(built + "\\" + part);
      built += "\\" + (e.size() == 1 ? e[0].Name : part);
    }
    pos = end + 1;
  }
  return built;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::uint32_t AttributesOfWords(const std::string& words) {
  std::uint32_t a = 0;
  const std::string w = UpperAscii(words);
  if (w.find("+R") != std::string::npos) a |= files::kAttrReadOnly;
  if (w.find("+H") != std::string::npos) a |= files::kAttrHidden;
  if (w.find("+S") != std::string::npos) a |= files::kAttrSystem;
  return a;
}

}  // namespace

std::string AttribWords(std::uint32_t attributes) {
  std::string w;
  if (attributes & files::kAttrReadOnly) w += " +R";
  if (attributes & files::kAttrHidden) w += " +H";
  if (attributes & files::kAttrSystem) w += " +S";
  return w.empty() ? w : "ATTRIB" + w;
}

bool PrepareZoneCopies(Infra& infra, const VmMachine& m, VmSetupState& s) {
  s.ZoneCopiesPending = false;
  if (s.ZoneCopies.empty()) return false;
  FileService* f = infra.services.files;
  if (f == nullptr || s.DriveRoot.empty()) return Fail(infra, "Open failed");
  const std::string batch = m.BootDir + kZoneCopiesBatchName;
  const std::string parked = s.DriveRoot + "ZARN.TMP";
  if (f->MakeFolder(s.VmCopyFolder) != 0) return Fail(infra, "Open failed");
  std::string text = std::string(kOwnBatchMark) + "\r\n";
  for (const std::string& listed : s.ZoneCopies) {
    bool found = false;
    const std::uint32_t attributes = AttributesOf(infra, listed, found);
    if (!found) continue;  // gone since the pass: nothing to copy
    // The batch runs before long names are known, so it copies by the short
    // path; the renames keep the file's long name.
    const std::string path = LongPathByFind(infra, listed);
    const std::string copy = MakeUniqueCopyName(infra, s.VmCopyFolder);
    if (copy.empty()) return Fail(infra, "Open failed");
    text += "copy " + ShortPathUpper(infra, listed) + "," + copy + "\r\n";
    const std::string attrib = AttribWords(attributes & kKeptAttributes);
    if (!attrib.empty()) text += attrib + " " + copy + "\r\n";
    // The batch holds the attributes before they are cleared.
    if (f->WriteAll(batch, text) != 0) return Fail(infra, "Cf");
    if (const std::int32_t code = f->SetAttributes(path, 0)) return Fail(infra, "SysErr." + std::to_string(code));
    if (!AppendWininitLine(infra, m, s, parked + "=" + path) || !AppendWininitLine(infra, m, s, path + "=" + copy) ||
        !AppendWininitLine(infra, m, s, copy + "=" + parked)) {
      return Fail(infra, "Open failed");
    }
    s.ZoneCopiesPending = true;
  }
  return s.ZoneCopiesPending;
}

void RestoreZoneCopyAttributes(Infra& infra, const VmMachine& m) {
  FileService* f = infra.services.files;
  if (f == nullptr) return;
  std::string text;
  if (f->ReadAll(m.BootDir + kZoneCopiesBatchName, text) != 0 || !IsOwnBatch(text)) {
    if (f->ReadAll(m.BootDir + "AUTOEXEC.BAT", text) != 0 || !IsOwnBatch(text)) return;
  }
  std::vector<std::pair<std::string, std::string>> copies;  // (original, copy)
  for (const std::string& line : Lines(text)) {
    const std::string upper = UpperAscii(line);
    if (upper.rfind("COPY ", 0) == 0) {
      const std::string rest = line.substr(5);
      const std::size_t comma = rest.find(',');
      if (comma != std::string::npos) copies.emplace_back(rest.substr(0, comma), rest.substr(comma + 1));
    } else if (upper.rfind("ATTRIB ", 0) == 0) {
      const std::size_t last = line.rfind(' ');
      const std::string target = UpperAscii(line.substr(last + 1));
      for (const auto& [original, copy] : copies) {
        if (UpperAscii(copy) != target || !FileExists(infra, original)) continue;
        if (f->SetAttributes(original, AttributesOfWords(line.substr(0, last))) != 0) AddErrorSource(infra.Errors, "SC");
      }
    }
  }
}

}  // namespace zarnix::system::vm
