#include "fat/Vwin32Client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace zarnix::fat {

namespace vw = platform::vwin32;

namespace {

constexpr std::int32_t kLockWaitMs = 10000;
constexpr std::int32_t kUnlockWaitMs = 2000;
constexpr std::int32_t kMaxUnlockCalls = 10;
constexpr std::int32_t kMaxReleaseRounds = 10;
constexpr std::int32_t kOpenAttempts = 5;
// Error code when the device call itself fails (invalid handle).
constexpr std::uint32_t kErrInvalidHandle = 6;

std::string NamePart(const std::string& path) {
  const auto pos = path.find_last_of('\\');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

Vwin32Client::Vwin32Client(Vwin32Environment env, std::string driveName, std::uint32_t bytesPerSector,
                           std::uint32_t ioBufferBytes)
    : env_(std::move(env)),
      driveName_(std::move(driveName)),
      bytesPerSector_(bytesPerSector == 0 ? 512 : bytesPerSector),
      ioBuffer_(std::max(ioBufferBytes, bytesPerSector_)) {}

void Vwin32Client::SetBytesPerSector(std::uint32_t bytes) {
  if (bytes != 512 && bytes != 1024 && bytes != 2048 && bytes != 4096) return;
  bytesPerSector_ = bytes;
  if (ioBuffer_.size() < bytes) ioBuffer_.resize(bytes);
}

bool Vwin32Client::ProbeSectorSize() {
  std::vector<std::uint8_t> sector(4096);
  std::uint32_t error = 0;
  if (!AbsIo(0, sector, 1, false, 0, error)) {
    SetReadFault(*env_.errors, static_cast<std::int32_t>(error));
    return false;
  }
  SetBytesPerSector(static_cast<std::uint32_t>(sector[11] | (sector[12] << 8)));
  return true;
}

void Vwin32Client::ServiceUi() {
  if (env_.serviceUi) env_.serviceUi();
}

bool Vwin32Client::Call(std::uint32_t code, vw::DiocRegisters& regs) {
  if (state.DeviceHandle == vw::kInvalidHandle) return false;
  if (!env_.api->DeviceIoControl(state.DeviceHandle, code, regs)) return false;
  return (regs.reg_Flags & vw::kCarryFlag) == 0;
}

std::int16_t Vwin32Client::GetLockState() {
  vw::DiocRegisters r;
  r.reg_EAX = vw::kGenericIoctl;
  r.reg_EBX = DriveOneBased();
  r.reg_ECX = vw::kGetLockState;
  if (!Call(vw::kDiocDosIoctl, r)) return 0;
  return static_cast<std::int16_t>(r.reg_EAX & 0xFFFF);
}

bool Vwin32Client::ResetDrive() {
  vw::DiocRegisters r;
  r.reg_EAX = vw::kResetDrive;
  r.reg_ECX = 0x0001;
  r.reg_EDX = DriveOneBased();
  return Call(vw::kDiocDosIoctl, r);
}

bool Vwin32Client::LockVolume(std::uint32_t level, bool allowWrites) {
  vw::DiocRegisters r;
  r.reg_EAX = vw::kGenericIoctl;
  r.reg_EBX = level * 256 + DriveOneBased();
  r.reg_ECX = vw::kLockVolume;
  r.reg_EDX = (level == 1 && allowWrites) ? 1u : 0u;
  if (!Call(vw::kDiocDosIoctl, r)) return false;
  // The held flags always mirror what the device granted.
  switch (level) {
    case 0: exclusiveHeld_ = true; break;
    case 1: level1Held_ = true; break;
    case 2: state.Level2Held = true; break;
    case 3: state.Level3Held = true; break;
    default: break;
  }
  return true;
}

bool Vwin32Client::UnlockVolume(std::uint32_t level) {
  const std::int16_t wanted = static_cast<std::int16_t>(level);
  bool released = false;
  for (std::int32_t i = 0; i < kMaxUnlockCalls; ++i) {
    vw::DiocRegisters r;
    r.reg_EAX = vw::kGenericIoctl;
    r.reg_EBX = level * 256 + DriveOneBased();
    r.reg_ECX = vw::kUnlockVolume;
    const bool ok = Call(vw::kDiocDosIoctl, r);
    if (GetLockState() != wanted) {
      released = ok;
      break;
    }
  }
  if (!released) return false;
  switch (level) {
    case 0: exclusiveHeld_ = false; break;
    case 1: level1Held_ = false; [[fallthrough]];
    case 2: state.Level2Held = false; [[fallthrough]];
    case 3: state.Level3Held = false; break;
    default: break;
  }
  return true;
}

std::int32_t Vwin32Client::GetLockFlags() {
  vw::DiocRegisters r;
  r.reg_EAX = vw::kGenericIoctl;
  r.reg_EBX = DriveOneBased();
  r.reg_ECX = vw::kGetLockFlags;
  state.LockFlagState = Call(vw::kDiocDosIoctl, r) ? static_cast<std::int32_t>(r.reg_EAX & 0xFFFF) : -1;
  return state.LockFlagState;
}

bool Vwin32Client::FindSwapFile(std::string& path, std::uint32_t& sizeBytes) {
  std::array<std::uint8_t, vw::kPathBufferBytes> buffer{};
  vw::ScopedMapping map(env_.api->Memory(), buffer);
  vw::DiocRegisters r;
  r.reg_EAX = vw::kGenericIoctl;
  r.reg_ECX = vw::kFindSwapFile;
  r.reg_EDX = map.Address();
  if (!Call(vw::kDiocDosIoctl, r)) return false;
  path.assign(reinterpret_cast<const char*>(buffer.data()),
              strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
  sizeBytes = (r.reg_EBX & 0xFFFF) + (r.reg_ECX & 0xFFFF) * 65536u;
  return true;
}

std::int32_t Vwin32Client::OpenVwin32(const std::string& drive) {
  state.DriveNumber9x =
      drive.empty() ? 0 : std::toupper(static_cast<unsigned char>(drive[0])) - 'A';
  state.DeviceHandle = env_.api->OpenDevice(env_.processId);
  if (state.DeviceHandle == vw::kInvalidHandle) SetDriveBusy(*env_.errors);
  return state.DeviceHandle;
}

bool Vwin32Client::OpenDrive(bool lock) {
  state.ExclusiveOrNoLock = false;
  state.WritesBlocked = false;
  for (std::int32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
    for (int i = 0; i < 10; ++i) ServiceUi();
    if (state.DeviceHandle == vw::kInvalidHandle && OpenVwin32(driveName_) == vw::kInvalidHandle) {
      return false;  // the device itself is missing: DriveBusy is set
    }
    if (GetLockState() >= 0) continue;  // someone holds a lock (or the query failed)
    if (!lock || env_.mapOnlyRedraw) {
      state.ExclusiveOrNoLock = true;
      return true;
    }
    if (!ResetDrive()) continue;
    if (env_.operationHasRun && env_.blockWrites && LockVolume(0, false)) {
      state.ExclusiveOrNoLock = true;
      return true;
    }
    if (LockLevel1(env_.blockWrites)) return true;
  }
  CloseHandle();
  SetDriveBusy(*env_.errors);
  return false;
}

bool Vwin32Client::LockLevel1(bool blockWrites) {
  if (blockWrites) {
    state.WritesBlocked = true;
    if (LockVolume(1, false)) return true;
  }
  state.WritesBlocked = false;
  return LockVolume(1, true);
}

bool Vwin32Client::LockDrive(bool refreshOpenFiles, bool afterStop) {
  ServiceUi();
  if (state.ExclusiveOrNoLock) return true;
  state.LockFlagState = -1;
  const std::uint64_t start = env_.clock->TickMs();
  while (afterStop || !env_.errors->CancelRequested) {
    if (!state.Level2Held) {
      const std::int16_t now = GetLockState();
      if (now > 1 && level1Held_) {
        // This program took level 2 (or 3) earlier: do not take it again.
        state.Level2Held = true;
        if (now == 3) state.Level3Held = true;
      } else {
        LockVolume(2, false);
      }
    }
    if (state.Level2Held) {
      if (state.Level3Held || LockVolume(3, false)) {
        const std::int32_t flags = GetLockFlags();
        if (flags != -1) {
          if ((static_cast<std::uint32_t>(flags) & vw::kAccessFileMapping) != 0 && refreshOpenFiles) {
            state.OpenFilesStale = true;
            EnumerateOpenFiles();
          }
          if ((static_cast<std::uint32_t>(flags) & vw::kAccessWritten) != 0) {
            state.DriveWritten = true;
            ++foreignWritesSeen_;
          }
          return true;
        }
        UnlockVolume(3);
      }
    }
    if (state.Level2Held) UnlockVolume(2);
    if (GetLockState() != 1) WaitUnlock();
    if (env_.clock->TickMs() - start > static_cast<std::uint64_t>(kLockWaitMs)) {
      SetDriveBusy(*env_.errors);
      return false;
    }
    for (int i = 0; i < 4; ++i) {
      env_.clock->SleepMs(250);
      ServiceUi();
    }
  }
  return false;
}

void Vwin32Client::WaitUnlock() {
  if (!state.Level2Held && !state.Level3Held) return;
  const std::uint64_t start = env_.clock->TickMs();
  while (env_.clock->TickMs() - start <= static_cast<std::uint64_t>(kUnlockWaitMs)) {
    switch (GetLockState()) {
      case 0:
        if (!state.Level2Held && !state.Level3Held) ServiceUi();
        env_.clock->SleepMs(50);
        break;
      case 1:
        state.Level2Held = false;
        state.Level3Held = false;
        return;
      case 2:
        state.Level3Held = false;
        if (!UnlockVolume(2)) env_.clock->SleepMs(50);
        break;
      case 3:
        if (!UnlockVolume(3)) env_.clock->SleepMs(50);
        break;
      case -1:
        // Nothing is locked any more: neither are our levels.
        level1Held_ = false;
        state.Level2Held = false;
        state.Level3Held = false;
        return;
      default:
        env_.clock->SleepMs(50);
        break;
    }
  }
}

void Vwin32Client::YieldDrive() {
  if (state.Level2Held || state.Level3Held) {
    WaitUnlock();
    if (state.Level2Held || state.Level3Held) return;
    if (env_.mapNeedsRedraw) {
      ServiceUi();
      if (env_.redrawMap) env_.redrawMap();
      env_.mapNeedsRedraw = false;
    }
  }
  ServiceUi();
}

void Vwin32Client::ReleaseDrive() {
  if (state.DeviceHandle != vw::kInvalidHandle) {
    ResetDrive();
    for (std::int32_t round = 0;; ++round) {
      const std::int16_t now = GetLockState();
      if (round > kMaxReleaseRounds) {
        if (env_.messages) env_.messages->Show("Unlock failed", "Zarnix", platform::kMbOk);
        break;
      }
      // Nothing locked, or nothing of ours: done.
      if (now < 0 || (!level1Held_ && !exclusiveHeld_ && !state.Level2Held && !state.Level3Held)) break;
      if (exclusiveHeld_ && now == 0) {
        UnlockVolume(0);
      } else {
        WaitUnlock();
        UnlockVolume(1);
      }
      ServiceUi();
    }
  }
  state.ExclusiveOrNoLock = false;
  CloseHandle();
}

void Vwin32Client::CloseHandle() {
  if (state.DeviceHandle != vw::kInvalidHandle) env_.api->CloseDevice(state.DeviceHandle);
  state.DeviceHandle = vw::kInvalidHandle;
  // A closed handle holds no lock.
  level1Held_ = exclusiveHeld_ = false;
  state.Level2Held = state.Level3Held = false;
}

bool Vwin32Client::AbsIo(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count,
                         bool write, std::uint32_t kind, std::uint32_t& errorCode) {
  errorCode = 0;
  std::array<std::uint8_t, vw::diskio::kSize> packet{};
  vw::ScopedMapping bufferMap(env_.api->Memory(), buffer);
  vw::diskio::StartSector::Set(packet, first);
  vw::diskio::SectorCount::Set(packet, static_cast<std::uint16_t>(count));
  vw::diskio::BufferAddress::Set(packet, bufferMap.Address());
  vw::ScopedMapping packetMap(env_.api->Memory(), packet);
  vw::DiocRegisters r;
  std::uint32_t code;
  if (env_.isOsr2) {
    code = vw::kDiocDosDriveInfo;
    r.reg_EAX = vw::kExtAbsDiskReadWrite;
    r.reg_EBX = packetMap.Address();
    r.reg_ECX = 0xFFFFFFFFu;
    r.reg_EDX = DriveOneBased();
    r.reg_ESI = write ? (kind | vw::kWriteFlag) : 0;
  } else {
    code = write ? vw::kDiocDosInt26 : vw::kDiocDosInt25;
    r.reg_EAX = static_cast<std::uint32_t>(state.DriveNumber9x);
    r.reg_EBX = packetMap.Address();
    r.reg_ECX = 0xFFFF;
  }
  if (state.DeviceHandle == vw::kInvalidHandle || !env_.api->DeviceIoControl(state.DeviceHandle, code, r)) {
    errorCode = kErrInvalidHandle;
    return false;
  }
  if ((r.reg_Flags & vw::kCarryFlag) != 0) {
    errorCode = r.reg_EAX & 0xFFFF;
    return false;
  }
  return true;
}

bool Vwin32Client::InIoBuffer(const std::uint8_t* data, std::uint64_t bytes) const {
  // Compared as addresses: the caller's buffer is usually another object.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = reinterpret_cast<std::uintptr_t>(ioBuffer_.data());
  return at >= begin && at - begin <= ioBuffer_.size() && bytes <= ioBuffer_.size() - (at - begin);
}

bool Vwin32Client::ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) {
  if (count == 0) return true;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  if (buffer.size() < bytes) {
    SetReadFault(*env_.errors, static_cast<std::int32_t>(vw::kErrInvalidParameter));
    return false;
  }
  // A caller filling the transfer buffer itself (the mover's data copy)
  // has each chunk read where it belongs; copying it out of the buffer
  // onto itself would only clobber what the caller gathered before it.
  const bool intoIoBuffer = InIoBuffer(buffer.data(), bytes);
  const std::uint32_t chunk = std::min<std::uint32_t>(IoBufferBytes() / bytesPerSector_, 0xFFFF);
  std::uint32_t left = count;
  std::uint64_t done = 0;
  while (left > 0) {
    const std::uint32_t n = std::min(chunk, left);
    const std::size_t nBytes = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * bytesPerSector_);
    std::uint8_t* into = intoIoBuffer ? buffer.data() + done : ioBuffer_.data();
    std::uint32_t error = 0;
    if (!AbsIo(first, std::span<std::uint8_t>(into, nBytes), n, false, 0, error)) {
      SetReadFault(*env_.errors, static_cast<std::int32_t>(error));
      return false;
    }
    if (!intoIoBuffer) std::memcpy(buffer.data() + done, ioBuffer_.data(), nBytes);
    done += nBytes;
    first += n;
    left -= n;
  }
  return true;
}

bool Vwin32Client::ReadSectorsDirect(std::uint32_t first, std::span<std::uint8_t> buffer,
                                     std::uint32_t count) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  if (buffer.size() < bytes || bytes > IoBufferBytes()) {
    SetReadFault(*env_.errors, static_cast<std::int32_t>(vw::kErrInvalidParameter));
    return false;
  }
  std::uint32_t error = 0;
  if (!AbsIo(first, buffer.first(static_cast<std::size_t>(bytes)), count, false, 0, error)) {
    SetReadFault(*env_.errors, static_cast<std::int32_t>(error));
    return false;
  }
  return true;
}

