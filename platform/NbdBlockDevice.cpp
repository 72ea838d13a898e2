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
#include <condition_variable>
#include <deque>
#include <mutex>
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
// The read cache. Each read from qemu-nbd is a round trip of the order of
// 100 microseconds whatever its size up to some tens of KiB, and a
// defragment's small reads mostly lie close after one another (files
// packed in the order they lie, a folder's entries sector by sector), so
// a block this size and the one after it usually hold the next reads too.
// Reads of a block or more gain nothing from it and go straight out.
constexpr std::uint64_t kCacheBlock = 64ULL << 10;
constexpr std::uint64_t kReadAheadBlocks = 1;
// Enough for the places a pass reads from at once (the files being
// packed, the folders being updated, the clusters just ahead).
constexpr std::uint64_t kCacheBytes = 16ULL << 20;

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

// Forks and starts the server from an argument vector; its messages go
// to errFd. Between fork and exec only async-signal-safe calls are made.
// endWithParent: the kernel ends the server (SIGTERM) when the thread
// that forked it ends.
pid_t ForkServer(const std::vector<std::string>& args, int errFd, bool endWithParent) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (endWithParent) {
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

// A thread that lives as long as the process and forks the servers that
// worker threads ask for. The parent-death signal follows the thread that
// forked, not the process: a server a worker thread forked itself would
// end with that thread, and without the signal it would outlive a process
// killed before it connected, waiting for a first client forever.
class ServerLauncher {
 public:
  // The launcher of this process (a forked child makes its own: the
  // parent's thread did not come along).
  static ServerLauncher& Get() {
    static std::mutex mutex;
    static ServerLauncher* launcher = nullptr;
    const std::lock_guard lock(mutex);
    if (launcher == nullptr || launcher->process_ != ::getpid()) {
      launcher = new ServerLauncher;  // never freed: its thread runs until the process ends
    }
    return *launcher;
  }

  pid_t Start(const std::vector<std::string>& args, int errFd) {
    Job job{&args, errFd};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
    if (job.pid < 0) errno = job.error;
    return job.pid;
  }

 private:
  struct Job {
    const std::vector<std::string>* args;
    int errFd;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  ServerLauncher() : process_(::getpid()) { std::thread([this] { Run(); }).detach(); }

  [[noreturn]] void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      job->pid = ForkServer(*job->args, job->errFd, true);
      job->error = errno;
      job->done = true;
      done_.notify_all();
    }
  }

  pid_t process_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
};

// qemu-nbd ends when its client leaves, but a program killed before it
// connected would leave a server waiting for a first client forever. So
// the server is also ended by the kernel when this process dies: it is
// forked by the main thread, or by the launcher's thread for the others,
// both of which end only with the process.
pid_t StartServer(const std::vector<std::string>& args, int errFd) {
  if (::gettid() == ::getpid()) return ForkServer(args, errFd, true);
  return ServerLauncher::Get().Start(args, errFd);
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

// Starts qemu-nbd from args and connects to its socket; server receives
// its process id. On failure the server has ended, and messages holds
// what it said.
Result<nbd_handle*> Serve(const std::vector<std::string>& args, const std::filesystem::path& socket,
                          const std::filesystem::path& image, pid_t& server, std::string& messages) {
  OwnedFd messageFd(::memfd_create("qemu-nbd-messages", MFD_CLOEXEC));
  if (messageFd.Get() < 0) return Error::FromErrno(errno, "Cannot start qemu-nbd");
  server = StartServer(args, messageFd.Get());
  if (server < 0) return Error::FromErrno(errno, "Cannot start qemu-nbd");
  const auto failed = [&] {
    messages = ReadMessages(messageFd.Get());
    return ServerFailed(image, messages);
  };

  // qemu-nbd makes its socket before it opens the image, so a connection
  // that fails may mean the image could not be opened: the server has
  // then ended, and its message says why.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (true) {
    if (WaitExit(server, std::chrono::milliseconds(0))) return failed();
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
    // With structured replies this qemu-nbd ends the connection when it
    // fails to read from the image, so one bad sector would fail every
    // call after it, and a block read ahead over one would fail a read
    // that never asked for it. Simple replies carry the error of that one
    // request; they cost only the zeros of holes sent in full.
    nbd_set_request_structured_replies(h, false);
    if (nbd_connect_unix(h, socket.c_str()) == 0) return h;
    nbd_close(h);
    if (WaitExit(server, std::chrono::seconds(5))) return failed();
  }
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
  // qemu's own reads and writes of the image go through io_uring where
  // the kernel and qemu offer it: without a worker thread's hand-over per
  // request the server answers each request sooner, and a defragment is a
  // long series of small requests. Where it is refused, qemu-nbd ends at
  // once naming it, and is started again with its worker threads.
  nbd_handle* handle = nullptr;
  pid_t server = -1;
  for (const bool uring : {true, false}) {
    std::vector<std::string> args = {program,
                                     "--format=" + std::string(QemuFormatName(format)),
                                     "--socket=" + socket.string(),
                                     "--cache=writeback",
                                     "--discard=unmap",
                                     uring ? "--aio=io_uring" : "--aio=threads"};
    if (!writable) args.emplace_back("--read-only");
    // An absolute path: qemu reads "name:..." before any slash as a protocol.
    args.push_back(std::filesystem::absolute(image).string());
    std::string messages;
    Result<nbd_handle*> served = Serve(args, socket, image, server, messages);
    if (served) {
      handle = *served;
      break;
    }
    if (!uring || messages.find("io_uring") == std::string::npos) return served.error();
    ::unlink(socket.c_str());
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
  dropped_.remove_if([](const CachedRun& r) { return r.done; });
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
  // Nor will the reads be answered: nobody waits for those blocks again.
  for (auto it = runs_.begin(); it != runs_.end();) {
    const auto next = std::next(it);
    if (!it->done) Drop(it);
    it = next;
  }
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
  const std::uint64_t begin = base_ + offset;
  // A read must see the writes before it, which the server may not have
  // carried out yet (and whose failure it must report).
  if (const IoStatus status = WaitFor(begin, begin + out.size()); status != 0) return status;
  const bool cached = !out.empty() && out.size() < kCacheBlock && maxRequest_ >= (2 + kReadAheadBlocks) * kCacheBlock;
  if (const IoStatus status = cached ? ReadCached(begin, out) : ReadDirect(begin, out); status != 0) return status;
  Retire();
  return writeError_;
}

IoStatus NbdBlockDevice::ReadDirect(std::uint64_t begin, std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, maxRequest_));
    if (nbd_pread(handle_, out.data() + done, n, begin + done, 0) != 0) return LastNbdErrno();
    done += n;
  }
  return 0;
}

