// The end-of-operation report: the error state becomes at most one message
// box and one diagnostic record, then the state is cleared.
#pragma once

#include <string>

#include "infra/Infra.h"

namespace zarnix {

// Messages of the report, by condition.
namespace report_text {
inline constexpr const char* kDriveFault = "An error has ocurred while attempting to access this drive.";
inline constexpr const char* kOutOfMemory =
    "There is insufficient memory to run this application\rClose one or more other "
    "applications and try again.";
inline constexpr const char* kNoSpace =
    "There is insufficient free space on this\r\ndrive to complete this operation.";
inline constexpr const char* kProcessFault = "Process error";
inline constexpr const char* kRegistryFault = "Error accessing registry";
inline constexpr const char* kDriveBusy =
    "The drive is busy. Another application has locked it\ror is accessing it "
    "intensively.\r\rShutdown your other applications or try again later.";
inline constexpr const char* kStructureError = "Structural errors have been detected on this drive.";
inline constexpr const char* kLostFragments = "Analyze found lost file fragments on this drive.";
inline constexpr const char* kClusterTooLarge =
    "This drive has a cluster size which\rwill not permit defragfmenting.";
inline constexpr const char* kNonFatal =
    "One or more non-fatal error(s) were detected.\rError description(s) were appended to the log.";
inline constexpr const char* kErrorDetected = "An error has been detected";
}  // namespace report_text

// Mode keys of the tools window the report opens.
inline constexpr const char* kCheckDiskMode = "Check disk  ";
inline constexpr const char* kLogViewMode = "Zarnix log";

// Logs and shows what the error state says (show = false only logs), then
// clears the state. A trapped error that raised no condition flag is
// reported too, as "An error has been detected" with its number and tags.
void ReportErrors(Infra& infra, bool show);

// Shows "An error has been detected" with the error details when
// ErrorOccurred is set, then clears ErrorOccurred only.
void ReportError(Infra& infra);

// "An error has been detected", then CR LF and "Err=" & ErrorText when
// there is one, then ",  Source=" & ErrorSource when there is one.
std::string ErrorDetectedText(const ErrorState& e);

}  // namespace zarnix
