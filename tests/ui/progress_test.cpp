// The package window's arithmetic and the build estimate, and the plain forms
// of both windows (no screen).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "ui/dialogs.h"
#include "ui/progress.h"

namespace {

// Sizes are decimal megabytes held in uint32_t, so 4000 * kMB (4e9) still fits below 2^32, which
// the overall-percentage table relies on.
constexpr uint32_t kMB = 1000 * 1000;

class PlainProgress : public testing::Test {
 protected:
  // Every test in this fixture needs no screen to be running, so the windows take their plain,
  // stdout-only form.
  void SetUp() override { ASSERT_FALSE(screen_running()); }
};

// The overall bar weighs each package by its size: after a (10 MB) completes it shows 10;
// announcing c adds b's 30 MB for 40; half of c's 60 MB gives 40 + 30 = 70.
TEST_F(PlainProgress, ThreePackagesWeighOverallBarBySize) {
  PackageProgress progress;
  testing::internal::CaptureStdout();
  open_package_progress(&progress, "Installing", uint64_t{100} * kMB);
  start_item(&progress, 10 * kMB, "a-1.0-1", "first");
  update_item(&progress, 100, 100);
  // Finishing a package moves the overall bar by its whole share, 100% of 10 MB out of 100 MB.
  EXPECT_EQ(progress.last_total_percent, 10u);
  start_item(&progress, 30 * kMB, "b-1.0-1", "second");
  // Announcing b counts only a as done, so the bar stays at 10 until b itself reports progress.
  EXPECT_EQ(progress.last_total_percent, 10u);
  start_item(&progress, 60 * kMB, "c-1.0-1", "third");
  EXPECT_EQ(progress.last_item_percent, 0u);
  EXPECT_EQ(progress.last_total_percent, 40u);
  update_item(&progress, 50, 100);
  EXPECT_EQ(progress.last_item_percent, 50u);
  EXPECT_EQ(progress.last_total_percent, 70u);
  update_item(&progress, 100, 100);
  EXPECT_EQ(progress.last_total_percent, 100u);
  close_package_progress(&progress);
  // Unattended: the title, then one line per package, nothing for updates.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Installing\na-1.0-1\nb-1.0-1\nc-1.0-1\n");
}

// The share is truncated, not rounded: 50 of 150 MB gives 33, and 50 + half of 100 MB, 100 of 150,
// gives 66.
TEST_F(PlainProgress, LargePackagesDoNotOverflow32Bits) {
  // 50 MB * 100 does not fit 32 bits; the overall percentage must still be
  // right at the second announcement.
  PackageProgress progress;
  testing::internal::CaptureStdout();
  open_package_progress(&progress, "t", uint64_t{150} * kMB);
  start_item(&progress, 50 * kMB, "a", "");
  start_item(&progress, 100 * kMB, "b", "");
  EXPECT_EQ(progress.last_total_percent, 33u);
  // Both counts are near 4e9 in uint64_t; the item percentage must come out as 50 all the same.
  update_item(&progress, 2 * uint64_t{kMB} * 1000, 4 * uint64_t{kMB} * 1000);  // half, in large units
  EXPECT_EQ(progress.last_item_percent, 50u);
  EXPECT_EQ(progress.last_total_percent, 66u);
  // The captured text is read only to end the capture; its content is not checked here.
  testing::internal::GetCapturedStdout();
}

// An update whose total is 0 is measured against the announced package size: 250 of 1000 is 25%,
// and as the only package it is also 25% of the run.
TEST_F(PlainProgress, TotalZeroMeansPackageSize) {
  PackageProgress progress;
  testing::internal::CaptureStdout();
  open_package_progress(&progress, "t", 1000);
  start_item(&progress, 1000, "a", "");
  update_item(&progress, 250, 0);
  EXPECT_EQ(progress.last_item_percent, 25u);
  EXPECT_EQ(progress.last_total_percent, 25u);
  testing::internal::GetCapturedStdout();
}

// With a run total of 0 there is nothing to weigh by, so the overall bar copies the item bar, here
// 42.
TEST_F(PlainProgress, RunOfZeroBytesFollowsTheItem) {
  PackageProgress progress;
  testing::internal::CaptureStdout();
  open_package_progress(&progress, "t", 0);
  start_item(&progress, 0, "a", "");
  EXPECT_EQ(progress.last_total_percent, 0u);
  update_item(&progress, 42, 100);
  EXPECT_EQ(progress.last_item_percent, 42u);
  EXPECT_EQ(progress.last_total_percent, 42u);
  update_item(&progress, 0, 0);  // a package of no bytes reports 0 of 0
  EXPECT_EQ(progress.last_item_percent, 100u);
  testing::internal::GetCapturedStdout();
}

// Done beyond total clamps to 100, 1 of 3 truncates to 33, and 0 of 0 counts as complete.
TEST(PackagePercent, ItemPercentage) {
  struct Case {
    uint64_t done, total;
    unsigned expected;
  } cases[] = {
      {0, 100, 0}, {42, 100, 42}, {99, 100, 99}, {100, 100, 100},
      {150, 100, 100},  // done beyond total: the package shows complete
      {1, 3, 33},       {0, 0, 100},
      {uint64_t{3} << 40, uint64_t{4} << 40, 75},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_item_percent(c.done, c.total), c.expected) << c.done << "/" << c.total;
  }
}

