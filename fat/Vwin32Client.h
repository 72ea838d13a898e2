// The program's side of the Windows 9x device access: opening the drive,
// the volume-lock protocol (level 1 for the whole pass, 2 and 3 around each
// access phase, given back in reverse), absolute sector reads and writes in
// transfer-buffer chunks, and the list of files other programs hold open.
// Everything goes through the register-level device interface, so the same
// code runs against the emulated device or a scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "infra/ErrorState.h"
#include "platform/Clock.h"
#include "platform/MessageBoxService.h"
#include "platform/vwin32/Vwin32Api.h"

namespace zarnix::fat {

// Sector-level access to the volume being worked. Reads and writes report
// success; a failure has already been recorded in the error state.
class SectorAccess {
 public:
  virtual ~SectorAccess() = default;
  virtual std::uint32_t SectorBytes() const = 0;
  virtual bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) = 0;
  virtual bool WriteSectors(std::uint32_t first, std::span<const std::uint8_t> buffer,
                            std::uint32_t count, std::uint32_t kind) = 0;
  // Makes every write so far durable; false (with the error recorded) on failure.
  virtual bool Flush() = 0;
};

// Lock and open-file state of the device session.
struct Vwin32State {
  std::int32_t DeviceHandle = platform::vwin32::kInvalidHandle;
  std::int32_t DriveNumber9x = 0;
  bool Level2Held = false;
  bool Level3Held = false;
  bool ExclusiveOrNoLock = false;
  bool WritesBlocked = false;
  std::int32_t LockFlagState = -1;
  bool DriveWritten = false;
  std::vector<std::string> OpenFileNames;
  std::vector<std::int16_t> OpenFileTypes;
  std::vector<std::pair<std::uint32_t, std::int32_t>> OpenFileKeys;  // (name hash, list index)
  std::int32_t OpenFileCount = 0;
  bool OpenFilesStale = false;
};

// What the session borrows from the running program.
struct Vwin32Environment {
  platform::vwin32::Vwin32Api* api = nullptr;
  ErrorState* errors = nullptr;
  platform::Clock* clock = nullptr;
  platform::MessageBoxService* messages = nullptr;  // "Unlock failed"; may be null
  std::function<void()> serviceUi;                  // process pending window events
  std::function<void()> redrawMap;                  // map marked for redrawing, if any
  std::uint32_t processId = 1;
  bool isOsr2 = true;             // build 1000 or later: the 7305h services
  bool blockWrites = false;       // the "BlockWrites" setting
  bool operationHasRun = false;   // an operation already ran since start-up
  bool mapOnlyRedraw = false;     // the main window asks only for a map redraw
  bool mapNeedsRedraw = false;
};

inline constexpr std::uint32_t kDefaultIoBufferBytes = 65536;
// The engine's transfer buffer for a pass over the device: a file's data
// is copied in pieces of this size, so larger pieces mean fewer transfers.
inline constexpr std::uint32_t kEngineIoBufferBytes = 1u << 20;

// 7305h write kinds: what a write carries.
inline constexpr std::uint32_t kKindOther = 0x0000;  // boot sector and reserved area
inline constexpr std::uint32_t kKindFat = 0x2000;
inline constexpr std::uint32_t kKindDirectory = 0x4000;
inline constexpr std::uint32_t kKindData = 0x6000;

class Vwin32Client final : public SectorAccess {
 public:
  Vwin32Client(Vwin32Environment env, std::string driveName, std::uint32_t bytesPerSector,
               std::uint32_t ioBufferBytes = kDefaultIoBufferBytes);

  Vwin32State state;

  // Device services (register level).
  std::int16_t GetLockState();
  bool ResetDrive();
  bool LockVolume(std::uint32_t level, bool allowWrites);
  bool UnlockVolume(std::uint32_t level);
  std::int32_t GetLockFlags();
  bool FindSwapFile(std::string& path, std::uint32_t& sizeBytes);

  // Engine operations.
  std::int32_t OpenVwin32(const std::string& drive);
  bool OpenDrive(bool lock);
  bool LockLevel1(bool blockWrites);
  // Waits for the write lock until it is had, the wait times out, or the
  // user stops the run. afterStop: a stop does not end the wait (the lock
  // is needed to put the drive in order after one; the wait's own time
  // limit still bounds it).
  bool LockDrive(bool refreshOpenFiles, bool afterStop = false);
  void YieldDrive();
  void WaitUnlock();
  void ReleaseDrive();
  bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) override;
  bool ReadSectorsDirect(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count);
  bool WriteSectors(std::uint32_t first, std::span<const std::uint8_t> buffer, std::uint32_t count,
                    std::uint32_t kind) override;
  bool WriteSectorsDirect(std::uint32_t first, std::span<const std::uint8_t> buffer,
                          std::uint32_t count, std::uint32_t kind);
  std::int32_t EnumerateOpenFiles();
  std::int16_t OpenFileType(const std::string& path, const std::string& name) const;

  std::uint32_t SectorBytes() const override { return bytesPerSector_; }
  // The sector size once the volume is identified (512 until then).
  void SetBytesPerSector(std::uint32_t bytes);
  // Reads sector 0 into a buffer large enough for any sector size and takes
  // the sector size from its boot record, so later transfers are sized right.
  bool ProbeSectorSize();
  bool Flush() override;
  // The lock is held for writing (level 3, or the exclusive level 0).
  bool HeldLocked() const { return state.Level3Held || exclusiveHeld_; }
  std::uint32_t IoBufferBytes() const { return static_cast<std::uint32_t>(ioBuffer_.size()); }
  std::span<std::uint8_t> IoBuffer() { return ioBuffer_; }

  // Times the open-file list was rebuilt; the mover compares it with the
  // figure at analysis time to know whether the list changed.
  std::uint32_t OpenFileListBuilds() const { return openFileListBuilds_; }
  bool Level1Held() const { return level1Held_; }
  // Times a lock was taken that found another program's writes. Unlike
  // DriveWritten nobody clears it, so work spanning several locks can tell
  // whether anyone wrote in between.
  std::uint32_t ForeignWritesSeen() const { return foreignWritesSeen_; }

  // Hash of a file's name part, as the open-file keys use it.
  static std::uint32_t NameHash(const std::string& name);

 private:
  bool Call(std::uint32_t code, platform::vwin32::DiocRegisters& regs);
  std::uint32_t DriveOneBased() const { return static_cast<std::uint32_t>(state.DriveNumber9x) + 1; }
  bool AbsIo(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count, bool write,
             std::uint32_t kind, std::uint32_t& errorCode);
  void ServiceUi();
  void CloseHandle();
  // Whether bytes at data lie wholly inside the transfer buffer.
  bool InIoBuffer(const std::uint8_t* data, std::uint64_t bytes) const;

  Vwin32Environment env_;
  std::string driveName_;
  std::uint32_t bytesPerSector_;
  std::vector<std::uint8_t> ioBuffer_;
  bool level1Held_ = false;
  bool exclusiveHeld_ = false;
  std::uint32_t openFileListBuilds_ = 0;
  std::uint32_t foreignWritesSeen_ = 0;
};

}  // namespace zarnix::fat