IoStatus NbdBlockDevice::ReadCached(std::uint64_t begin, std::span<std::uint8_t> out) {
  const std::uint64_t end = begin + out.size();
  const std::uint64_t first = begin / kCacheBlock;
  const std::uint64_t last = (end - 1) / kCacheBlock;
  const std::uint64_t stop = std::min(last + kReadAheadBlocks, (diskSize_ - 1) / kCacheBlock);
  // The blocks missing, the read's own and those ahead of it, go out as
  // one request per stretch, all sent before any is waited for.
  for (std::uint64_t i = first; i <= stop;) {
    if (blockAt_.contains(i)) {
      ++i;
      continue;
    }
    std::uint64_t j = i;
    for (; j <= stop && !blockAt_.contains(j); ++j) {
      const std::uint64_t blockBegin = j * kCacheBlock;
      const std::uint64_t blockEnd = std::min(blockBegin + kCacheBlock, diskSize_);
      if (j > last) {
        // Read ahead only where no write is in flight: never worth a wait.
        if (Overlaps(blockBegin, blockEnd)) break;
      } else if (const IoStatus status = WaitFor(blockBegin, blockEnd); status != 0) {
        // The read's own bytes are clear of writes in flight (ReadAt
        // waited); the rest of its blocks must be too.
        return status;
      }
    }
    if (j == i) break;  // the read's blocks are all there; nothing more ahead
    Fetch(i, j - i);    // when libnbd does not take it, the bytes are read below
    i = j;
  }
  for (std::uint64_t i = first; i <= last; ++i) {
    const std::uint64_t blockBegin = i * kCacheBlock;
    const std::uint64_t from = std::max(begin, blockBegin);
    const std::uint64_t to = std::min(end, blockBegin + kCacheBlock);
    const std::span<std::uint8_t> part = out.subspan(static_cast<std::size_t>(from - begin),
                                                     static_cast<std::size_t>(to - from));
    const auto found = blockAt_.find(i);
    if (found != blockAt_.end()) {
      const CacheList::iterator run = found->second;
      if (!WaitForRun(*run)) return writeError_ != 0 ? writeError_ : EIO;
      if (run->error == 0) {
        std::copy_n(run->data.get() + (from - run->first * kCacheBlock), part.size(), part.begin());
        runs_.splice(runs_.end(), runs_, run);  // now the most recently used
        continue;
      }
      // A bad sector somewhere in the stretch: only this read's own bytes
      // decide whether it fails.
      Drop(run);
    }
    if (const IoStatus status = ReadDirect(from, part); status != 0) return status;
  }
  Trim();
  return 0;
}

