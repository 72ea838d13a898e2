#include "infra/ErrorState.h"

#include <algorithm>
#include <cctype>

namespace zarnix {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

void RaiseStop(ErrorState& e) {
  e.ErrorOccurred = true;
  e.CancelRequested = true;
}

}  // namespace

void ErrTrap(ErrorState& e, const std::string& tag, std::int32_t errorNumber) {
  if (errorNumber == kErrOutOfMemory) e.OutOfMemory = true;
  if (e.ErrorText.empty()) e.ErrorText = std::to_string(errorNumber);
  AddErrorSource(e, tag);
  RaiseStop(e);
}

void AddErrorSource(ErrorState& e, const std::string& tag) {
  if (tag.empty()) return;
  if (e.ErrorSource.empty()) {
    e.ErrorSource = tag;
    return;
  }
  const std::string haystack = "." + Upper(e.ErrorSource) + ".";
  if (haystack.find("." + Upper(tag) + ".") == std::string::npos) {
    e.ErrorSource += "." + tag;
  }
}

void ClearErrors(ErrorState& e) { e = ErrorState{}; }

void SetRegistryFault(ErrorState& e, const std::string& tag) {
  AddErrorSource(e, tag);
  RaiseStop(e);
  e.RegistryFault = true;
}

void SetDriveBusy(ErrorState& e) {
  e.DriveBusy = true;
  RaiseStop(e);
}

namespace {

// " -> code"; a code of 0 says nothing about what failed, so it is never
// shown (the callers that know more pass their status).
std::string CodeText(std::int32_t code) { return code == 0 ? "" : " -> " + std::to_string(code); }

}  // namespace

void SetReadFault(ErrorState& e, std::int32_t code) {
  RaiseStop(e);
  e.DriveFault = true;
  e.ErrorText = "Error reading drive" + CodeText(code);
}

void SetWriteFault(ErrorState& e, std::int32_t code, bool isWinNt) {
  RaiseStop(e);
  e.DriveFault = true;
  const bool diskFull = isWinNt && (code == 39 || code == 112);
  e.ErrorText = std::string(diskFull ? "Disk full" : "Error writing drive") + CodeText(code);
}

}  // namespace zarnix