bool Vwin32Client::WriteSectors(std::uint32_t first, std::span<const std::uint8_t> buffer,
                                std::uint32_t count, std::uint32_t kind) {
  if (count == 0) return true;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  if (buffer.size() < bytes) {
    SetWriteFault(*env_.errors, static_cast<std::int32_t>(vw::kErrInvalidParameter), false);
    return false;
  }
  // Chunks already in the transfer buffer (anywhere in it) are written
  // where they stand.
  const bool fromIoBuffer = InIoBuffer(buffer.data(), bytes);
  const std::uint32_t chunk = std::min<std::uint32_t>(IoBufferBytes() / bytesPerSector_, 0xFFFF);
  std::uint32_t left = count;
  std::uint64_t done = 0;
  while (left > 0) {
    const std::uint32_t n = std::min(chunk, left);
    const std::size_t nBytes = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * bytesPerSector_);
    if (!fromIoBuffer) std::memcpy(ioBuffer_.data(), buffer.data() + done, nBytes);
    const std::uint8_t* source = fromIoBuffer ? buffer.data() + done : ioBuffer_.data();
    std::uint32_t error = 0;
    // The device only reads a write's buffer; the mapping needs a mutable view.
    if (!AbsIo(first, std::span<std::uint8_t>(const_cast<std::uint8_t*>(source), nBytes), n, true, kind, error)) {
      SetWriteFault(*env_.errors, static_cast<std::int32_t>(error), false);
      return false;
    }
    done += nBytes;
    first += n;
    left -= n;
  }
  return true;
}