bool NbdBlockDevice::Fetch(std::uint64_t first, std::uint64_t count) {
  const std::uint64_t begin = first * kCacheBlock;
  CachedRun& run = runs_.emplace_back();
  run.first = first;
  run.count = count;
  run.size = static_cast<std::size_t>(std::min(count * kCacheBlock, diskSize_ - begin));
  // Not zeroed first: the server fills it.
  run.data = std::make_unique_for_overwrite<std::uint8_t[]>(run.size);
  const nbd_completion_callback answered = {.callback = RunAnswered, .user_data = &run, .free = nullptr};
  if (nbd_aio_pread(handle_, run.data.get(), run.size, begin, answered, 0) < 0) {
    runs_.pop_back();  // not sent: libnbd keeps nothing of it
    return false;
  }
  for (std::uint64_t i = first; i < first + count; ++i) blockAt_.emplace(i, std::prev(runs_.end()));
  cachedBytes_ += run.size;
  return true;
}

int NbdBlockDevice::RunAnswered(void* run, int* error) {
  auto* r = static_cast<CachedRun*>(run);
  r->done = true;
  r->error = *error;
  return 1;
}

bool NbdBlockDevice::WaitForRun(const CachedRun& run) {
  while (!run.done) {
    if (!Progress()) return false;
  }
  return true;
}

void NbdBlockDevice::Drop(CacheList::iterator run) {
  for (std::uint64_t i = run->first; i < run->first + run->count; ++i) blockAt_.erase(i);
  cachedBytes_ -= run->size;
  if (run->done) {
    runs_.erase(run);
  } else {
    dropped_.splice(dropped_.end(), runs_, run);
  }
}

void NbdBlockDevice::Trim() {
  for (auto it = runs_.begin(); it != runs_.end() && cachedBytes_ > kCacheBytes;) {
    const auto next = std::next(it);
    if (it->done) Drop(it);
    it = next;
  }
}

void NbdBlockDevice::NoteWrite(std::uint64_t begin, std::uint64_t end, WriteEffect effect,
                               std::span<const std::uint8_t> data) {
  if (blockAt_.empty() || begin >= end) return;
  const std::uint64_t first = begin / kCacheBlock;
  const std::uint64_t last = (end - 1) / kCacheBlock;
  std::vector<CacheList::iterator> touched;
  if (last - first + 1 > blockAt_.size()) {
    // A long zeroing: cheaper to look at the stretches held than at the range.
    for (auto it = runs_.begin(); it != runs_.end(); ++it) {
      if (it->first <= last && first < it->first + it->count) touched.push_back(it);
    }
  } else {
    for (std::uint64_t i = first; i <= last; ++i) {
      const auto found = blockAt_.find(i);
      if (found == blockAt_.end()) continue;
      touched.push_back(found->second);
      i = found->second->first + found->second->count - 1;  // the stretch is done with at once
    }
  }
  for (const CacheList::iterator run : touched) {
    // A read in flight may be answered from before or after the write.
    if (!run->done || effect == WriteEffect::Forget) {
      Drop(run);
      continue;
    }
    const std::uint64_t runBegin = run->first * kCacheBlock;
    const std::uint64_t from = std::max(begin, runBegin);
    const std::uint64_t to = std::min(end, runBegin + run->size);
    if (from >= to) continue;
    std::uint8_t* const into = run->data.get() + (from - runBegin);
    if (effect == WriteEffect::Zeros) {
      std::fill_n(into, to - from, 0);
    } else {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from - begin), to - from, into);
    }
  }
}

IoStatus NbdBlockDevice::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  const std::lock_guard lock(mutex_);
  if (!writable_) return EROFS;
  if (!InRange(offset, data.size())) return EINVAL;
  const std::uint64_t begin = base_ + offset;
  NoteWrite(begin, begin + data.size(), WriteEffect::Data, data);
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, maxRequest_));
    if (const IoStatus status = SendWrite(begin + done, data.subspan(done, n)); status != 0) {
      // What the disk holds now is not known.
      NoteWrite(begin, begin + data.size(), WriteEffect::Forget, {});
      return status;
    }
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
  // A write-zeroes request reads back as zeros, trimmed or not.
  NoteWrite(base_ + offset, base_ + offset + size, WriteEffect::Zeros, {});
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(size - done, kMaxZeroRequest);
    // No NO_HOLE flag: the server may unmap the range instead of writing.
    if (nbd_zero(handle_, n, base_ + offset + done, 0) != 0) {
      NoteWrite(base_ + offset, base_ + offset + size, WriteEffect::Forget, {});
      return LastNbdErrno();
    }
    done += n;
  }
  return 0;
}

}  // namespace zarnix::platform
