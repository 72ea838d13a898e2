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
// qemu's own image locking refuses a disk that a running VM or another
// qemu tool holds; that refusal comes back as EBUSY with a clear message.
// qemu-nbd is not persistent: it ends when this device disconnects, and so
// also when this process dies however it dies once connected; started by
// the main thread, it is also ended by the kernel should this process die
// before connecting. It runs in its own process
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
