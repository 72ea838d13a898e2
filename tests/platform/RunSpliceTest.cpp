// Rewriting a run list for a move: which clusters a range holds, and the
// list after they moved.
#include "platform/ntctl/RunSplice.h"

#include <gtest/gtest.h>

namespace zarnix::platform::ntctl {
namespace {

using Runs = std::vector<VcnRun>;
constexpr std::int64_t kHole = -1;

struct SpliceCase {
  const char* name;
  Runs runs;
  std::int64_t vcn, count, lcn;
  Runs pieces;  // the allocated source of the range
  Runs after;
};

class RunSpliceTest : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(RunSpliceTest, PiecesAndListAfterTheMove) {
  const SpliceCase& c = GetParam();
  const auto pieces = SourcePieces(c.runs, c.vcn, c.count, true);
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(*pieces, c.pieces);
  EXPECT_EQ(SpliceRuns(c.runs, c.vcn, c.count, c.lcn), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RunSpliceTest,
    ::testing::Values(
        SpliceCase{"WholeFileBecomesOneRun", {{0, 100, 10}, {10, 200, 5}}, 0, 15, 500,
                   {{0, 100, 10}, {10, 200, 5}}, {{0, 500, 15}}},
        SpliceCase{"MiddleOfARun", {{0, 100, 10}}, 3, 4, 500, {{3, 103, 4}}, {{0, 100, 3}, {3, 500, 4}, {7, 107, 3}}},
        SpliceCase{"JoinsTheRunBefore", {{0, 100, 5}, {5, 300, 5}}, 5, 5, 105, {{5, 300, 5}}, {{0, 100, 10}}},
        SpliceCase{"HolesStayHolesAndTheRestLiesTogether",
                   {{0, 100, 4}, {4, kHole, 3}, {7, 300, 5}, {12, kHole, 2}},
                   0, 14, 500,
                   {{0, 100, 4}, {7, 300, 5}},
                   {{0, 500, 4}, {4, kHole, 3}, {7, 504, 5}, {12, kHole, 2}}}),
    [](const ::testing::TestParamInfo<SpliceCase>& i) { return std::string(i.param.name); });

TEST(RunSpliceRefusals, RangesThatHoldNothingMovableAreRefused) {
  const Runs sparse = {{0, 100, 4}, {4, kHole, 3}, {7, 300, 5}};
  EXPECT_FALSE(SourcePieces(sparse, 0, 12).has_value()) << "holes only where the stream is sparse";
  EXPECT_FALSE(SourcePieces(sparse, 10, 5, true).has_value()) << "past the end of the list";
  EXPECT_FALSE(SourcePieces({{0, 100, 4}, {6, 200, 2}}, 0, 8, true).has_value()) << "a gap in the list";
  EXPECT_FALSE(SourcePieces(sparse, 0, 0, true).has_value());
  EXPECT_FALSE(SourcePieces(sparse, -1, 2, true).has_value());
  const auto onlyHole = SourcePieces(sparse, 4, 3, true);
  ASSERT_TRUE(onlyHole.has_value());
  EXPECT_TRUE(onlyHole->empty());
}

}  // namespace
}  // namespace zarnix::platform::ntctl
