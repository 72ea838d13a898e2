#include "platform/NbdBlockDevice.h"

#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/NbdSocketFolder.h"

namespace zarnix::platform {
namespace {

// libnbd refuses a request above 32 MiB; larger reads and writes are cut.
constexpr std::uint64_t kMaxNbdRequest = 32ULL << 20;
// A write-zeroes request carries no data, but its length is 32 bits.
constexpr std::uint64_t kMaxZeroRequest = 1ULL << 30;
// Opening a large image (a VHDX log replay, a qcow2 refcount check) may
// take a while; a server that neither serves nor fails by then is ended.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// qemu-nbd writes its metadata out when the client leaves.
constexpr auto kStopTimeout = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(5);
// Writes outstanding at once: enough to keep the server's workers busy
// (qemu-nbd serves 16 requests at a time) and the socket full, few enough
// that the overlap check before each request stays cheap and the copies
// small.
constexpr std::uint64_t kMaxBytesInFlight = 32ULL << 20;
constexpr std::size_t kMaxWritesInFlight = 64;

std::string FindOnPath(std::string_view program) {
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Starts the server from an argument vector; its messages go to errFd.
// Between fork and exec only async-signal-safe calls are made.
//
// qemu-nbd ends when its client leaves, but a program killed before it
// connected leaves a server waiting for a first client forever. So the
// server is also ended by the kernel when this process dies: the signal
// follows the thread that forked, not the process, so it is asked for
// only when the main thread starts the server (as the command-line
// program does); a server a worker thread starts relies on the
// disconnect alone, lest it end with that thread.
pid_t StartServer(const std::vector<std::string>& args, int errFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const bool mainThread = ::gettid() == parent;
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (mainThread) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent died between the fork and the line above: no signal comes.
    if (::getppid() != parent) ::_exit(127);
  }
  ::setpgid(0, 0);  // a Ctrl-C at the terminal is ours to handle, not the server's
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
  }
  ::dup2(errFd, 2);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// The exit status once the process has ended within the time given.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

void EndServer(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  if (WaitExit(pid, grace)) return;
  ::kill(pid, SIGTERM);
  if (WaitExit(pid, std::chrono::seconds(5))) return;
  ::kill(pid, SIGKILL);
  WaitExit(pid, std::chrono::seconds(5));
}

std::string ReadMessages(int fd) {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got <= 0 || text.size() > 64 * 1024) break;
    text.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

// qemu-nbd's first message line, without its "qemu-nbd: " prefix.
std::string FirstMessage(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  constexpr std::string_view prefix = "qemu-nbd: ";
  if (line.starts_with(prefix)) line.erase(0, prefix.size());
  return line.empty() ? "qemu-nbd ended without a message" : line;
}

Error ServerFailed(const std::filesystem::path& image, const std::string& messages) {
  const std::string file = image.filename().string();
  if (messages.find("Failed to get") != std::string::npos && messages.find("lock") != std::string::npos) {
    return Error::WithCode(EBUSY, file + " is in use by another program (a virtual machine or a qemu tool holds "
                                         "its lock); it is not written while that program has it open");
  }
  return Error::WithCode(EIO, "qemu-nbd could not open " + file + ": " + FirstMessage(messages));
}

IoStatus LastNbdErrno() {
  const int code = nbd_get_errno();
  return code != 0 ? code : EIO;
}

}  // namespace

NbdBlockDevice::NbdBlockDevice(nbd_handle* handle, pid_t server, bool writable, std::uint64_t size, std::string name)
    : handle_(handle),
      server_(server),
      writable_(writable),
      diskSize_(size),
      length_(size),
      maxRequest_(kMaxNbdRequest),
      name_(std::move(name)) {
  const std::int64_t advertised = nbd_get_block_size(handle_, LIBNBD_SIZE_MAXIMUM);
  if (advertised > 0) maxRequest_ = std::min(maxRequest_, static_cast<std::uint64_t>(advertised));
}

Result<std::unique_ptr<NbdBlockDevice>> NbdBlockDevice::Open(const std::filesystem::path& image, VmDiskFormat format,
                                                             bool writable) {
  const std::string program = FindOnPath("qemu-nbd");
  if (program.empty()) {
    return Error::WithCode(ENOENT, image.filename().string() +
                                       " is a virtual machine disk, which needs qemu-nbd: install the package "
                                       "qemu-utils");
  }
  const std::filesystem::path root = SocketFolderRoot();
  RemoveAbandonedSocketFolders(root);
  NbdSocketFolder folder(root);
  if (folder.Path().empty()) return Error::FromErrno(errno, "Cannot make a private folder for qemu-nbd's socket");
  const std::filesystem::path socket = folder.Path() / "disk.sock";
  OwnedFd messages(::memfd_create("qemu-nbd-messages", MFD_CLOEXEC));
  if (messages.Get() < 0) return Error::FromErrno(errno, "Cannot start qemu-nbd");

  std::vector<std::string> args = {program,
                                   "--format=" + std::string(QemuFormatName(format)),
                                   "--socket=" + socket.string(),
                                   "--cache=writeback",
                                   "--discard=unmap"};
  if (!writable) args.emplace_back("--read-only");
  // An absolute path: qemu reads "name:..." before any slash as a protocol.
  args.push_back(std::filesystem::absolute(image).string());
  const pid_t server = StartServer(args, messages.Get());
  if (server < 0) return Error::FromErrno(errno, "Cannot start qemu-nbd");

  // qemu-nbd makes its socket before it opens the image, so a connection
  // that fails may mean the image could not be opened: the server has
  // then ended, and its message says why.
  nbd_handle* handle = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (handle == nullptr) {
    if (WaitExit(server, std::chrono::milliseconds(0))) return ServerFailed(image, ReadMessages(messages.Get()));
    if (std::chrono::steady_clock::now() >= deadline) {
      EndServer(server, std::chrono::milliseconds(0));
      return Error::WithCode(ETIMEDOUT, "qemu-nbd did not start serving " + image.filename().string());
    }
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    nbd_handle* h = nbd_create();
    if (h == nullptr) {
      EndServer(server, std::chrono::milliseconds(0));
      return Error::WithCode(ENOMEM, std::string("libnbd: ") + nbd_get_error());
    }
    // Some formats (VHDX) make qemu-nbd advertise a 512-byte minimum, and
    // libnbd would then refuse the smaller reads libntfs-3g makes; qemu's
    // block layer pads an unaligned request itself.
    nbd_set_strict_mode(h, nbd_get_strict_mode(h) & ~static_cast<std::uint32_t>(LIBNBD_STRICT_ALIGN));
    if (nbd_connect_unix(h, socket.c_str()) == 0) {
      handle = h;
      break;
    }
    nbd_close(h);
    if (WaitExit(server, std::chrono::seconds(5))) return ServerFailed(image, ReadMessages(messages.Get()));
  }

  const std::int64_t size = nbd_get_size(handle);
  std::string problem;
  if (size < 0) problem = std::string("qemu-nbd gave no size for ") + image.filename().string();
  if (writable && nbd_is_read_only(handle) == 1) problem = image.filename().string() + " is served read-only";
  auto device = std::unique_ptr<NbdBlockDevice>(new NbdBlockDevice(
      handle, server, writable, size < 0 ? 0 : static_cast<std::uint64_t>(size), image.filename().string()));
  if (!problem.empty()) return Error::WithCode(EIO, problem);
  return device;
}

NbdBlockDevice::~NbdBlockDevice() {
  const std::lock_guard lock(mutex_);
  // Writes still in flight are not dropped: the server is given them
  // before it is asked to leave. Their result has nobody left to tell.
  WaitForAll();
  nbd_shutdown(handle_, 0);
  nbd_close(handle_);
  EndServer(server_, kStopTimeout);
}

IoStatus NbdBlockDevice::NarrowTo(FileRange range) {
  if (range.offset > diskSize_) return EINVAL;
  const std::uint64_t length = range.length ? range.length : diskSize_ - range.offset;
  if (length > diskSize_ - range.offset) return EINVAL;
  base_ = range.offset;
  length_ = length;
  return 0;
}

bool NbdBlockDevice::InRange(std::uint64_t offset, std::uint64_t size) const {
  return offset <= length_ && size <= length_ - offset;
}

// Called by libnbd, from within whichever of its calls sees the reply;
// it only marks the write, which the device then retires itself.
int NbdBlockDevice::Answered(void* write, int* error) {
  auto* w = static_cast<InFlight*>(write);
  w->done = true;
  w->error = *error;
  return 1;  // retired by libnbd: the cookie is never asked for
}

bool NbdBlockDevice::Overlaps(std::uint64_t begin, std::uint64_t end) const {
  for (const InFlight& w : inFlight_) {
    if (!w.done && w.begin < end && begin < w.end) return true;
  }
  return false;
}

void NbdBlockDevice::Retire() {
  for (auto it = inFlight_.begin(); it != inFlight_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    if (it->error != 0 && writeError_ == 0) writeError_ = it->error;
    bytesInFlight_ -= it->end - it->begin;
    it = inFlight_.erase(it);
  }
}

bool NbdBlockDevice::Progress() {
  int polled = nbd_poll(handle_, -1);
  // A signal (a Ctrl-C the program handles itself) only cuts the wait
  // short; libnbd releases that let it show as a failed poll.
  while (polled < 0 && nbd_get_errno() == EINTR && nbd_aio_is_ready(handle_) + nbd_aio_is_processing(handle_) > 0) {
    polled = nbd_poll(handle_, -1);
  }
  if (polled >= 0) {
    Retire();
    return true;
  }
  // The connection is broken: what was not answered is counted as failed,
  // and its data is kept until libnbd lets go of the handle.
  const IoStatus error = LastNbdErrno();
  Retire();
  if (writeError_ == 0) writeError_ = error;
  bytesInFlight_ = 0;
  abandoned_.splice(abandoned_.end(), inFlight_);
  return false;
}

IoStatus NbdBlockDevice::WaitFor(std::uint64_t begin, std::uint64_t end) {
  Retire();
  while (Overlaps(begin, end)) {
    if (!Progress()) break;
  }
  return writeError_;
}

IoStatus NbdBlockDevice::WaitForAll() {
  Retire();
  while (!inFlight_.empty()) {
    if (!Progress()) break;
  }
  return writeError_;
}

IoStatus NbdBlockDevice::SendWrite(std::uint64_t diskOffset, std::span<const std::uint8_t> data) {
  if (const IoStatus status = WaitFor(diskOffset, diskOffset + data.size()); status != 0) return status;
  while (!inFlight_.empty() &&
         (inFlight_.size() >= kMaxWritesInFlight || bytesInFlight_ + data.size() > kMaxBytesInFlight)) {
    if (!Progress()) return writeError_;
  }
  if (writeError_ != 0) return writeError_;
  InFlight& w = inFlight_.emplace_back();
  w.begin = diskOffset;
  w.end = diskOffset + data.size();
  w.data.assign(data.begin(), data.end());
  const nbd_completion_callback answered = {.callback = Answered, .user_data = &w, .free = nullptr};
  if (nbd_aio_pwrite(handle_, w.data.data(), w.data.size(), diskOffset, answered, 0) < 0) {
    // Not sent: libnbd keeps nothing of it, and the failure is this call's.
    const IoStatus status = LastNbdErrno();
    inFlight_.pop_back();
    return status;
  }
  bytesInFlight_ += data.size();
  return 0;
}

IoStatus NbdBlockDevice::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::lock_guard lock(mutex_);
  if (!InRange(offset, out.size())) return EINVAL;
  // A read must see the writes before it, which the server may not have
  // carried out yet.
  if (const IoStatus status = WaitFor(base_ + offset, base_ + offset + out.size()); status != 0) return status;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, maxRequest_));
    if (nbd_pread(handle_, out.data() + done, n, base_ + offset + done, 0) != 0) return LastNbdErrno();
    done += n;
  }
  Retire();
  return writeError_;
}