// Overall is (done_size + item% of item_size) over total: 40 + 50% of 60 = 70 of 100; 4000 of 4001
// MB truncates to 99; 90 + 60 over 100 clamps to 100.
TEST(PackagePercent, OverallPercentage) {
  struct Case {
    unsigned item;
    uint32_t item_size, done_size;
    uint64_t total;
    unsigned expected;
  } cases[] = {
      {0, 60 * kMB, 40 * kMB, 100 * kMB, 40},
      {50, 60 * kMB, 40 * kMB, 100 * kMB, 70},
      {100, 60 * kMB, 40 * kMB, 100 * kMB, 100},
      {0, 1, 4000 * kMB, uint64_t{4001} * kMB, 99},
      {17, 0, 0, 0, 17},                       // nothing to weigh by
      {100, 60 * kMB, 90 * kMB, 100 * kMB, 100},  // more announced than the total
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_total_percent(c.item, c.item_size, c.done_size, c.total), c.expected)
        << c.item << " " << c.item_size << " " << c.done_size << " " << c.total;
  }
}

TEST(PackagePercent, TextIsRightAlignedInThreeColumns) {
  EXPECT_EQ(percent_text(0), "  0%");
  EXPECT_EQ(percent_text(7), "  7%");
  EXPECT_EQ(percent_text(42), " 42%");
  EXPECT_EQ(percent_text(100), "100%");
}

// The call reports true only when the shown value rises; targets above 100 clamp to 100, and lower
// or negative ones leave it unchanged.
TEST(BuildPercent, ClampsAndNeverMovesBack) {
  int shown = 0;
  EXPECT_FALSE(advance_build_percent(shown, 0));
  EXPECT_TRUE(advance_build_percent(shown, 30));
  EXPECT_EQ(shown, 30);
  EXPECT_FALSE(advance_build_percent(shown, 30));
  EXPECT_TRUE(advance_build_percent(shown, 120));
  EXPECT_EQ(shown, 100);
  EXPECT_FALSE(advance_build_percent(shown, 90));
  EXPECT_EQ(shown, 100);
  int from_zero = 0;
  EXPECT_FALSE(advance_build_percent(from_zero, -5));
  EXPECT_EQ(from_zero, 0);
}

// The estimate is elapsed ms times factor as a share of 150000; factor starts at 2.0, so 750 ms
// makes 1500, one percent, and 30000 ms makes 40.
TEST(BuildEstimate, MovesOnePercentPer750MsBeforeTheFirstMilestone) {
  BuildEstimate estimate;
  EXPECT_EQ(estimate.percent(0, ""), 0);
  EXPECT_EQ(estimate.percent(749, "make mrproper\n"), 0);
  EXPECT_EQ(estimate.percent(750, "make mrproper\n"), 1);
  EXPECT_EQ(estimate.percent(30000, "make mrproper\n"), 40);
  EXPECT_EQ(estimate.milestone, 0);
}

