/*
 * Keeps the simulated network sessions in one text file that every operation reads afresh. List
 * reads under a shared lock on a companion ".lock" file. Add and the removals take an exclusive
 * lock, parse the whole file, change the list in memory and write it back whole through
 * ReplaceFileAtomically. Lines that do not parse are dropped when reading, so they are gone after
 * the next write.
 */
#include "platform/machine/LanSessions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "platform/AtomicFile.h"

namespace zarnix::platform {

namespace {

constexpr std::size_t kMaxSessions = 65535;  // one per key; a damaged file cannot make the list endless

// Appends to the whole name: "lansessions.txt" gives "lansessions.txt.lock".
std::filesystem::path LockOf(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".lock";
  return p;
}

// Case is folded byte by byte through tolower, so "PC1" matches "pc1"; names of different lengths
// never match.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Drops every leading backslash, so "\\PC1" and "PC1" name the same computer.
std::string WithoutBackslashes(std::string client) {
  while (!client.empty() && client.front() == '\\') client.erase(client.begin());
  return client;
}

Result<void> CheckName(const std::string& name, const char* what) {
  if (name.empty()) return Error::Invalid(std::string("the ") + what + " name is empty");
  if (name.find_first_of("\t\r\n") != std::string::npos) {
    return Error::Invalid(std::string("the ") + what + " name holds a tab or line break");
  }
  return Ok();
}

Result<std::vector<LanSession>> Parse(const std::filesystem::path& file) {
  std::vector<LanSession> out;
  std::error_code ec;
  // A missing file is an empty list, not an error; the first Add creates it.
  if (!std::filesystem::exists(file, ec)) return out;
  const std::string text = TRY(ReadWholeFile(file));
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && out.size() < kMaxSessions;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // A line needs two tabs, and any further tabs stay part of the user name.
    if (t2 == std::string::npos) continue;  // not a session line
    unsigned key = 0;
    const auto [end, rc] = std::from_chars(line.data(), line.data() + t1, key);
    // The key must be all digits up to the first tab, with no sign, and lie from 1 to 65535. So
    // "3\tPC1\tbob" gives key 3, computer "PC1" and user "bob", while "0\t..." or "70000\t..." is
    // skipped.
    if (rc != std::errc() || end != line.data() + t1 || key == 0 || key > 0xFFFF) continue;
    LanSession s{static_cast<std::uint16_t>(key), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
    if (s.computer.empty() || s.user.empty()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

Result<void> Write(const std::filesystem::path& file, const std::vector<LanSession>& sessions) {
  std::string text;
  for (const LanSession& s : sessions) text += std::to_string(s.key) + "\t" + s.computer + "\t" + s.user + "\n";
  return ReplaceFileAtomically(file, text);
}

}  // namespace

std::string NetworkLibraryPath(bool ntFamily) {
  return ntFamily ? "C:\\WINDOWS\\SYSTEM32\\NETAPI32.DLL" : "C:\\WINDOWS\\SYSTEM\\SVRAPI.DLL";
}

Result<void> InstallNetworkLibrary(const std::filesystem::path& cDriveFolder, bool ntFamily) {
  const std::filesystem::path file =
      cDriveFolder / "WINDOWS" / (ntFamily ? "SYSTEM32" : "SYSTEM") / (ntFamily ? "NETAPI32.DLL" : "SVRAPI.DLL");
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Error::WithCode(ec.value(), "cannot create " + file.parent_path().string() + ": " + ec.message());
  // Nothing runs it: only its presence matters to the program.
  return ReplaceFileAtomically(file, "Network sessions of this machine are kept in state/lansessions.txt.\n");
}

Result<void> CheckLanNames(const std::string& computer, const std::string& user) {
  TRY(CheckName(WithoutBackslashes(computer), "computer"));
  return CheckName(user, "user");
}

Result<std::vector<LanSession>> LanSessions::List() const {
  FileLock lock(LockOf(file_), FileLock::Mode::Shared);
  // A lock failure that carries no code of its own is reported as EIO.
  if (!lock.Held()) return Error::WithCode(lock.Code() != 0 ? lock.Code() : EIO, lock.Error());
  return Parse(file_);
}

Result<LanSession> LanSessions::Add(const std::string& computer, const std::string& user) {
  TRY(CheckLanNames(computer, user));
  const std::string client = WithoutBackslashes(computer);
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(EBUSY, lock.Error());
  std::vector<LanSession> sessions = TRY(Parse(file_));
  // The lowest key no session holds, so keys stay 16-bit however often
  // users come and go.
  std::uint32_t key = 1;
  // The lowest key not in use is chosen: with keys 1, 2 and 4 taken, the new session gets 3.
  while (key <= 0xFFFF && std::any_of(sessions.begin(), sessions.end(), [&](const LanSession& s) { return s.key == key; })) {
    ++key;
  }
  if (key > 0xFFFF) return Error::WithCode(ENOSPC, "every session key is in use");
  LanSession added{static_cast<std::uint16_t>(key), client, user};
  sessions.push_back(added);
  TRY(Write(file_, sessions));
  return added;
}

template <typename Match>
Result<int> LanSessions::RemoveWhere(Match match, const std::string& what) {
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(EBUSY, lock.Error());
  std::vector<LanSession> sessions = TRY(Parse(file_));
  // remove_if keeps the surviving sessions in their order, and the count is taken before erasing.
  const auto kept = std::remove_if(sessions.begin(), sessions.end(), match);
  const int removed = static_cast<int>(sessions.end() - kept);
  // Nothing is written when no session matched, so the file stays as it was.
  if (removed == 0) return Error::WithCode(ENOENT, "no session " + what);
  sessions.erase(kept, sessions.end());
  TRY(Write(file_, sessions));
  return removed;
}

Result<int> LanSessions::Remove(const std::string& client, const std::string& user) {
  const std::string computer = WithoutBackslashes(client);
  // Both names compare without regard to case, but only the computer loses its leading
  // backslashes.
  return RemoveWhere([&](const LanSession& s) { return SameName(s.computer, computer) && SameName(s.user, user); },
                     "of " + user + " from " + computer);
}

Result<int> LanSessions::RemoveByKey(const std::string& computer, std::uint16_t key) {
  const std::string name = WithoutBackslashes(computer);
  return RemoveWhere([&](const LanSession& s) { return s.key == key && SameName(s.computer, name); },
                     std::to_string(key) + " from " + name);
}

}  // namespace zarnix::platform
