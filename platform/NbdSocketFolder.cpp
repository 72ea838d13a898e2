/*
 * Makes a private folder under a temporary root for the NBD socket and writes an owner record, the
 * creating process's id and start time, into it; the destructor removes the folder.
 * RemoveAbandonedSocketFolders lists the root for names shaped like ours and deletes a folder only
 * when it belongs to this user, has mode 0700, holds nothing but the owner record and the socket,
 * and its recorded process is gone or has another start time. Comparing start times keeps a folder
 * from being taken for live when its process id has been reused.
 */
#include "platform/NbdSocketFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zarnix::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "zarnix-nbd-";
constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX
constexpr const char* kOwnerName = "owner";
constexpr const char* kSocketName = "disk.sock";
constexpr std::size_t kMaxRecord = 64;

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat, read after the command name, which may hold anything);
// nullopt when there is no such process.
std::optional<unsigned long long> StartTimeOf(long pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string text(buf, static_cast<std::size_t>(got));
  // The command name sits in parentheses and may itself hold spaces or parentheses, so the last
  // ')' is the only reliable end of it.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields from the state (the 3rd) on; the start time is the 22nd.
  std::size_t at = close + 1;
  // at begins on the space before field 3; each of the 19 passes moves it to the next space, so it
  // ends on the space before field 22.
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(text.c_str() + at + 1, &end, 10);
  if (end == text.c_str() + at + 1) return std::nullopt;
  return start;
}

bool IsOurName(const std::string& name) {
  return name.size() == std::strlen(kPrefix) + kRandomPart && name.rfind(kPrefix, 0) == 0;
}

// The record's process id and start time; nullopt when it cannot be read
// or is not one.
std::optional<std::pair<long, unsigned long long>> ReadOwner(int folderFd) {
  const int fd = ::openat(folderFd, kOwnerName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // One byte beyond kMaxRecord stays zero, so the number parsing always meets a terminator.
  char buf[kMaxRecord + 1] = {};
  const ssize_t got = ::read(fd, buf, kMaxRecord);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  // The record must be exactly "PID START\n", the shape the constructor writes; anything else
  // means the folder is not treated as abandoned.
  if (end == buf || *end != ' ' || pid <= 0) return std::nullopt;
  char* startText = end + 1;
  const unsigned long long start = std::strtoull(startText, &end, 10);
  if (end == startText || *end != '\n') return std::nullopt;
  return std::make_pair(pid, start);
}

// The names in the folder, or nullopt when it cannot be listed.
std::optional<std::vector<std::string>> NamesIn(int folderFd) {
  const int fd = ::dup(folderFd);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    // A folder of ours holds only two names, so a ninth already fails the check below, and listing
    // stops there.
    if (names.size() > 8) break;  // more than ours can ever hold
  }
  ::closedir(dir);
  return names;
}

bool RemoveIfAbandoned(const fs::path& root, const std::string& name) {
  const fs::path path = root / name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // mkdtemp makes its folder with mode 0700, so any other mode or owner marks a folder that is not
  // one of ours.
  bool remove = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & 07777) == 0700;
  if (remove) {
    const auto owner = ReadOwner(fd);
    // Removal needs a record; a missing process yields nullopt, which differs from any start time.
    remove = owner && StartTimeOf(owner->first) != owner->second;
  }
  if (remove) {
    const auto names = NamesIn(fd);
    remove = names.has_value();
    for (const std::string& n : names.value_or(std::vector<std::string>{})) {
      // Any name other than the owner record or the socket keeps the folder.
      remove = remove && (n == kOwnerName || n == kSocketName);
    }
  }
  if (remove) {
    ::unlinkat(fd, kSocketName, 0);
    ::unlinkat(fd, kOwnerName, 0);
  }
  ::close(fd);
  // rmdir succeeds only once the folder is empty, so a name added since the listing leaves it in
  // place.
  return remove && ::rmdir(path.c_str()) == 0;
}

}  // namespace

fs::path SocketFolderRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

NbdSocketFolder::NbdSocketFolder(const fs::path& root) {
  std::string pattern = (root / (std::string(kPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const fs::path made = pattern;
  const auto start = StartTimeOf(::getpid());
  // This line is the format ReadOwner parses: process id, one space, start time, newline.
  const std::string record = std::to_string(::getpid()) + " " + std::to_string(start.value_or(0)) + "\n";
  const int fd = ::open((made / kOwnerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  // Saved before close, which may change errno.
  const int code = errno;
  if (fd >= 0) ::close(fd);
  if (!start || !written) {
    std::error_code ec;
    fs::remove_all(made, ec);
    // On failure path_ stays empty; ESRCH reports that this process's own start time could not be
    // read.
    errno = start ? code : ESRCH;
    return;
  }
  path_ = made;
}

NbdSocketFolder::~NbdSocketFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

int RemoveAbandonedSocketFolders(const fs::path& root) {
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return 0;
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(dir)) {
    if (IsOurName(e->d_name)) candidates.emplace_back(e->d_name);
    // At most 4097 candidates are kept, however many entries the root holds.
    if (candidates.size() > 4096) break;  // bounded, whatever the folder holds
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : candidates) removed += RemoveIfAbandoned(root, name) ? 1 : 0;
  return removed;
}

}  // namespace zarnix::platform
