#include "cli/CliList.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <sstream>

#include "cli/CliAnalyze.h"
#include "platform/Clock.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ProgramOptions.h"
#include "platform/host/MemoryFigures.h"
#include "platform/host/NetConnections.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/UrlCacheStore.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/registry/RegistryFiles.h"
#include "tools/EngineAnalysisQuery.h"
#include "tools/FileLists.h"
#include "tools/MachineToolDrives.h"
#include "tools/RecycleDelete.h"
#include "tools/ToolModes.h"
#include "tools/status/StatusLines.h"

namespace zarnix::cli {
namespace {

constexpr const char* kProgram = "zarnix-cli";

struct Mode {
  const char* name;
  const char* description;
};

constexpr Mode kModes[] = {
    {"large", "files larger than --size MB"},
    {"temporary", "files and folders of the Windows temporary folder not written for a week (no drives)"},
    {"internet", "the Internet temporary files (no drives)"},
    {"documents", "files of the same name found more than once, as File search finds them (also executable, "
                  "office, pictures, sound, video, web)"},
    {"fragmented", "the fragmented files a full analysis of the one drive named finds, with their marks"},
    {"fixed", "the files Windows does not let a defragmenter move (one drive)"},
    {"excluded", "the files the preferences exclude (one drive)"},
    {"processes", "the Open tasks view: process id and executable (no drives)"},
    {"net", "the Net status view: protocol, local and foreign address, state (no drives)"},
    {"lan", "the LAN users view: computer and user (no drives)"},
    {"memory", "the Memory usage panel's figures (no drives)"},
};

bool IsStatusMode(const std::string& mode) {
  return mode == "processes" || mode == "net" || mode == "lan" || mode == "memory";
}

// The status views, printed; they read the host and the machine only.
int PrintStatus(const std::string& mode, bool json, tools::ToolMachine& machine, bool ntFamily,
                std::uint32_t machineMemoryMb, std::ostream& out, std::ostream& err) {
  namespace host = platform::host;
  if (mode == "processes") {
    host::HostProcessTable table;
    auto tasks = tools::OpenTasks(table, machine.MachineProgramsFile());
    if (!tasks) {
      platform::ReportError(err, kProgram, tasks.error().message);
      return platform::kExitFailed;
    }
    nlohmann::json all = nlohmann::json::array();
    for (const tools::TaskLine& t : *tasks) {
      if (json) {
        all.push_back({{"id", t.process.id},
                       {"user", t.user},
                       {"exe", t.process.exe},
                       {"commandLine", t.commandLine},
                       {"machineProgram", t.machineProgram}});
      } else {
        out << t.process.id << "\t" << t.user << "\t" << t.commandLine << (t.machineProgram ? "\tmachine" : "")
            << "\n";
      }
    }
    if (json) out << all.dump() << "\n";
    return platform::kExitOk;
  }
  if (mode == "net") {
    auto connections = host::ReadHostConnections();
    if (!connections) {
      platform::ReportError(err, kProgram, connections.error().message);
      return platform::kExitFailed;
    }
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& line : tools::NetStatusLines(*connections)) {
      if (!json) {
        out << line << "\n";
        continue;
      }
      std::vector<std::string> cols;
      std::stringstream ls(line);
      for (std::string c; std::getline(ls, c, '\t');) cols.push_back(c);
      cols.resize(4);
      all.push_back({{"protocol", cols[0]}, {"local", cols[1]}, {"foreign", cols[2]}, {"state", cols[3]}});
    }
    if (json) out << all.dump() << "\n";
    return platform::kExitOk;
  }
  if (mode == "lan") {
    auto sessions = tools::LanUsers(machine, ntFamily);
    if (!sessions) {
      platform::ReportError(err, kProgram, sessions.error().message);
      return platform::kExitFailed;
    }
    nlohmann::json all = nlohmann::json::array();
    for (const platform::LanSession& s : *sessions) {
      if (json) {
        all.push_back({{"computer", s.computer}, {"user", s.user}});
      } else {
        out << s.computer << "\t" << s.user << "\n";
      }
    }
    if (json) out << all.dump() << "\n";
    return platform::kExitOk;
  }
  const tools::MemoryLabels m =
      tools::MemoryPanel(host::ReadProcText("/proc/meminfo"), ntFamily ? "pagefile" : "swapfile", machineMemoryMb);
  if (!m.drawn) {
    platform::ReportError(err, kProgram, "the memory figures cannot be read");
    return platform::kExitFailed;
  }
  if (json) {
    out << nlohmann::json{{"usedPercent", m.usedPercent},     {"free", m.freePercent},
                          {"totalPhysical", m.totalPhysical}, {"freePhysical", m.freePhysical},
                          {"pagingMaximum", m.pagingMaximum}, {"pagingCurrent", m.pagingCurrent},
                          {"fileCache", m.fileCache}}
               .dump()
        << "\n";
  } else {
    for (const std::string& text :
         {m.freePercent, m.totalPhysical, m.freePhysical, m.pagingMaximum, m.pagingCurrent, m.fileCache}) {
      out << text << "\n";
    }
  }
  return platform::kExitOk;
}

// The analysis list a mode stands for (kListFragmented ...); -1 for other modes.
int AnalysisKindOf(const std::string& mode) {
  if (mode == "fragmented") return tools::kListFragmented;
  if (mode == "fixed") return tools::kListFixed;
  if (mode == "excluded") return tools::kListExcluded;
  return -1;
}

// The File search item a finder mode stands for ("pictures": "&Pictures..."); nullptr for other modes.
const tools::FileSearchItem* FinderOf(const std::string& mode) {
  for (const tools::FileSearchItem& item : tools::kFileSearchItems) {
    std::string name = tools::FindTitleOf(item.caption);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == mode) return &item;
  }
  return nullptr;
}

