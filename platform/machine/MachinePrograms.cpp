#include "platform/machine/MachinePrograms.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/DetachedProgram.h"

namespace zarnix::platform {

namespace {

// More programs than a machine ever starts; a damaged file cannot make
// the walk endless.
constexpr std::size_t kMaxPrograms = 4096;

std::filesystem::path LockOf(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".lock";
  return p;
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), out);
  return rc == std::errc() && end == text.data() + text.size();
}

// One line: "id<TAB>start ticks<TAB>executable".
bool ParseLine(const std::string& line, host::HostProcess& p) {
  const std::size_t t1 = line.find('\t');
  const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
  if (t2 == std::string::npos) return false;
  if (!ParseNumber(std::string_view(line).substr(0, t1), p.id) || p.id <= 0) return false;
  if (!ParseNumber(std::string_view(line).substr(t1 + 1, t2 - t1 - 1), p.startTicks)) return false;
  p.exe = line.substr(t2 + 1);
  return !p.exe.empty() && p.exe.front() == '/';
}

bool Listed(const std::vector<host::HostProcess>& all, const host::HostProcess& p) {
  for (const host::HostProcess& q : all) {
    if (q == p) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<host::HostProcess>> MachinePrograms::Read() const {
  std::vector<host::HostProcess> out;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return out;
  const std::string text = TRY(ReadWholeFile(file_));
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && out.size() < kMaxPrograms;) {
    host::HostProcess p;
    if (ParseLine(line, p)) out.push_back(std::move(p));
  }
  return out;
}

Result<void> MachinePrograms::Write(const std::vector<host::HostProcess>& programs) const {
  std::string text;
  for (const host::HostProcess& p : programs) {
    text += std::to_string(p.id) + "\t" + std::to_string(p.startTicks) + "\t" + p.exe + "\n";
  }
  return ReplaceFileAtomically(file_, text);
}

Result<host::HostProcess> MachinePrograms::Record(std::int64_t id) {
  const std::vector<host::HostProcess> all = TRY(processes_.List());
  const host::HostProcess* found = nullptr;
  for (const host::HostProcess& p : all) {
    if (p.id == id) found = &p;
  }
  if (found == nullptr) return Error::WithCode(ESRCH, "process " + std::to_string(id) + " cannot be named");
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(lock.Code() != 0 ? lock.Code() : EIO, lock.Error());
  std::vector<host::HostProcess> programs = TRY(Read());
  // Only the living stay: a record whose id now names another process
  // would otherwise make that process look like one of ours.
  std::vector<host::HostProcess> kept;
  for (host::HostProcess& p : programs) {
    if (Listed(all, p) && p.id != id) kept.push_back(std::move(p));
  }
  kept.push_back(*found);
  TRY(Write(kept));
  return *found;
}

Result<std::vector<host::HostProcess>> MachinePrograms::Running() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return std::vector<host::HostProcess>{};
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(lock.Code() != 0 ? lock.Code() : EIO, lock.Error());
  const std::vector<host::HostProcess> programs = TRY(Read());
  const std::vector<host::HostProcess> all = TRY(processes_.List());
  std::vector<host::HostProcess> running;
  for (const host::HostProcess& p : programs) {
    if (Listed(all, p)) running.push_back(p);
  }
  if (running.size() != programs.size()) TRY(Write(running));
  return running;
}

Result<void> MachinePrograms::End(const host::HostProcess& program) {
  const std::vector<host::HostProcess> recorded = TRY(Read());
  if (!Listed(recorded, program)) {
    return Error::WithCode(EPERM, "process " + std::to_string(program.id) + " is not one of the machine's programs");
  }
  return processes_.TerminateIfSame(program);
}

int EndMachinePrograms(MachinePrograms& programs, const std::vector<std::int64_t>& spared) {
  const Result<std::vector<host::HostProcess>> running = programs.Running();
  if (!running) return 0;
  int ended = 0;
  for (const host::HostProcess& p : running.value()) {
    if (std::find(spared.begin(), spared.end(), p.id) != spared.end()) continue;
    if (programs.End(p)) ++ended;
  }
  return ended;
}

Result<host::HostProcess> StartMachineProgram(MachinePrograms& programs, const std::vector<std::string>& argv) {
  const std::int64_t id = TRY(StartDetachedProcess(argv));
  return programs.Record(id);
}

}  // namespace zarnix::platform
