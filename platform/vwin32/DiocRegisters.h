// The register block and packets that programs hand to the Windows 9x
// VWIN32 device. A program fills a copy of the processor registers for a
// real-mode DOS service, the device runs the service and writes the
// registers back; carry set in reg_Flags means the service failed.
#pragma once

#include <cstdint>

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::platform::vwin32 {

// DIOC_REGISTERS: seven 32-bit fields in this order (28 bytes each way).
struct DiocRegisters {
  std::uint32_t reg_EBX = 0;
  std::uint32_t reg_EDX = 0;
  std::uint32_t reg_ECX = 0;
  std::uint32_t reg_EAX = 0;
  std::uint32_t reg_EDI = 0;
  std::uint32_t reg_ESI = 0;
  std::uint32_t reg_Flags = 0;
};
static_assert(sizeof(DiocRegisters) == 28);

inline constexpr std::uint32_t kCarryFlag = 0x0001;

// DeviceIoControl control codes of the device.
inline constexpr std::uint32_t kDiocDosIoctl = 1;    // Int 21h 44xxh
inline constexpr std::uint32_t kDiocDosInt25 = 2;    // absolute read
inline constexpr std::uint32_t kDiocDosInt26 = 3;    // absolute write
inline constexpr std::uint32_t kDiocDosDriveInfo = 6;  // Int 21h 73xxh

// Int 21h functions (AX).
inline constexpr std::uint32_t kGenericIoctl = 0x440D;
inline constexpr std::uint32_t kResetDrive = 0x710D;
inline constexpr std::uint32_t kExtAbsDiskReadWrite = 0x7305;

// Minor codes of the generic block-device IOCTL (CX, category 08h).
inline constexpr std::uint32_t kLockVolume = 0x084A;
inline constexpr std::uint32_t kUnlockVolume = 0x086A;
inline constexpr std::uint32_t kGetLockFlags = 0x086C;
inline constexpr std::uint32_t kEnumOpenFiles = 0x086D;
inline constexpr std::uint32_t kFindSwapFile = 0x086E;
inline constexpr std::uint32_t kGetLockState = 0x0870;

// 7305h: ECX = FFFFFFFFh selects the packet form; SI bit 0 = write, the
// rest of SI says what is written.
inline constexpr std::uint32_t kWriteFlag = 0x0001;
inline constexpr std::uint32_t kWriteKindFat = 0x2000;
inline constexpr std::uint32_t kWriteKindDirectory = 0x4000;
inline constexpr std::uint32_t kWriteKindData = 0x6000;

// Access-flag bits of GetLockFlags.
inline constexpr std::uint32_t kAccessWritten = 0x0001;
inline constexpr std::uint32_t kAccessFileMapping = 0x0002;

// Path buffers the open-file and swap-file services fill.
inline constexpr std::uint32_t kPathBufferBytes = 255;

// DOS error codes the device answers with (in AX, carry set).
inline constexpr std::uint32_t kErrInvalidFunction = 1;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrInvalidDrive = 15;
inline constexpr std::uint32_t kErrNoMoreFiles = 18;
inline constexpr std::uint32_t kErrWriteProtect = 19;
inline constexpr std::uint32_t kErrSectorNotFound = 27;
inline constexpr std::uint32_t kErrWriteFault = 29;
inline constexpr std::uint32_t kErrReadFault = 30;
inline constexpr std::uint32_t kErrGeneralFailure = 31;
inline constexpr std::uint32_t kErrLockViolation = 33;
inline constexpr std::uint32_t kErrInvalidParameter = 87;

// DISKIO packet (10 bytes, packed): start sector, sector count, buffer address.
namespace diskio {
inline constexpr std::size_t kSize = 10;
using StartSector = ondisk::Field<0, std::uint32_t>;
using SectorCount = ondisk::Field<4, std::uint16_t>;
using BufferAddress = ondisk::Field<6, std::uint32_t>;
static_assert(ondisk::FitsIn<BufferAddress, kSize>());
}  // namespace diskio

}  // namespace zarnix::platform::vwin32