// Reaching "make oldconfig" at 2023 ms matches its 4046 point at factor 2.0, so the factor stays
// 2.0 and 7500 ms still gives 10.
TEST(BuildEstimate, MilestoneAtItsReferenceSpeedKeepsTheSpeed) {
  BuildEstimate estimate;
  EXPECT_EQ(estimate.percent(2023, "make mrproper\nmake oldconfig\n"), 2);
  EXPECT_FLOAT_EQ(estimate.factor, 2.0f);
  EXPECT_EQ(estimate.milestone, 1);
  EXPECT_EQ(estimate.percent(7500, "make mrproper\nmake oldconfig\n"), 10);
}

// At 8092 ms the milestone resets the factor to 4046 / 8092 = 0.5; later 52070 * 0.5 = 26035 of
// 150000 is 17%.
TEST(BuildEstimate, SlowBuildJumpsToTheMilestoneShareAndExtrapolates) {
  BuildEstimate estimate;
  std::string output = "make oldconfig\n";
  EXPECT_EQ(estimate.percent(8092, output), 2);  // 4046 of 150000
  EXPECT_FLOAT_EQ(estimate.factor, 0.5f);
  output += "make dep\n";
  EXPECT_EQ(estimate.percent(52070, output), 17);  // 26035 of 150000
  EXPECT_EQ(estimate.milestone, 2);
}

// All five milestone texts are present at once, yet each call passes just the next one, so five
// calls reach milestone 5.
TEST(BuildEstimate, OneMilestonePerPassAndInOrder) {
  BuildEstimate estimate;
  std::string all = "make oldconfig\nmake dep\ncleaning build area\ncleaning kernel tree\nBuild Completed\n";
  for (int pass = 1; pass <= 5; ++pass) {
    estimate.percent(1000 * pass, all);
    EXPECT_EQ(estimate.milestone, pass);
  }
  EXPECT_EQ(estimate.percent(6000, all), 100);  // clamped, all milestones passed
  EXPECT_EQ(estimate.milestone, 5);
  // A later milestone's text alone does not pass an earlier one.
  BuildEstimate later;
  later.percent(1000, "Build Completed\n");
  EXPECT_EQ(later.milestone, 0);
}

// At 0 ms the milestone is left for later; at 4046 ms it is taken with factor 4046 / 4046 = 1,
// giving 2%.
TEST(BuildEstimate, MilestoneAtZeroElapsedDoesNotDivideByZero) {
  BuildEstimate estimate;
  EXPECT_EQ(estimate.percent(0, "make oldconfig\n"), 0);
  EXPECT_EQ(estimate.milestone, 0);
  EXPECT_FLOAT_EQ(estimate.factor, 2.0f);
  EXPECT_EQ(estimate.percent(4046, "make oldconfig\n"), 2);
  EXPECT_EQ(estimate.milestone, 1);
}

// 10.900000 s to 12.100000 s borrows a second from the seconds to give 1200 ms; 1999 µs truncates
// to 1 ms.
TEST(BuildEstimate, ElapsedBorrowsASecond) {
  timeval start{10, 900000};
  timeval now{12, 100000};
  EXPECT_EQ(elapsed_ms(start, now), 1200);
  timeval same{10, 900000};
  EXPECT_EQ(elapsed_ms(start, same), 0);
  timeval later{10, 901999};
  EXPECT_EQ(elapsed_ms(start, later), 1);
}

// Without a screen no build window is made; setting and closing a null window only leave the title
// on stdout.
TEST_F(PlainProgress, BuildWindowPrintsItsTitleOnly) {
  testing::internal::CaptureStdout();
  BuildProgress* build = open_build_progress("Compiling kernel module");
  EXPECT_EQ(build, nullptr);
  set_build_percent(build, 50);
  close_build_progress(build);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Compiling kernel module\n");
}

}  // namespace
