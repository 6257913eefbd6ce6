// The dialogs without the screen (printed text or the preselected answer),
// the summary texts and the component page's sizing, with the product's
// catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  void SetUp() override { ASSERT_FALSE(screen_running()); }
};

// The summary shows what the run decided: the failed steps between the
// failure heading and the pointer to the instructions, then each warning.
TEST_F(PlainDialogs, SummaryShowsTheFailedStepsThenTheWarnings) {
  const std::string success = message_text(Msg::kSummarySuccess);
  EXPECT_EQ(summary_text({}), success);
  EXPECT_EQ(summary_text({{}, {Msg::kSummaryFirewallWarning}}),
            success + "\n" + message_text(Msg::kSummaryFirewallWarning));
  EXPECT_EQ(summary_text({{Msg::kSummaryModuleNotBuilt, Msg::kSummaryAgentNotStarted},
                          {Msg::kSummaryServiceRestartWarning, Msg::kSummaryFirewallWarning}}),
            std::string(message_text(Msg::kSummaryProblems)) + message_text(Msg::kSummaryModuleNotBuilt) +
                message_text(Msg::kSummaryAgentNotStarted) + message_text(Msg::kSummaryInstructions) + "\n" +
                message_text(Msg::kSummaryServiceRestartWarning) + "\n" + message_text(Msg::kSummaryFirewallWarning));
  CaptureStdout();
  show_summary({{Msg::kSummaryModuleNotLoaded}, {}});
  EXPECT_EQ(GetCapturedStdout(), std::string(message_text(Msg::kSummaryProblems)) +
                                     message_text(Msg::kSummaryModuleNotLoaded) +
                                     message_text(Msg::kSummaryInstructions) + "\n");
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
  EXPECT_EQ(ask_dependency_conflict(problems, false), 1);
  EXPECT_EQ(GetCapturedStdout(), "agent requires libfoo.so.1 \nneeded by base\n");
  CaptureStdout();
  EXPECT_EQ(ask_dependency_conflict(problems, true), 0);
  GetCapturedStdout();
  // An empty text (the oldest C libraries open no stream over it) asks the
  // same question with nothing to show.
  CaptureStdout();
  EXPECT_EQ(ask_dependency_conflict("", false), 1);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(PlainDialogs, ComponentChoiceWithoutScreenKeepsThePreselection) {
  std::vector<ComponentChoice> choices = {
      {u"Agent", u"a", true}, {u"Tools", u"b", false}, {u"Docs", u"c", true}};
  std::optional<std::vector<size_t>> chosen = run_component_choice(choices);
  ASSERT_TRUE(chosen);
  EXPECT_THAT(*chosen, testing::ElementsAre(0u, 2u));
  for (auto& choice : choices) choice.preselected = false;
  EXPECT_FALSE(run_component_choice(choices));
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
