// The check of the Virtual memory page's two size boxes before a custom
// size is stored: whole megabytes only, the minimum within what the drive
// offers, the maximum not below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarnix::prefs {

inline constexpr const char* kBadMinimumText = "Please enter a valid minimum size.";
inline constexpr const char* kBadMaximumText = "Please enter a valid maximum size.";
inline constexpr const char* kNoRoomText = "There is insufficient free space on this\r\ndrive to complete this operation.";

struct PagingSizeInput {
  std::string minText;
  std::string maxText;
  std::int64_t spaceAvailableMB = 0;
  std::int64_t driveFreeMB = 0;
  // The smallest minimum accepted: any on the NT family (0 lets the system
  // size the file), on Windows 9x MinPagingMB.
  std::int64_t lowestMB = 0;
  // Filling rows at the page's start: what is stored is taken as it is.
  bool initial = false;
};

struct PagingSizeResult {
  // Empty when the sizes may be stored; else the message to show.
  std::string message;
  std::int64_t minMB = 0;
  std::int64_t maxMB = 0;
  // The maximum box's new text, when an empty maximum takes the drive's free space.
  std::optional<std::string> maxText;
};

// A box's text as whole megabytes: digits only (blanks around allowed),
// no sign, no fraction, no overflow. nullopt otherwise; 0 for empty.
std::optional<std::int64_t> WholeMegabytes(const std::string& text);

PagingSizeResult CheckPagingSizes(const PagingSizeInput& in);

}  // namespace zarnix::prefs