// One line of a list as a script reads it: the path without the marks an
// analysis puts after it ("  <fixed>"), which come as "marks".
nlohmann::json Json(const tools::WorkLine& w) {
  const std::string path = tools::ListPath(w.path);
  nlohmann::json j = {{"path", path}, {"folder", w.isFolder}, {"modified", w.modified}, {"date", w.date}};
  if (!w.isFolder) j["size"] = w.bytes;
  if (path.size() < w.path.size()) j["marks"] = w.path.substr(path.size() + 2);
  return j;
}

void Print(const std::vector<tools::WorkLine>& lines, bool json, const std::vector<std::string>* notDeleted,
           std::ostream& out) {
  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (const tools::WorkLine& w : lines) {
      nlohmann::json j = Json(w);
      if (notDeleted) {
        j["deleted"] = std::find(notDeleted->begin(), notDeleted->end(), tools::ListPath(w.path)) == notDeleted->end();
      }
      all.push_back(std::move(j));
    }
    out << all.dump() << "\n";
    return;
  }
  for (const tools::WorkLine& w : lines) {
    out << (w.date.empty() ? "-" : w.date) << "\t" << (w.isFolder ? "(folder)" : std::to_string(w.bytes)) << "\t"
        << w.path << "\n";
  }
}

// The paths --delete hands over: a listed folder takes what is below it,
// so the lines inside it are not sent again.
std::vector<std::string> PathsToDelete(const std::vector<tools::WorkLine>& lines) {
  std::vector<std::string> folders, paths;
  for (const tools::WorkLine& w : lines) {
    const std::string path = tools::ListPath(w.path);
    bool inside = false;
    for (const std::string& f : folders) inside = inside || tools::IsBelowFolder(path, f);
    if (inside) continue;
    if (w.isFolder) folders.push_back(path);
    paths.push_back(path);
  }
  return paths;
}

// The lines of one kind of a full analysis of the drive, as the tools
// window's tabs show them after the main window's analysis.
Result<std::vector<tools::WorkLine>> AnalysisLines(const ListOptions& o, int kind, tools::ToolMachine& drives,
                                                   std::ostream& err) {
  CommonOptions pass;
  pass.target = o.targets.front();
  pass.machine = o.machine;
  FullAnalysis a = RunFullAnalysis(pass, err);
  if (!a.refusal.empty()) return Error::WithCode(a.refusalStatus == kExitUsage ? EINVAL : EIO, a.refusal);
  std::vector<tools::ListedFile> listed;
  for (const CliUi::Listed& l : a.ui->listed) {
    tools::ListedFile f;
    if (tools::ParseListedFile(l.path + "\t" + std::string(1, l.tag), l.index, f)) listed.push_back(f);
  }
  // NTFS records are read again through the volume, opened read-only.
  tools::EngineAnalysisQuery query(*a.state, std::move(listed), [&pass]() -> std::unique_ptr<platform::ntctl::NtVolumeControl> {
    Result<CliDrive> again = OpenCommandTarget(pass, false);
    if (!again) return nullptr;
    return platform::ntctl::OpenNtVolume(std::move(again->device), false).Volume;
  });
  Result<std::vector<tools::AnalysisLine>> found = query.LinesOfKind(kind);
  if (!found) return found.release_error();
  std::vector<tools::WorkLine> lines = tools::AnalysisWorkLines(drives, query.IsNtfs(), *found);
  tools::SortWorkLines(lines);
  return lines;
}

}  // namespace

