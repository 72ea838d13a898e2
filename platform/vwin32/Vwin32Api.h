// The program's view of the VWIN32 device: open it, drive it with register
// blocks, close it. The machine serves it with an emulation over the volume
// images (EmulatedVwin32); tests may serve it with a script.
#pragma once

#include <cstdint>

#include "platform/vwin32/DiocRegisters.h"
#include "platform/vwin32/Vwin32Memory.h"

namespace zarnix::platform::vwin32 {

inline constexpr std::int32_t kInvalidHandle = -1;

class Vwin32Api {
 public:
  virtual ~Vwin32Api() = default;
  // CreateFileA("\\.\vwin32") by the given process; kInvalidHandle on failure.
  virtual std::int32_t OpenDevice(std::uint32_t processId) = 0;
  virtual void CloseDevice(std::int32_t handle) = 0;
  // DeviceIoControl with the block as input and output. False when the call
  // itself fails (bad handle, unknown control code); a service failure
  // returns true with carry set in reg_Flags.
  virtual bool DeviceIoControl(std::int32_t handle, std::uint32_t controlCode,
                               DiocRegisters& regs) = 0;
  // Where buffer addresses in register blocks and packets point.
  virtual Vwin32Memory& Memory() = 0;
};

}  // namespace zarnix::platform::vwin32
