#include "infra/Report.h"

#include <array>

#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/Processes.h"
#include "infra/UiHooks.h"

namespace zarnix {
namespace {

struct Condition {
  bool ErrorState::*flag;
  const char* message;
  bool detailed;  // the box adds the error number and the source tags
};

// First condition that holds decides the message.
constexpr std::array<Condition, 9> kConditions{{
    {&ErrorState::DriveFault, report_text::kDriveFault, true},
    {&ErrorState::OutOfMemory, report_text::kOutOfMemory, false},
    {&ErrorState::NoSpace, report_text::kNoSpace, false},
    {&ErrorState::ProcessFault, report_text::kProcessFault, true},
    {&ErrorState::RegistryFault, report_text::kRegistryFault, false},
    {&ErrorState::DriveBusy, report_text::kDriveBusy, false},
    {&ErrorState::StructureError, report_text::kStructureError, true},
    {&ErrorState::LostFragments, report_text::kLostFragments, true},
    {&ErrorState::ClusterTooLarge, report_text::kClusterTooLarge, false},
}};

std::string DetailedBoxText(const std::string& message, const ErrorState& e) {
  std::string text = message + "\r\n\r\n";
  if (!e.ErrorText.empty()) text += "Err=" + e.ErrorText;
  if (!e.ErrorSource.empty()) {
    if (!e.ErrorText.empty()) text += "\r";
    text += "Source=" + e.ErrorSource;
  }
  return text;
}

bool NoRestartStage(std::int32_t vmStage) { return vmStage == 0 || vmStage == 4; }

// Offers the disk checker once after a pass that found chain errors or
// lost fragments. Both families get the tools window's Check disk: the
// machine maps no Windows 9x checker program, and the view checks FAT
// volumes as well.
void OfferDiskCheck(Infra& infra) {
  // The tools window clears the error state when it opens and reports on
  // its own when it closes; clearing first keeps that report from finding
  // this one's flags again.
  ClearErrors(infra.Errors);
  UiOf(infra).ShowToolWindow(kCheckDiskMode);
}

}  // namespace

std::string ErrorDetectedText(const ErrorState& e) {
  std::string text = report_text::kErrorDetected;
  if (!e.ErrorText.empty()) text += "\r\nErr=" + e.ErrorText;
  if (!e.ErrorSource.empty()) text += ",  Source=" + e.ErrorSource;
  return text;
}

void ReportErrors(Infra& infra, bool show) {
  ErrorState& e = infra.Errors;
  const Condition* hit = nullptr;
  for (const Condition& c : kConditions) {
    if (e.*(c.flag)) {
      hit = &c;
      break;
    }
  }
  if (hit != nullptr) {
    WriteLogRecord(infra, hit->message);
    if (hit->detailed) {
      if (show) ShowError(infra, DetailedBoxText(hit->message, e));
      const std::int32_t stage = infra.Mode.VmStage;
      if ((stage <= 0 || stage == 4) && (e.LostFragments || e.StructureError)) {
        OfferDiskCheck(infra);
      }
    } else if (show) {
      ShowError(infra, hit->message);
    }
  } else if (e.ErrorOccurred) {
    // A trapped error that raised no condition flag must not vanish: it is
    // logged with its number and tags and shown like ReportError shows it.
    WriteLogRecord(infra, report_text::kErrorDetected);
    if (show) ShowError(infra, ErrorDetectedText(e));
  } else if (e.NonFatalLogged && show && NoRestartStage(infra.Mode.VmStage)) {
    ShowError(infra, report_text::kNonFatal);
    ClearErrors(e);
    UiOf(infra).ShowToolWindow(kLogViewMode);
  }
  ClearErrors(e);
}

void ReportError(Infra& infra) {
  ErrorState& e = infra.Errors;
  if (e.ErrorOccurred) ShowError(infra, ErrorDetectedText(e));
  e.ErrorOccurred = false;
}

}  // namespace zarnix
