// Multi-sector transfer protection of NTFS records (FILE and INDX): on disk
// the last two bytes of each 512-byte stride hold the update sequence number
// and the real bytes are kept in the update sequence array. A stride whose
// tail does not match was torn by an interrupted write.
#pragma once

#include <cstdint>
#include <span>

namespace zarnix::platform::ntctl {

enum class FixupResult {
  kValid,
  kBadHeader,  // array offset/count do not fit the record
  kTorn,       // a stride's tail does not carry the sequence number
};

// Restores the protected bytes in place. The record is left unchanged
// unless the result is kValid.
FixupResult ApplyUpdateSequence(std::span<std::uint8_t> record);

}  // namespace zarnix::platform::ntctl
