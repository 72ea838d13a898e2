// The program's single error model. Every procedure hands a trapped error
// to ErrTrap with its short source tag; detecting procedures raise a
// condition flag instead. The first error's text is kept, tags accumulate
// once each, and ErrorOccurred/CancelRequested make every running loop
// unwind. At the end of an operation ReportErrors (infra/Report.h) turns the
// state into at most one message and one log record.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix {

// Run-time error numbers the program traps by number.
inline constexpr std::int32_t kErrOutOfMemory = 7;

struct ErrorState {
  std::string ErrorText;    // first error only
  std::string ErrorSource;  // tags joined by ".", each once, in arrival order
  bool ErrorOccurred = false;
  bool CancelRequested = false;
  bool DriveFault = false;
  bool OutOfMemory = false;
  bool NoSpace = false;
  bool ProcessFault = false;
  bool RegistryFault = false;
  bool DriveBusy = false;
  bool StructureError = false;
  bool LostFragments = false;
  bool ClusterTooLarge = false;
  bool NonFatalLogged = false;
  std::int16_t NonFatalCount = 0;
  std::string InterferingProgram;
  bool UserCancel = false;
};

// Records a trapped run-time error (its number) under a source tag.
void ErrTrap(ErrorState& e, const std::string& tag, std::int32_t errorNumber);
void AddErrorSource(ErrorState& e, const std::string& tag);
void ClearErrors(ErrorState& e);
void SetRegistryFault(ErrorState& e, const std::string& tag);
void SetDriveBusy(ErrorState& e);
void SetReadFault(ErrorState& e, std::int32_t code);
// isWinNt: on the NT family codes 39 and 112 read "Disk full".
void SetWriteFault(ErrorState& e, std::int32_t code, bool isWinNt);

}  // namespace zarnix
