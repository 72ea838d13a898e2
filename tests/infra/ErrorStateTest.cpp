/*
 * Checks the helpers that record a failure. AddErrorSource builds a dot-joined trail of distinct
 * tags. ErrTrap keeps the first error number while raising the error and cancel flags. ClearErrors
 * returns every field to a default-constructed state, and the drive-fault setters write a fixed
 * message with the system code appended. Each case starts from a fresh ErrorState, so no flag
 * carries over from one case to the next.
 */
#include "infra/ErrorState.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarnix {
namespace {

TEST(ErrorState, AddErrorSourceKeepsEachTagOnceInArrivalOrder) {
  struct Case {
    std::vector<std::string> tags;
    std::string expected;
  };
  // Duplicates are matched as whole tags, ignoring case. So "fl" after "FL" adds nothing, while
  // "F" and "R", which only share letters with earlier tags, are appended.
  const Case cases[] = {
      {{"V", "FR", "DO"}, "V.FR.DO"},
      {{"FL", "FL"}, "FL"},
      {{"FL", "fl"}, "FL"},                // case-insensitive
      {{"FL", "F"}, "FL.F"},               // a prefix of a tag is another tag
      {{"FR", "V", "R"}, "FR.V.R"},        // a suffix too
      {{"V", "FR", "V", "DO", "FR"}, "V.FR.DO"},
      {{"", "V", ""}, "V"},                // empty tags are ignored
  };
  for (const Case& c : cases) {
    ErrorState e;
    for (const auto& t : c.tags) AddErrorSource(e, t);
    EXPECT_EQ(e.ErrorSource, c.expected);
  }
}

TEST(ErrorState, FirstErrorNumberIsKeptAndBothFlagsRise) {
  ErrorState e;
  // Of the three traps, 52 comes first and stays as the text, and the repeated "FL" source is not
  // added again, giving "FL.V".
  ErrTrap(e, "FL", 52);
  ErrTrap(e, "V", 7);
  ErrTrap(e, "FL", 9);
  EXPECT_EQ(e.ErrorText, "52");
  EXPECT_EQ(e.ErrorSource, "FL.V");
  EXPECT_TRUE(e.ErrorOccurred);
  EXPECT_TRUE(e.CancelRequested);
  EXPECT_TRUE(e.OutOfMemory);  // error 7 raises it even though 52 came first
}

TEST(ErrorState, ClearErrorsResetsEverything) {
  ErrorState e;
  ErrTrap(e, "X", 7);
  SetDriveBusy(e);
  SetRegistryFault(e, "GO");
  e.NoSpace = e.ProcessFault = e.StructureError = e.LostFragments = e.ClusterTooLarge = true;
  e.NonFatalLogged = e.UserCancel = true;
  e.NonFatalCount = 3;
  e.InterferingProgram = "x";
  ClearErrors(e);
  ErrorState fresh;
  // ErrorText is compared with a fresh state rather than a literal, so the check holds whatever
  // the default text is.
  EXPECT_EQ(e.ErrorText, fresh.ErrorText);
  EXPECT_EQ(e.ErrorSource, "");
  EXPECT_EQ(e.InterferingProgram, "");
  EXPECT_FALSE(e.ErrorOccurred || e.CancelRequested || e.DriveFault || e.OutOfMemory ||
               e.NoSpace || e.ProcessFault || e.RegistryFault || e.DriveBusy ||
               e.StructureError || e.LostFragments || e.ClusterTooLarge ||
               e.NonFatalLogged || e.UserCancel);
  EXPECT_EQ(e.NonFatalCount, 0);
}

TEST(ErrorState, DriveFaultTexts) {
  struct Case {
    bool write;
    std::int32_t code;
    bool nt;
    const char* text;
  };
  const Case cases[] = {
      {false, 21, true, "Error reading drive -> 21"},
      {true, 5, true, "Error writing drive -> 5"},
      {true, 112, true, "Disk full -> 112"},
      {true, 39, true, "Disk full -> 39"},
      {true, 112, false, "Error writing drive -> 112"},
      // A code of 0 tells nothing: it is left out rather than shown.
      {true, 0, true, "Error writing drive"},
      {false, 0, true, "Error reading drive"},
  };
  for (const Case& c : cases) {
    ErrorState e;
    // Setting a text beforehand shows that the drive-fault setters overwrite ErrorText instead of
    // keeping the first one, as ErrTrap does.
    e.ErrorText = "earlier";
    if (c.write) {
      SetWriteFault(e, c.code, c.nt);
    } else {
      SetReadFault(e, c.code);
    }
    EXPECT_EQ(e.ErrorText, c.text);
    EXPECT_TRUE(e.DriveFault && e.ErrorOccurred && e.CancelRequested);
  }
}

}  // namespace
}  // namespace zarnix