bool Vwin32Client::WriteSectorsDirect(std::uint32_t first, std::span<const std::uint8_t> buffer,
                                      std::uint32_t count, std::uint32_t kind) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  if (buffer.size() < bytes) {
    SetWriteFault(*env_.errors, static_cast<std::int32_t>(vw::kErrInvalidParameter), false);
    return false;
  }
  // The device only reads a write's buffer; the mapping needs a mutable view.
  std::span<std::uint8_t> view(const_cast<std::uint8_t*>(buffer.data()), static_cast<std::size_t>(bytes));
  std::uint32_t error = 0;
  if (!AbsIo(first, view, count, true, kind, error)) {
    SetWriteFault(*env_.errors, static_cast<std::int32_t>(error), false);
    return false;
  }
  return true;
}

bool Vwin32Client::Flush() {
  if (ResetDrive()) return true;
  SetWriteFault(*env_.errors, static_cast<std::int32_t>(vw::kErrWriteFault), false);
  return false;
}

std::uint32_t Vwin32Client::NameHash(const std::string& name) {
  std::uint32_t h = 0;
  for (char c : name) h = h * 3u + static_cast<std::uint8_t>(c);
  return h;
}

std::int32_t Vwin32Client::EnumerateOpenFiles() {
  state.OpenFileNames.clear();
  state.OpenFileTypes.clear();
  state.OpenFileKeys.clear();
  state.OpenFileNames.reserve(300);
  std::array<std::uint8_t, vw::kPathBufferBytes> buffer{};
  vw::ScopedMapping map(env_.api->Memory(), buffer);
  // The device ends the list with a failure; the bound only guards against
  // a device that never does.
  for (std::uint32_t index = 0; index < 0x10000; ++index) {
    buffer.fill(0);
    vw::DiocRegisters r;
    r.reg_EAX = vw::kGenericIoctl;
    r.reg_EBX = DriveOneBased();
    r.reg_ECX = vw::kEnumOpenFiles;
    r.reg_EDX = map.Address();
    r.reg_ESI = index;
    if (!Call(vw::kDiocDosIoctl, r)) break;
    const std::uint32_t openMode = r.reg_EAX & 0xFFFF;
    const std::uint32_t fileType = r.reg_ECX & 0xFFFF;
    std::int16_t type = (openMode & 3) != 0 ? 1 : 0;
    if (fileType == 1 || fileType == 2) {
      type = static_cast<std::int16_t>(type + 2);
    } else if (fileType != 0) {
      type = 3;
    }
    const std::string path(reinterpret_cast<const char*>(buffer.data()),
                           strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    const std::string name = NamePart(path);
    if (type == 0) continue;
    if (type == 1 && name.rfind("~DF", 0) != 0) continue;
    state.OpenFileKeys.emplace_back(NameHash(name), static_cast<std::int32_t>(state.OpenFileNames.size()));
    state.OpenFileNames.push_back(path);
    state.OpenFileTypes.push_back(type);
  }
  std::sort(state.OpenFileKeys.begin(), state.OpenFileKeys.end());
  state.OpenFileCount = static_cast<std::int32_t>(state.OpenFileNames.size());
  ++openFileListBuilds_;
  return state.OpenFileCount;
}

std::int16_t Vwin32Client::OpenFileType(const std::string& path, const std::string& name) const {
  const std::uint32_t key = NameHash(name);
  auto it = std::lower_bound(state.OpenFileKeys.begin(), state.OpenFileKeys.end(),
                             std::make_pair(key, std::int32_t{-1}));
  for (; it != state.OpenFileKeys.end() && it->first == key; ++it) {
    const auto index = static_cast<std::size_t>(it->second);
    if (state.OpenFileNames[index] == path) return state.OpenFileTypes[index];
  }
  return 0;
}

}  // namespace zarnix::fat