void AddListCommand(CLI::App& app, ListOptions& o) {
  std::string modes;
  std::vector<std::string> names;
  for (const Mode& m : kModes) {
    modes += std::string("\n  ") + m.name + ": " + m.description;
    if (!FinderOf(m.name)) names.emplace_back(m.name);
  }
  for (const tools::FileSearchItem& item : tools::kFileSearchItems) {
    std::string name = tools::FindTitleOf(item.caption);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  CLI::App* list = app.add_subcommand(
      "list",
      "Print one of the tools window's lists for the machine: a file list as date, size in bytes and path, tab "
      "separated, in path order; a status view as its lines");
  list->footer("Modes:" + modes);
  list->add_option("MODE", o.mode, "The list (see Modes below)")->required()->check(CLI::IsMember(names));
  list->add_option("DRIVE", o.targets, "The drive letters searched (default: every drive of the machine from C:)");
  list->add_option("--size", o.sizeMB, "large: list the files larger than MB megabytes (default 10)")
      ->type_name("MB")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{999999999}));
  list->add_flag("--json", o.json, "Print the list as a JSON array");
  list->add_flag("--delete", o.del,
                 "Send every listed item to its drive's recycle folder, as Delete in the window does (zarnix-machine "
                 "recycle restores them); files another program holds open stay");
}

