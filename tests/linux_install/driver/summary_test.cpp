// Which steps of an installation the final summary reports as failed, and
// which warnings it adds: the run decides from the steps' results; the
// screen shows the list (tests/ui/dialogs_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "linux_install/driver/installer.h"
#include "resources/catalogue.h"
#include "tests/support/product_catalogue.h"
#include "ui/dialogs.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class Summary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LANG", "C.UTF-8", 1);
    reset_catalogue_for_tests();
    ASSERT_TRUE(vx_test::load_product_catalogue());
  }
  // The bits as the summary's rules number them: 1 agent started, 2 module
  // built, 4 module loaded.
  static InstallResult bits(int value) { return InstallResult::from_bits(static_cast<unsigned>(value)); }
  std::string summary_text() const { return ::summary_text(summary_problems(outcome_)); }
  // The problems in the summary's order: failed steps, then warnings.
  std::vector<Msg> problems() const {
    SummaryProblems found = summary_problems(outcome_);
    std::vector<Msg> all = found.failed_steps;
    all.insert(all.end(), found.warnings.begin(), found.warnings.end());
    return all;
  }

  InstallOutcome outcome_;
};

TEST_F(Summary, SummaryOfACompleteInstallation) {
  EXPECT_EQ(summary_text(), message_text(Msg::kSummarySuccess));
  EXPECT_THAT(summary_text(), testing::StartsWith("Congratulations!\n"));
}

TEST_F(Summary, SummaryListsEachFailedStepInOrder) {
  struct Case {
    int result;
    std::string problems;
  } cases[] = {
      {5, "- failed to build FrzDrv kernel module.\n"},
      {6, "- failed to start Norvane_agent.\n"},
      {3, "- failed to load FrzDrv kernel module.\n"},
      {0, "- failed to start Norvane_agent.\n- failed to build FrzDrv kernel module.\n"
          "- failed to load FrzDrv kernel module.\n"},
  };
  for (const Case& c : cases) {
    outcome_.steps = bits(c.result);
    EXPECT_EQ(summary_text(), std::string(message_text(Msg::kSummaryProblems)) + c.problems + message_text(Msg::kSummaryInstructions)) << c.result;
  }
  EXPECT_THAT(std::string(message_text(Msg::kSummaryProblems)), testing::HasSubstr("The following problems occurred:\n"));
}

TEST_F(Summary, SummaryWarnsOfFirewallOnlyWhenTheAgentStarted) {
  outcome_.firewall_detected = 1;
  EXPECT_EQ(summary_text(), std::string(message_text(Msg::kSummarySuccess)) + "\n" + message_text(Msg::kSummaryFirewallWarning));
  outcome_.steps = bits(6);
  EXPECT_THAT(summary_text(), testing::Not(testing::HasSubstr("firewall")));
}

TEST_F(Summary, SummaryWarnsOfServiceRestartWhenBitsMeet) {
  outcome_.mms_restart_failed = 1;
  outcome_.steps = bits(5);
  EXPECT_THAT(summary_text(), testing::EndsWith(std::string("\n") + message_text(Msg::kSummaryServiceRestartWarning)));
  outcome_.steps = bits(6);  // no bit in common with 1
  EXPECT_THAT(summary_text(), testing::Not(testing::HasSubstr("Managed Machine Service")));
}

// The problems a run's result names are the summary's, in its order, and
// each one's text stands in the summary.
TEST_F(Summary, SummaryProblemsAreTheSummarysOwn) {
  struct Case {
    int result;
    unsigned char firewall, mms;
    std::vector<Msg> problems;
  } cases[] = {
      {7, 0, 0, {}},
      {7, 1, 0, {Msg::kSummaryFirewallWarning}},
      {7, 1, 1, {Msg::kSummaryFirewallWarning, Msg::kSummaryServiceRestartWarning}},
      {3, 0, 0, {Msg::kSummaryModuleNotLoaded}},
      // firewall only with the agent running; no bit meets mms
      {0, 1, 1, {Msg::kSummaryAgentNotStarted, Msg::kSummaryModuleNotBuilt, Msg::kSummaryModuleNotLoaded}},
      {6, 1, 2, {Msg::kSummaryAgentNotStarted, Msg::kSummaryServiceRestartWarning}},
      {5, 0, 1, {Msg::kSummaryModuleNotBuilt, Msg::kSummaryServiceRestartWarning}},
  };
  for (const Case& c : cases) {
    outcome_.steps = bits(c.result);
    outcome_.firewall_detected = c.firewall;
    outcome_.mms_restart_failed = c.mms;
    EXPECT_EQ(problems(), c.problems) << c.result << " " << int(c.firewall) << " " << int(c.mms);
    for (Msg message : problems()) EXPECT_THAT(summary_text(), testing::HasSubstr(message_text(message)));
  }
}

TEST_F(Summary, ShowSummaryPrintsTheTextAndALineEnd) {
  outcome_.steps = bits(5);
  CaptureStdout();
  show_summary(summary_problems(outcome_));
  EXPECT_EQ(GetCapturedStdout(), summary_text() + "\n");
}

}  // namespace
