// The VWIN32 device of a Windows 9x machine, served over its volume images.
//
// Volume locks follow the device's rules: level 0 is an exclusive lock
// taken on an unlocked volume; levels 1, 2 and 3 are taken in that order by
// one process and given back in reverse. While a level-1 lock lets others
// write, their writes go through; at level 2 or 3, or at level 1 taken with
// others' writes failing, they wait until the lock drops. Writes by other
// programs set the "drive was written" access flag; a new file mapping sets
// the mapping flag. Absolute writes need a level-3 or level-0 lock of the
// writer. Reset drive is a durability barrier on the image.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/vwin32/Vwin32Api.h"

namespace zarnix::platform::vwin32 {

// A file another program holds open, as the open-file service reports it.
struct OpenFileRecord {
  std::string path;          // full path, "C:\DIR\FILE.EXT"
  std::uint16_t openMode = 0;  // AX: low two bits = access (0 read, 1 write, 2 read/write)
  std::uint16_t fileType = 0;  // CX: 0 normal, 1 memory-mapped, 2 unmovable, ...
};

// Another program's write through the file system: runs when the volume
// lock lets others write.
using OtherProgramWrite = std::function<void()>;

inline constexpr std::int32_t kNoLock = -1;

class EmulatedVwin32 final : public Vwin32Api {
 public:
  // drive: 0 = A:, 2 = C:, ... The device must outlive this object.
  void AttachDrive(std::uint32_t drive, BlockDevice& device);
  void SetOpenFiles(std::uint32_t drive, std::vector<OpenFileRecord> files);
  void SetSwapFile(std::string path, std::uint32_t sizeBytes);
  // Queues a write of another program; it runs at once when allowed.
  void QueueOtherProgramWrite(std::uint32_t drive, OtherProgramWrite write);
  // Another program created a file mapping on the drive.
  void NoteFileMapping(std::uint32_t drive);

  std::int32_t LockLevel(std::uint32_t drive) const;
  // Sees every call's control code and registers as the caller passed them
  // (a call log for checking which services a client uses).
  std::function<void(std::uint32_t controlCode, const DiocRegisters& in)> onCall;
  std::size_t PendingOtherWrites(std::uint32_t drive) const;

  std::int32_t OpenDevice(std::uint32_t processId) override;
  void CloseDevice(std::int32_t handle) override;
  bool DeviceIoControl(std::int32_t handle, std::uint32_t controlCode,
                       DiocRegisters& regs) override;
  Vwin32Memory& Memory() override { return memory_; }

 private:
  struct Drive {
    BlockDevice* device = nullptr;
    std::uint32_t bytesPerSector = 512;
    std::int32_t level = kNoLock;
    std::uint32_t owner = 0;
    bool othersMayWrite = true;
    std::uint32_t accessFlags = 0;
    std::vector<OpenFileRecord> openFiles;
    std::vector<OtherProgramWrite> pending;
  };

  Drive* DriveAt(std::uint32_t drive);
  bool OthersMayWriteNow(const Drive& d) const;
  void RunPendingWrites(Drive& d);
  // Each service returns 0 on success or a DOS error code.
  std::uint32_t GenericIoctl(std::uint32_t process, DiocRegisters& regs);
  std::uint32_t Lock(std::uint32_t process, Drive& d, std::uint32_t level, std::uint32_t permissions);
  std::uint32_t Unlock(std::uint32_t process, Drive& d, std::uint32_t level);
  std::uint32_t EnumOpenFile(Drive& d, DiocRegisters& regs);
  std::uint32_t FindSwapFile(DiocRegisters& regs);
  std::uint32_t ResetDrive(DiocRegisters& regs);
  std::uint32_t AbsoluteIo(std::uint32_t process, std::uint32_t drive, std::uint32_t packetAddress,
                           bool write);

  std::map<std::uint32_t, Drive> drives_;
  std::map<std::int32_t, std::uint32_t> handles_;  // handle -> process
  std::int32_t nextHandle_ = 1;
  std::string swapPath_;
  std::uint32_t swapBytes_ = 0;
  Vwin32Memory memory_;
};

}  // namespace zarnix::platform::vwin32
