#include "infra/Processes.h"

#include <algorithm>
#include <cctype>

#include "infra/Messages.h"
#include "infra/TextRoutines.h"

namespace zarnix {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool EndsWithLnk(const std::string& file) {
  return file.size() >= 4 && Upper(file.substr(file.size() - 4)) == ".LNK";
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false;
  bool haveArg = false;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      current += '"';
      haveArg = true;
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      haveArg = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (haveArg) args.push_back(current);
      current.clear();
      haveArg = false;
    } else {
      current += c;
      haveArg = true;
    }
  }
  if (haveArg) args.push_back(current);
  return args;
}

bool RunProgram(Infra& infra, const std::string& commandLine) {
  if (infra.services.processes == nullptr) return false;
  const std::vector<std::string> argv = SplitCommandLine(commandLine);
  if (argv.empty()) return false;
  return infra.services.processes->Start(argv);
}

bool ShellRun(Infra& infra, const std::string& verb, const std::string& file,
              bool reportMissing) {
  ProcessService* processes = infra.services.processes;
  ShellRequest request;
  request.Verb = verb;
  request.File = file;
  if (verb == "open" && EndsWithLnk(file)) {
    std::optional<ShortcutTarget> target;
    if (processes != nullptr) target = processes->ResolveShortcut(file);
    if (!target || target->Target.empty()) {
      if (reportMissing) ShowError(infra, "Missing shortcut");
      return false;
    }
    request.File = target->Target;
    request.Parameters = target->Arguments;
    request.Directory = target->Folder;
  } else if (verb == "openwith") {
    request.Verb = "open";
    request.File = "RUNDLL32.EXE";
    request.Parameters = "shell32.dll,OpenAs_RunDLL " + file;
  } else if (verb == "properties") {
    request.Mask = kSeeMaskInvokeIdList;
  }
  if (processes == nullptr) return false;
  return processes->ShellExecute(request);
}

bool KillProcess(Infra& infra, std::int64_t id) {
  return infra.services.processes != nullptr && infra.services.processes->Terminate(id);
}

bool KillProcessByName(Infra& infra, const std::string& exeName) {
  ProcessService* processes = infra.services.processes;
  if (processes == nullptr || exeName.empty()) return false;
  const std::string wanted = Upper(exeName);
  for (const ProcessEntry& p : processes->Snapshot()) {
    if (infra.Errors.CancelRequested) break;
    // The whole file name must match: comparing only the tail would end
    // "XSTMGR.EXE" when asked for "STMGR.EXE".
    if (Upper(BaseName(TrimAtNul(p.ExePath))) == wanted) return processes->Terminate(p.Id);
  }
  return false;
}

void StopStateManager(Infra& infra) {
  if (!infra.System.IsWinNT) KillProcessByName(infra, "STMGR.EXE");
}

}  // namespace zarnix
