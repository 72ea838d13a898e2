#include "infra/SystemErrorText.h"

#include <array>
#include <utility>

namespace zarnix {
namespace {

// The codes the program's services return (Win32 numbering), with the
// texts Windows gives them (without the system's trailing line break, so
// a log line holds exactly one text).
constexpr std::array<std::pair<std::int32_t, const char*>, 24> kTexts{{
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {15, "The system cannot find the drive specified."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {1117, "The request could not be performed because of an I/O device error."},
}};

}  // namespace

std::string SystemErrorText(std::int32_t code) {
  for (const auto& [number, text] : kTexts) {
    if (number == code) return text;
  }
  return {};
}

}  // namespace zarnix
