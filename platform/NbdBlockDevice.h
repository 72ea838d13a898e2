// A BlockDevice over a virtual machine's disk (qcow2, VDI, VMDK, VHD,
// VHDX). The format is not parsed here: qemu-nbd, started for this device
// from an argument vector, serves the disk's guest view on a Unix socket
// in a private folder, and libnbd is the client. A barrier is an NBD
// flush, which qemu turns into its own metadata ordering and an fsync of
// the image.
//
// Writes do not wait for the server: each is copied and sent, and the
// next call goes on while it is in flight (a synchronous round trip per
// request was most of a defragment's time). Up to kMaxBytesInFlight stay
// outstanding. The server orders nothing, so a read, write or zeroing
// that overlaps a write in flight first waits for that write, and a
// barrier first waits for every write, since a flush covers only the
// writes already completed. A write that failed is reported by the next
// read, write, zeroing or barrier, and by every one after it: nothing is
// reported as done once a write has failed.
//
// Small reads, the single sectors and short runs a defragment reads one
// after another, are served from a read cache of aligned blocks: a miss
// fetches the blocks the read covers and the next one, sent together and
// waited for once, and a read of a block held sends for the next one
// without waiting, so that the next file's data or the next directory
// sector is often there already. Larger reads go straight to the server.
// The cache stays equal to the disk as this device writes it: a write or
// zeroing changes the blocks it covers, and a block still being fetched
// when a write reaches it is dropped, since the server may answer it
// before or after the write. A block is never fetched over a write still
// in flight. A block the server fails to read is not kept, and the read
// that needed it asks for exactly its own bytes, so a bad sector fails
// only the reads that include it, as without the cache. The cache holds
// kCacheBytes at most; qemu-nbd holds the image locked, so nobody else
// writes behind it.
//
// qemu's own image locking refuses a disk that a running VM or another
// qemu tool holds; that refusal comes back as EBUSY with a clear message.
// qemu-nbd is not persistent: it ends when this device disconnects, and so
// also when this process dies however it dies once connected; it is also
// ended by the kernel should this process die before connecting, whichever
// thread opened the device (a worker thread's server is started by a
// thread that lives as long as the process). It runs in its own process
// group so that a Ctrl-C at the terminal reaches only this program, which
// then finishes its move and closes the device in order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/FileBlockDevice.h"
#include "platform/Result.h"
#include "platform/VmDiskFormat.h"

struct nbd_handle;

namespace zarnix::platform {

class NbdBlockDevice final : public BlockDevice {
 public:
  // Starts qemu-nbd over image and connects to it. ENOENT naming the
  // package when qemu-nbd is not installed; EBUSY when qemu's lock says
  // another process uses the image.
  static Result<std::unique_ptr<NbdBlockDevice>> Open(const std::filesystem::path& image, VmDiskFormat format,
                                                      bool writable);
  ~NbdBlockDevice() override;
  NbdBlockDevice(const NbdBlockDevice&) = delete;
  NbdBlockDevice& operator=(const NbdBlockDevice&) = delete;

  // From now on offsets are relative to this range of the disk (one
  // partition of it); EINVAL when it lies outside the disk.
  IoStatus NarrowTo(FileRange range);

  std::uint64_t SizeBytes() const override { return length_; }
  bool IsWritable() const override { return writable_; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  IoStatus WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) override;
  IoStatus Sync() override;
  std::string Describe() const override { return name_; }

  // A write-zeroes request with trimming allowed: the image may drop the
  // clusters behind the range.
  IoStatus ZeroAt(std::uint64_t offset, std::uint64_t size) override;

 private:
  // One write sent and not yet answered; the data is its own copy.
  struct InFlight {
    std::uint64_t begin;  // on the disk, not the partition
    std::uint64_t end;
    std::vector<std::uint8_t> data;
    bool done = false;
    int error = 0;
  };

  // A stretch of aligned blocks of the read cache, read with one request.
  struct CachedRun {
    std::uint64_t first;  // its first block: disk offset / kCacheBlock
    std::uint64_t count;  // blocks
    std::size_t size;     // bytes: the last block may end with the disk
    std::unique_ptr<std::uint8_t[]> data;
    bool done = false;
    int error = 0;
  };
  using CacheList = std::list<CachedRun>;

  NbdBlockDevice(nbd_handle* handle, pid_t server, bool writable, std::uint64_t size, std::string name);
  bool InRange(std::uint64_t offset, std::uint64_t size) const;
  // libnbd's completion callback for a write, given its InFlight.
  static int Answered(void* write, int* error);
  // Sends one request's worth; the copy is made here.
  IoStatus SendWrite(std::uint64_t diskOffset, std::span<const std::uint8_t> data);
  // Lets the connection make progress once, then retires the writes
  // answered. False when the connection can make none.
  bool Progress();
  void Retire();
  bool Overlaps(std::uint64_t begin, std::uint64_t end) const;
  // Waits until no write in flight overlaps [begin, end) on the disk.
  IoStatus WaitFor(std::uint64_t begin, std::uint64_t end);
  IoStatus WaitForAll();

  // The read cache (disk offsets). ReadCached serves a small read whose
  // overlapping writes are answered; ReadDirect reads without the cache.
  IoStatus ReadCached(std::uint64_t begin, std::span<std::uint8_t> out);
  IoStatus ReadDirect(std::uint64_t begin, std::span<std::uint8_t> out);
  // Sends the read of count blocks from first on; false when libnbd would
  // not take it.
  bool Fetch(std::uint64_t first, std::uint64_t count);
  static int RunAnswered(void* run, int* error);
  // Waits until the stretch is answered; false when the connection broke.
  bool WaitForRun(const CachedRun& run);
  // A write or zeroing of [begin, end) was sent: the blocks read take its
  // bytes (data from begin on, or zeros), the blocks being read are
  // dropped. Forget drops them all (a write that may or may not be done).
  enum class WriteEffect { Data, Zeros, Forget };
  void NoteWrite(std::uint64_t begin, std::uint64_t end, WriteEffect effect, std::span<const std::uint8_t> data);
  void Drop(CacheList::iterator run);
  // Frees answered stretches, least recently used first, beyond kCacheBytes.
  void Trim();

  // The device may be shared by threads (the NTFS mover's worker works on
  // the open volume); libnbd locks its handle, this guards the writes in
  // flight. Public calls take it; the helpers below expect it held.
  std::mutex mutex_;
  std::list<InFlight> inFlight_;
  std::uint64_t bytesInFlight_ = 0;
  // The first failure of a write sent without waiting; it stays.
  IoStatus writeError_ = 0;
  // Writes a dead connection never answered: libnbd may still point at
  // their data until the handle is closed.
  std::list<InFlight> abandoned_;

  // Read cache: stretches least recently used first, and the stretch
  // holding each block. A stretch dropped while its read was in flight
  // waits in dropped_ until answered, since libnbd writes into it until
  // then (and until the handle is closed, should the connection break).
  CacheList runs_;
  std::unordered_map<std::uint64_t, CacheList::iterator> blockAt_;
  CacheList dropped_;
  std::uint64_t cachedBytes_ = 0;

  nbd_handle* handle_;
  pid_t server_;
  bool writable_;
  std::uint64_t diskSize_;
  std::uint64_t base_ = 0;
  std::uint64_t length_;
  std::uint64_t maxRequest_;
  std::string name_;
};

}  // namespace zarnix::platform
