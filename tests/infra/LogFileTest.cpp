/*
 * Checks the log writer's text formats against a Bench with a fixed clock in UTC. The formats are
 * diagnostic records framed by separator lines, non-fatal records and the cap on their count,
 * per-operation summaries, and the host file store. Every record goes through the LogStore and
 * every date comes from the Bench clock, so each expected string is exact. Lines end in "\r\n",
 * while message text keeps its own "\r" breaks unchanged.
 */
#include "tests/TestPaths.h"
#include "infra/LogFile.h"

#include <gtest/gtest.h>

#include "InfraFakes.h"

namespace zarnix {
namespace {

using testing::Bench;

const std::string kSep =
    "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -";

TEST(LogFile, SeparatorIs32HyphensJoinedByBlanks) {
  EXPECT_EQ(LogSeparatorLine(), kSep);
  // The 32 hyphens and the 31 blanks between them give 63 characters.
  EXPECT_EQ(LogSeparatorLine().size(), 63u);
}

TEST(LogFile, DiagnosticRecordLayout) {
  Bench b;
  // The record shows Frags = 9, where the summary's last two values are 7 and 2.
  b.drive.summary = {"D:\\", "FAT32", 2147483648ull, 1200, 34, 0, 7, 2};
  b.infra.Errors.ErrorText = "52";
  b.infra.Errors.ErrorSource = "V.FR";
  WriteLogRecord(b.infra, "Structural errors\rline two");
  const std::string expected =
      kSep + "\r\n"
      "Zarnix version 7.22\r\n"
      "Date=12/13/2026  3:04:05 PM\r\n"
      "\r\n"
      "Structural errors\rline two\r\n"
      "\r\n"
      "Err=52\r\n"
      "Source=V.FR\r\n"
      "\r\n"
      "Sys=WinXP\r\n"
      "Drive=D:\\\r\n"
      "Type=FAT32\r\n"
      "Size=1048.58GB\r\n"
      "Files = 1200, Folders = 34\r\n"
      "Frags = 9\r\n"
      "\r\n" +
      kSep + "\r\n"
      "\r\n";
  EXPECT_EQ(b.Log(), expected);
}

TEST(LogFile, RecordBeforeAnyDriveKeepsEveryDriveLine) {
  Bench b;
  // With no drive summary service, the drive lines are still written with empty values and zero
  // counts. The Err and Source lines are left out because nothing was trapped.
  b.infra.services.driveSummary = nullptr;
  WriteLogRecord(b.infra, "MFT\r\r");
  const std::string log = b.Log();
  EXPECT_EQ(log.find("Err="), std::string::npos);
  EXPECT_EQ(log.find("Source="), std::string::npos);
  EXPECT_NE(log.find("\r\n\r\nSys=WinXP\r\nDrive=\r\nType=\r\nSize=.0KB\r\nChains = 0\r\n"
                     "Frags = 0\r\n\r\n"),
            std::string::npos)
      << log;
}

TEST(LogFile, RecordsAreAppendedNeverReplaced) {
  Bench b;
  WriteLogRecord(b.infra, "first");
  const std::size_t one = b.Log().size();
  WriteLogRecord(b.infra, "second");
  // The clock is fixed, so both records carry the same date line and differ only in their text.
  EXPECT_EQ(b.Log().size(), 2 * one + 1);  // "second" is one letter longer
  EXPECT_EQ(b.Log().find("first"), b.Log().rfind("first"));
}

TEST(LogFile, AFailingStoreIsIgnored) {
  Bench b;
  b.logs.failing = true;
  // With the store failing, nothing is written, but the non-fatal flag is still raised and no
  // error is trapped.
  WriteLogRecord(b.infra, "x");
  WriteNonFatalRecord(b.infra, 5, "y");
  EXPECT_TRUE(b.logs.files.empty());
  EXPECT_TRUE(b.infra.Errors.NonFatalLogged);
  EXPECT_FALSE(b.infra.Errors.ErrorOccurred);
}

TEST(LogFile, SystemNameFollowsTheVersionFlags) {
  struct Case {
    const char* name;
    void (*set)(SystemState&);
  };
  const Case cases[] = {
      {"NT4", [](SystemState& s) { s.IsWinNT = s.IsNt4 = true; }},
      {"Win2000", [](SystemState& s) { s.IsWinNT = s.IsWin2000 = true; }},
      {"WinXP", [](SystemState& s) { s.IsWinNT = s.IsWinXP = true; }},
      {"WinMe", [](SystemState& s) { s.IsOsr2 = s.IsWin98 = s.IsWinMe = true; }},
      {"Win98SE", [](SystemState& s) { s.IsOsr2 = s.IsWin98 = s.IsWin98SE = s.IsWin9xPreMe = true; }},
      {"Win98", [](SystemState& s) { s.IsOsr2 = s.IsWin98 = s.IsWin9xPreMe = true; }},
      {"Win95 OSR2", [](SystemState& s) { s.IsOsr2 = s.IsWin9xPreMe = true; }},
      {"Win95", [](SystemState& s) { s.IsWin9xPreMe = true; }},
  };
  for (const Case& c : cases) {
    SystemState s;
    c.set(s);
    EXPECT_EQ(SystemName(s), c.name);
  }
}

TEST(LogFile, TimeTextUsesTwelveHourClock) {
  std::tm t{};
  // std::tm counts years from 1900 and months from zero, so this date is 5 January 2026.
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 5;
  const std::pair<int, const char*> cases[] = {
      {0, "12:07:09 AM"}, {9, "9:07:09 AM"}, {12, "12:07:09 PM"}, {23, "11:07:09 PM"}};
  for (const auto& [hour, text] : cases) {
    t.tm_hour = hour;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(ShortTimeText(t), text);
  }
  EXPECT_EQ(ShortDateText(t), "1/5/2026");
}

TEST(LogFile, NonFatalRecordLayout) {
  Bench b;
  WriteNonFatalRecord(b.infra, 5, "C:\\pagefile.sys");
  // Error code 5 is written as its system message, followed by the file name.
  EXPECT_EQ(b.Log(), kSep + "\r\nAccess is denied.\r\nC:\\pagefile.sys\r\n" + kSep + "\r\n\r\n");
  EXPECT_TRUE(b.infra.Errors.NonFatalLogged);
  EXPECT_EQ(b.infra.Errors.NonFatalCount, 1);
}

TEST(LogFile, TwelfthNonFatalRecordStopsTheOperation) {
  Bench b;
  // Eleven records leave the operation running; the twelfth sets CancelRequested.
  for (int i = 1; i <= 11; ++i) WriteNonFatalRecord(b.infra, 2, "f");
  EXPECT_FALSE(b.infra.Errors.CancelRequested);
  WriteNonFatalRecord(b.infra, 2, "f");
  EXPECT_TRUE(b.infra.Errors.CancelRequested);
  EXPECT_EQ(b.infra.Errors.NonFatalCount, 12);
  // Later records keep it stopped without the counter running away.
  for (int i = 0; i < 40000; ++i) WriteNonFatalRecord(b.infra, 2, "f");
  EXPECT_EQ(b.infra.Errors.NonFatalCount, 12);
}

TEST(LogFile, OperationSummaryLayout) {
  Bench b;
  b.infra.System.DriveName = "C:";
  WriteOperationLog(b.infra, "Defrag ", {"Free space = 10", "Moved: 3"});
  // The drive name follows the prefix, then two blanks, the date and time, one line per entry and
  // a blank line.
  EXPECT_EQ(b.Log(), "Defrag C:  12/13/2026 3:04:05 PM\r\nFree space = 10\r\nMoved: 3\r\n\r\n");

  b.logs.files.clear();
  b.infra.Errors.CancelRequested = true;
  WriteOperationLog(b.infra, "Analyze ", {});
  // When the operation was canceled, the entry list is replaced by the canceled line.
  EXPECT_EQ(b.Log(), "Analyze C:  12/13/2026 3:04:05 PM\r\nThis operation was canceled\r\n\r\n");
}

TEST(LogFile, NoOperationSummaryDuringAnUnattendedStage) {
  Bench b;
  b.infra.Mode.Unattended = true;
  WriteOperationLog(b.infra, "Defrag ", {"x"});
  EXPECT_TRUE(b.logs.files.empty());
}

TEST(LogFile, HostStoreAppendsToAFile) {
  const std::string path = std::string(ZARNIX_BINARY_DIR) + "/infra_host_log_test.log";
  HostLogStore store;
  store.Remove(path);
  // The second Append adds to the file instead of replacing it.
  EXPECT_TRUE(store.Append(path, "a\r\n"));
  EXPECT_TRUE(store.Append(path, "b\r\n"));
  EXPECT_EQ(store.ReadAll(path), "a\r\nb\r\n");
  EXPECT_TRUE(store.Remove(path));
  EXPECT_EQ(store.ReadAll(path), "");
  // Append fails when the folder does not exist; it does not create the folder.
  EXPECT_FALSE(store.Append(std::string(ZARNIX_BINARY_DIR) + "/no/such/dir/x.log", "a"));
}

}  // namespace
}  // namespace zarnix