IoStatus NbdBlockDevice::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  const std::lock_guard lock(mutex_);
  if (!writable_) return EROFS;
  if (!InRange(offset, data.size())) return EINVAL;
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, maxRequest_));
    if (const IoStatus status = SendWrite(base_ + offset + done, data.subspan(done, n)); status != 0) return status;
    done += n;
  }
  return 0;
}

// The pieces go out one request each at consecutive offsets: joining them
// first would only copy megabytes that the socket copies anyway.
IoStatus NbdBlockDevice::WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  if (!writable_) return EROFS;
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  if (!InRange(offset, total)) return EINVAL;
  for (const auto& p : pieces) {
    if (const IoStatus status = WriteAt(offset, p); status != 0) return status;
    offset += p.size();
  }
  return 0;
}

// A flush covers only the writes the server has completed, so every write
// in flight is waited for first.
IoStatus NbdBlockDevice::Sync() {
  const std::lock_guard lock(mutex_);
  if (!writable_) return 0;
  if (const IoStatus status = WaitForAll(); status != 0) return status;
  return nbd_flush(handle_, 0) == 0 ? 0 : LastNbdErrno();
}

IoStatus NbdBlockDevice::ZeroAt(std::uint64_t offset, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  if (!writable_) return EROFS;
  if (!InRange(offset, size)) return EINVAL;
  if (const IoStatus status = WaitFor(base_ + offset, base_ + offset + size); status != 0) return status;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(size - done, kMaxZeroRequest);
    // No NO_HOLE flag: the server may unmap the range instead of writing.
    if (nbd_zero(handle_, n, base_ + offset + done, 0) != 0) return LastNbdErrno();
    done += n;
  }
  return 0;
}

}  // namespace zarnix::platform
