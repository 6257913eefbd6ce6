// The dialogs without the screen (printed text or the preselected answer),
// the summary texts and the component page's sizing, with the product's
// catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/setup_state.h"
#include "resources/catalogue.h"
#include "tests/support/product_catalogue.h"
#include "ui/component_page.h"
#include "ui/dialogs.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class PlainDialogs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LANG", "C.UTF-8", 1);
    reset_catalogue_for_tests();
    ASSERT_TRUE(vx_test::load_product_catalogue());
  }
  void SetUp() override {
    SetupState& state = setup_state();
    state.ui_active = 0;
    state.install_result = 7;
    state.firewall_detected = 0;
    state.mms_restart_failed = 0;
    state.no_deps = 0;
  }
};

TEST_F(PlainDialogs, SummaryOfACompleteInstallation) {
  EXPECT_EQ(summary_text(), message_text(Msg::kSummarySuccess));
  EXPECT_THAT(summary_text(), testing::StartsWith("Congratulations!\n"));
}

TEST_F(PlainDialogs, SummaryListsEachFailedStepInOrder) {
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
    setup_state().install_result = c.result;
    EXPECT_EQ(summary_text(),
              std::string(message_text(Msg::kSummaryProblems)) + c.problems + message_text(Msg::kSummaryInstructions))
        << c.result;
  }
  EXPECT_THAT(std::string(message_text(Msg::kSummaryProblems)),
              testing::HasSubstr("The following problems occurred:\n"));
}

TEST_F(PlainDialogs, SummaryWarnsOfFirewallOnlyWhenTheAgentStarted) {
  setup_state().firewall_detected = 1;
  EXPECT_EQ(summary_text(),
            std::string(message_text(Msg::kSummarySuccess)) + "\n" + message_text(Msg::kSummaryFirewallWarning));
  setup_state().install_result = 6;
  EXPECT_THAT(summary_text(), testing::Not(testing::HasSubstr("firewall")));
}

TEST_F(PlainDialogs, SummaryWarnsOfServiceRestartWhenBitsMeet) {
  setup_state().mms_restart_failed = 1;
  setup_state().install_result = 5;
  EXPECT_THAT(summary_text(), testing::EndsWith(std::string("\n") + message_text(Msg::kSummaryServiceRestartWarning)));
  setup_state().install_result = 6;  // no bit in common with 1
  EXPECT_THAT(summary_text(), testing::Not(testing::HasSubstr("Managed Machine Service")));
}

// The problems a run's result names are the summary's, in its order, and
// each one's text stands in the summary.
TEST_F(PlainDialogs, SummaryProblemsAreTheSummarysOwn) {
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
    SetupState& state = setup_state();
    state.install_result = c.result;
    state.firewall_detected = c.firewall;
    state.mms_restart_failed = c.mms;
    EXPECT_EQ(summary_problems(), c.problems) << c.result << " " << int(c.firewall) << " " << int(c.mms);
    for (Msg message : summary_problems()) EXPECT_THAT(summary_text(), testing::HasSubstr(message_text(message)));
  }
}

TEST_F(PlainDialogs, ShowSummaryPrintsTheTextAndALineEnd) {
  setup_state().install_result = 5;
  CaptureStdout();
  show_summary();
  EXPECT_EQ(GetCapturedStdout(), summary_text() + "\n");
}

TEST_F(PlainDialogs, QuestionsTakeTheirPreselectedAnswer) {
  EXPECT_EQ(ask_question("Welcome", "text", 1, 0), 1);
  EXPECT_EQ(ask_question("Uninstall", "text", 0, 1), 1);
  EXPECT_EQ(ask_licence("License Agreement", "text"), 1);
  EXPECT_EQ(ask_replace_previous(), 1);
  EXPECT_EQ(show_dialog("t", "x", nullptr, nullptr, nullptr, "Continue", "Skip", 1, nullptr), 1);
  EXPECT_EQ(show_dialog("t", "x", nullptr, nullptr, nullptr, "Continue", "Skip", 0, nullptr), 0);
}

TEST_F(PlainDialogs, MessagePrintsTextAndLineEnd) {
  CaptureStdout();
  show_message("Norvane Harbor Suite 10 was successfully removed.", "OK");
  EXPECT_EQ(GetCapturedStdout(), "Norvane Harbor Suite 10 was successfully removed.\n");
}

TEST_F(PlainDialogs, ReportFoldsBlankLines) {
  CaptureStdout();
  EXPECT_EQ(report_textbox("one\n\n\ntwo\nthree\n"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "one  \ntwo\nthree\n");
}

TEST_F(PlainDialogs, DependencyConflictPrintsProblemsAndStopsUnlessNoDeps) {
  std::string problems = "\tagent requires libfoo.so.1\n\n    needed by base\n";
  CaptureStdout();
  EXPECT_EQ(ask_dependency_conflict(problems), 1);
  EXPECT_EQ(GetCapturedStdout(), "agent requires libfoo.so.1 \nneeded by base\n");
  setup_state().no_deps = 1;
  CaptureStdout();
  EXPECT_EQ(ask_dependency_conflict(problems), 0);
  GetCapturedStdout();
}

TEST_F(PlainDialogs, ComponentChoiceWithoutScreenKeepsThePreselection) {
  std::vector<ComponentChoice> choices = {
      {u"Agent", u"a", true}, {u"Tools", u"b", false}, {u"Docs", u"c", true}};
  std::vector<size_t> chosen;
  EXPECT_EQ(run_component_choice(choices, chosen), 0);
  EXPECT_THAT(chosen, testing::ElementsAre(0u, 2u));
  for (auto& choice : choices) choice.preselected = false;
  EXPECT_EQ(run_component_choice(choices, chosen), 1);
  EXPECT_TRUE(chosen.empty());
}

TEST(ComponentPageSizing, CheckboxWidthIsLongestPlusSixAtMost78) {
  EXPECT_EQ(checkbox_width({{u"Agent", u"", true}, {u"Management Console", u"", true}}), 24);
  EXPECT_EQ(checkbox_width({{std::u16string(72, u'x'), u"", true}}), 78);
  EXPECT_EQ(checkbox_width({{std::u16string(80, u'x'), u"", true}}), 78);
  EXPECT_EQ(checkbox_width({}), 6);
}

TEST(ComponentPageSizing, LabelFillsItsColumnsExactly) {
  EXPECT_EQ(fit_label(u"Agent", 8), u"Agent   ");
  EXPECT_EQ(fit_label(std::u16string(80, u'x'), 74), std::u16string(74, u'x'));
  // A wide character that would cross the edge is left out and padded.
  EXPECT_EQ(fit_label(u"ab\u4e00", 3), u"ab ");
  EXPECT_EQ(fit_label(u"a\u4e00", 3), u"a\u4e00");
  // A character beyond the basic plane stays whole.
  EXPECT_EQ(fit_label(u"\U00020000z", 2), u"\U00020000");
}

}  // namespace
