/*
 * Checks how ReportErrors turns the error flags into at most one message box and one log record.
 * It also covers ReportError, ShowMsg, and the disk-check and log-view offers. The condition flags
 * are ranked: the highest raised flag picks the message, detailed conditions add the error number
 * and source, and a report clears what it handled. Boxes are captured by the scripted message box,
 * UI calls by RecordingUi, and the log by the in-memory store.
 */
#include "infra/Report.h"

#include <gtest/gtest.h>

#include "InfraFakes.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"

namespace zarnix {
namespace {

using testing::Bench;

// The condition flags in the order the report tests them.
struct Row {
  // A pointer to member lets each row both raise and test its flag on any ErrorState.
  bool ErrorState::*flag;
  const char* message;
  // For detailed rows, "Err=" and "Source=" are appended to the box text.
  bool detailed;
};
const Row kRows[] = {
    {&ErrorState::DriveFault, "An error has ocurred while attempting to access this drive.", true},
    {&ErrorState::OutOfMemory,
     "There is insufficient memory to run this application\rClose one or more other "
     "applications and try again.",
     false},
    {&ErrorState::NoSpace,
     "There is insufficient free space on this\r\ndrive to complete this operation.", false},
    {&ErrorState::ProcessFault, "Process error", true},
    {&ErrorState::RegistryFault, "Error accessing registry", false},
    {&ErrorState::DriveBusy,
     "The drive is busy. Another application has locked it\ror is accessing it "
     "intensively.\r\rShutdown your other applications or try again later.",
     false},
    {&ErrorState::StructureError, "Structural errors have been detected on this drive.", true},
    {&ErrorState::LostFragments, "Analyze found lost file fragments on this drive.", true},
    {&ErrorState::ClusterTooLarge,
     "This drive has a cluster size which\rwill not permit defragfmenting.", false},
};

// Counts occurrences, overlapping ones included, because each search resumes one character after
// the last hit.
std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

TEST(ReportErrors, FirstConditionInPriorityOrderDecidesTheOneMessage) {
  const std::size_t rows = std::size(kRows);
  for (std::size_t i = 0; i < rows; ++i) {
    Bench b;
    b.infra.Mode.VmStage = 2;  // no disk-checker offer in this table
    ErrorState& e = b.infra.Errors;
    // This condition and every one ranked below it.
    for (std::size_t j = i; j < rows; ++j) e.*(kRows[j].flag) = true;
    e.ErrorOccurred = e.CancelRequested = true;
    e.ErrorText = "52";
    e.ErrorSource = "V.FR";
    ReportErrors(b.infra, true);

    const Row& row = kRows[i];
    SCOPED_TRACE(row.message);
    ASSERT_EQ(b.Shown().size(), 1u);
    // The box separates the details with "\r", while the log record writes each detail on its own
    // "\r\n" line.
    const std::string expectedBox =
        row.detailed ? std::string(row.message) + "\r\n\r\nErr=52\rSource=V.FR" : row.message;
    EXPECT_EQ(b.Shown()[0].text, expectedBox);
    EXPECT_EQ(b.Shown()[0].caption, "Zarnix");
    EXPECT_EQ(b.Shown()[0].style, 4112 | platform::kMbSetForeground);
    const std::string log = b.Log();
    // The version header appears once, so one report writes exactly one record.
    EXPECT_EQ(Count(log, "Zarnix version 7.22"), 1u);
    EXPECT_NE(log.find("\r\n\r\n" + std::string(row.message) + "\r\n\r\nErr=52\r\nSource=V.FR\r\n"),
              std::string::npos);
    // The drive is given back before the stop box.
    EXPECT_EQ(b.ui.calls, (std::vector<std::string>{"ReleaseDrive", "SetDefaultPointer"}));
    // The reported flag is cleared along with the general error and cancel flags.
    EXPECT_FALSE(e.ErrorOccurred || e.CancelRequested || e.*(row.flag));
    EXPECT_EQ(e.ErrorText, "");
  }
}

TEST(ReportErrors, WithoutShowOnlyLogs) {
  Bench b;
  b.infra.Errors.NoSpace = true;
  // With show false the message is only logged, and the flag is still cleared.
  ReportErrors(b.infra, false);
  EXPECT_TRUE(b.Shown().empty());
  EXPECT_NE(b.Log().find("There is insufficient free space"), std::string::npos);
  EXPECT_FALSE(b.infra.Errors.NoSpace);
}

TEST(ReportErrors, DetailedMessageWithoutDetailsEndsInTwoLineBreaks) {
  Bench b;
  b.infra.Mode.VmStage = 1;
  b.infra.Errors.ProcessFault = true;
  ReportErrors(b.infra, true);
  ASSERT_EQ(b.Shown().size(), 1u);
  // Neither number nor source is set, so the detailed message ends with the two line breaks that
  // would precede the details.
  EXPECT_EQ(b.Shown()[0].text, "Process error\r\n\r\n");
}

TEST(ReportErrors, DetailedMessageWithOnlyOneDetail) {
  Bench b;
  b.infra.Errors.DriveFault = true;
  b.infra.Errors.ErrorSource = "RS";
  ReportErrors(b.infra, true);
  ASSERT_EQ(b.Shown().size(), 1u);
  EXPECT_EQ(b.Shown()[0].text,
            "An error has ocurred while attempting to access this drive.\r\n\r\nSource=RS");
}

TEST(ReportErrors, TrappedErrorWithoutConditionIsLoggedAndShown) {
  Bench b;
  // The trap and the extra source give the trail "FDS.r". With no condition flag raised, the
  // generic message is used.
  ErrTrap(b.infra.Errors, "FDS", 9);
  AddErrorSource(b.infra.Errors, "r");
  ReportErrors(b.infra, true);
  ASSERT_EQ(b.Shown().size(), 1u);
  // The box puts both details on one line, joined by a comma and two blanks; the log puts them on
  // separate lines.
  EXPECT_EQ(b.Shown()[0].text, "An error has been detected\r\nErr=9,  Source=FDS.r");
  EXPECT_NE(b.Log().find("An error has been detected\r\n\r\nErr=9\r\nSource=FDS.r\r\n"),
            std::string::npos);
  EXPECT_FALSE(b.infra.Errors.ErrorOccurred);
}

TEST(ReportErrors, UserCancelAloneShowsNothing) {
  Bench b;
  // A user cancel alone shows and logs nothing, but the cancel request is still cleared.
  b.infra.Errors.UserCancel = b.infra.Errors.CancelRequested = true;
  ReportErrors(b.infra, true);
  EXPECT_TRUE(b.Shown().empty());
  EXPECT_TRUE(b.logs.files.empty());
  EXPECT_FALSE(b.infra.Errors.CancelRequested);
}

TEST(ReportErrors, NonFatalRecordsOpenTheLogView) {
  struct Case {
    std::int32_t vmStage;
    bool show;
    bool opens;
  };
  // VM stages 0 and 4 open the log view; stages 2 and -1, or show false, do not. The non-fatal
  // flag is cleared either way.
  const Case cases[] = {{0, true, true}, {4, true, true}, {2, true, false}, {-1, true, false},
                        {0, false, false}};
  for (const Case& c : cases) {
    Bench b;
    b.infra.Mode.VmStage = c.vmStage;
    WriteNonFatalRecord(b.infra, 5, "x");
    ReportErrors(b.infra, c.show);
    if (c.opens) {
      ASSERT_EQ(b.Shown().size(), 1u);
      EXPECT_EQ(b.Shown()[0].text,
                "One or more non-fatal error(s) were detected.\rError description(s) were "
                "appended to the log.");
      EXPECT_EQ(b.ui.calls.back(), "Tool:Zarnix log");
    } else {
      EXPECT_TRUE(b.Shown().empty());
      EXPECT_TRUE(b.ui.calls.empty());
    }
    EXPECT_FALSE(b.infra.Errors.NonFatalLogged);
  }
}

TEST(ReportErrors, DiskCheckerIsOfferedAfterChainErrors) {
  struct Case {
    bool nt;
    std::int32_t vmStage;
    bool lost;
    bool offered;
  };
  // VM stages 0, 4 and -1 get the offer and stages 2 and 3 do not, on NT and 9x alike.
  const Case cases[] = {{true, 0, true, true},  {true, 4, false, true}, {true, -1, true, true},
                        {true, 2, true, false}, {false, 0, true, true}, {false, 3, false, false}};
  for (const Case& c : cases) {
    Bench b;
    b.infra.System.IsWinNT = c.nt;
    b.infra.System.DriveName = "D:";
    b.infra.Mode.VmStage = c.vmStage;
    (c.lost ? b.infra.Errors.LostFragments : b.infra.Errors.StructureError) = true;
    ReportErrors(b.infra, true);
    // The offer opens the tool window in check-disk mode; the report itself starts no checker
    // process.
    const bool toolOpened = !b.ui.calls.empty() && b.ui.calls.back() == "Tool:Check disk  ";
    const bool checkerRun = !b.processes.started.empty();
    // Windows 9x gets the same view: the machine has no checker program of its own.
    EXPECT_EQ(toolOpened, c.offered) << c.nt << " " << c.vmStage;
    EXPECT_FALSE(checkerRun);
  }
}

// The tools window reports when it closes; it must not find this report's
// flags again (the offer happens once).
TEST(ReportErrors, DiskCheckOfferHappensOnce) {
  // ShowToolWindow reports again while the first report is still running, so the flags must
  // already be cleared before the window opens.
  struct ReportingUi final : UiHooks {
    Infra* infra = nullptr;
    int opened = 0;
    void ShowToolWindow(const std::string&) override {
      ++opened;
      ReportErrors(*infra, true);
    }
  };
  Bench b;
  ReportingUi ui;
  ui.infra = &b.infra;
  b.infra.services.ui = &ui;
  b.infra.Errors.StructureError = true;
  ReportErrors(b.infra, true);
  // One window and one box: the nested report found nothing left to report.
  EXPECT_EQ(ui.opened, 1);
  EXPECT_EQ(b.Shown().size(), 1u);
}

TEST(ReportError, ShowsDetailsAndClearsOnlyErrorOccurred) {
  Bench b;
  ErrTrap(b.infra.Errors, "XFL", 13);
  // The box shows the number and source, but only ErrorOccurred is cleared; the cancel flag and
  // the text stay.
  ReportError(b.infra);
  ASSERT_EQ(b.Shown().size(), 1u);
  EXPECT_EQ(b.Shown()[0].text, "An error has been detected\r\nErr=13,  Source=XFL");
  EXPECT_FALSE(b.infra.Errors.ErrorOccurred);
  EXPECT_TRUE(b.infra.Errors.CancelRequested);
  EXPECT_EQ(b.infra.Errors.ErrorText, "13");
  // ErrorOccurred is now false, so a second call shows nothing.
  ReportError(b.infra);
  EXPECT_EQ(b.Shown().size(), 1u);
}

TEST(ShowMsg, CaptionAndStyleBits) {
  Bench b;
  // With no answer scripted, the box returns OK.
  EXPECT_EQ(ShowMsg(b.infra, "Done"), platform::kIdOk);
  ShowMsg(b.infra, "Q?", 36, "Custom");
  b.infra.Mode.Unattended = true;
  b.boxes.SetDefaultAnswer(platform::kIdYes);
  // An unattended box replaces the set-foreground bit with the topmost and system-modal bits.
  EXPECT_EQ(ShowMsg(b.infra, "Continue?", 4), platform::kIdYes);
  ASSERT_EQ(b.Shown().size(), 3u);
  EXPECT_EQ(b.Shown()[0].caption, "Zarnix");
  EXPECT_EQ(b.Shown()[0].style, platform::kMbSetForeground);
  EXPECT_EQ(b.Shown()[1].caption, "Custom");
  EXPECT_EQ(b.Shown()[1].style, 36 | platform::kMbSetForeground);
  EXPECT_EQ(b.Shown()[2].style, 4 | platform::kMbTopmost | platform::kMbSystemModal);
}

TEST(ShowMsg, WithoutAMessageBoxTheSafeAnswerComesBack) {
  Infra infra;
  // With no message box service, the answer depends on the style: these cases give OK, Cancel and
  // No.
  EXPECT_EQ(ShowMsg(infra, "x", 0), platform::kIdOk);
  EXPECT_EQ(ShowMsg(infra, "x", 1), platform::kIdCancel);
  EXPECT_EQ(ShowMsg(infra, "x", 36), platform::kIdNo);
  EXPECT_EQ(ShowMsg(infra, "x", 52), platform::kIdNo);
}

}  // namespace
}  // namespace zarnix