int RunList(const ListOptions& o, std::ostream& out, std::ostream& err) {
  // Which drives a mode walks, checked before the machine is opened.
  std::vector<char> letters;
  const tools::FileSearchItem* finder = FinderOf(o.mode);
  if (finder && o.del) {
    // The window deletes the copies a user picks; all of them would leave none.
    platform::ReportError(err, kProgram, "--delete would remove every copy the " + o.mode +
                                             " list shows; pick the copies in the tools window");
    return platform::kExitUsage;
  }
  if (o.sizeMB && o.mode != "large") {
    platform::ReportError(err, kProgram, "--size belongs to list large");
    return platform::kExitUsage;
  }
  if (IsStatusMode(o.mode) && (o.del || !o.targets.empty())) {
    platform::ReportError(err, kProgram, "list " + o.mode + " takes no drive letters and no --delete");
    return platform::kExitUsage;
  }
  const int analysisKind = AnalysisKindOf(o.mode);
  if (analysisKind >= 0 && o.targets.size() != 1) {
    platform::ReportError(err, kProgram, "list " + o.mode + " analyzes one drive: name it (like D:)");
    return platform::kExitUsage;
  }
  if (o.mode == "large" || finder || analysisKind >= 0) {
    for (const std::string& t : o.targets) {
      const char letter = platform::ParseDriveLetter(t);
      if (!letter || !platform::IsUsableDriveLetter(letter)) {
        platform::ReportError(err, kProgram, "\"" + t + "\" is not a drive letter (use A or C to Z)");
        return platform::kExitUsage;
      }
      letters.push_back(letter);
    }
  } else if (!o.targets.empty()) {
    platform::ReportError(err, kProgram, "list " + o.mode + " takes no drive letters: it lists its own folder");
    return platform::kExitUsage;
  }

  auto inputs = platform::MachineLocationInputs::FromEnvironment(
      o.machine.empty() ? std::nullopt : std::optional<std::string>(o.machine));
  const std::filesystem::path folder = platform::ResolveMachineFolder(inputs);
  if (folder.empty() || !platform::Machine::Exists(folder)) {
    platform::ReportError(err, kProgram, "no machine found (give --machine DIR or set ZARNIX_MACHINE)");
    return platform::kExitUsage;
  }
  Result<platform::Machine> machine = platform::Machine::Open(folder);
  if (!machine) {
    platform::ReportError(err, kProgram, machine.error().message);
    return platform::kExitUsage;
  }
  if ((o.mode == "large" || finder) && letters.empty()) {
    for (const auto& [letter, backing] : machine->Config().drives) {
      if (letter >= 'C') letters.push_back(letter);
    }
  }
  for (char letter : letters) {
    if (machine->Drive(letter) == nullptr) {
      platform::ReportError(err, kProgram, std::string(1, letter) + ": no such drive on the machine " + folder.string());
      return platform::kExitUsage;
    }
  }
  platform::VolumeAccess access;
  platform::DriveTable table(*machine, access);
  platform::RegistryFiles registry(machine->RegistryFolder());
  platform::Clock& clock = platform::SystemClock();
  tools::MachineToolDrives drives(table, access, &registry, platform::UrlCacheStore::FileIn(machine->StateFolder()),
                                  letters, static_cast<std::int64_t>(clock.Now()));

  if (IsStatusMode(o.mode)) {
    return PrintStatus(o.mode, o.json, drives, platform::IsNtEdition(machine->GetEdition()), machine->MemoryMb(), out,
                       err);
  }
  int status = platform::kExitOk;
  std::vector<tools::WorkLine> lines;
  if (o.mode == "large") {
    std::vector<tools::UnsearchedDrive> unsearched;
    lines = tools::LargeFileLines(drives, letters, static_cast<std::uint64_t>(o.sizeMB.value_or(10)) * 1048576, {}, &unsearched);
    for (const tools::UnsearchedDrive& u : unsearched) {
      platform::ReportError(err, kProgram, std::string(1, u.letter) + ": not searched: " + u.reason);
      status = platform::kExitFailed;
    }
  } else if (analysisKind >= 0) {
    Result<std::vector<tools::WorkLine>> found = AnalysisLines(o, analysisKind, drives, err);
    if (!found) {
      platform::ReportError(err, kProgram, found.error().message);
      return found.error().code == EINVAL ? platform::kExitUsage : platform::kExitFailed;
    }
    lines = found.release_value();
  } else if (finder) {
    for (const tools::FoundCopy& f : tools::DocumentCopies(drives, letters, finder->extensions, {})) {
      tools::WorkLine w;
      w.path = f.folder + "\\" + f.name;
      w.bytes = f.bytes;
      w.modified = f.modified;
      w.date = tools::FileDate(f.modified);
      lines.push_back(std::move(w));
    }
  } else {
    const std::string where = o.mode == "temporary" ? drives.TempFolder() : drives.InternetCacheFolder();
    auto found = tools::FolderFileLines(
        drives, o.mode == "temporary" ? tools::WalkKind::TemporaryFiles : tools::WalkKind::InternetTemporaryFiles,
        where, {});
    if (!found) {
      platform::ReportError(err, kProgram, found.error().message);
      return platform::kExitFailed;
    }
    lines = found.release_value();
  }
  if (!o.del) {
    Print(lines, o.json, nullptr, out);
    return status;
  }

  const std::vector<std::string> paths = PathsToDelete(lines);
  const tools::DeleteResult r = tools::DeleteToRecycle(drives, paths, static_cast<std::int64_t>(clock.Now()));
  if (r.refused) {
    for (const std::string& p : paths) {
      if (tools::IsUndeletablePath(p)) platform::ReportError(err, kProgram, p + " cannot be deleted; nothing was");
    }
    Print(lines, o.json, &paths, out);
    return platform::kExitFailed;
  }
  // A line inside a deleted folder went with it.
  std::vector<std::string> notDeleted = r.notDeleted;
  for (const tools::WorkLine& w : lines) {
    const std::string path = tools::ListPath(w.path);
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    const auto still = tools::PathsStillThere(drives, {path});
    notDeleted.insert(notDeleted.end(), still.begin(), still.end());
  }
  Print(lines, o.json, &notDeleted, out);
  if (!notDeleted.empty()) {
    for (const std::string& p : notDeleted) platform::ReportError(err, kProgram, "not deleted: " + p);
    platform::ReportError(err, kProgram, tools::NotDeletedText(notDeleted.size()));
    status = platform::kExitFailed;
  }
  return status;
}

}  // namespace zarnix::cli
