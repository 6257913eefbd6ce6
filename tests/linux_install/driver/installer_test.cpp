// The setup session's own rules: the --id list, the brand clean-up commands
// and the handling of a dependency conflict without the screen.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "linux_install/driver/options.h"
#include "linux_install/driver/installer.h"

namespace {

struct IdsCase {
  const char* list;
  std::vector<std::string> ids;
};

void PrintTo(const IdsCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class ComponentIds : public ::testing::TestWithParam<IdsCase> {};

TEST_P(ComponentIds, SplitAtCommas) { EXPECT_EQ(split_component_ids(GetParam().list), GetParam().ids); }

INSTANTIATE_TEST_SUITE_P(Lists, ComponentIds,
                         ::testing::Values(IdsCase{"HarborSuiteAgent", {"HarborSuiteAgent"}},
                                           IdsCase{"HarborSuiteAgent,ManagementConsole",
                                                   {"HarborSuiteAgent", "ManagementConsole"}},
                                           IdsCase{",a,,b,", {"a", "b"}}, IdsCase{"", {}}, IdsCase{",,", {}},
                                           IdsCase{"a b,c", {"a b", "c"}}));

struct CleanupCase {
  const char* home;
  const char* brand;
  std::vector<std::string> commands;
};

void PrintTo(const CleanupCase& c, std::ostream* out) { *out << "HOME \"" << c.home << "\" brand \"" << c.brand << '"'; }

class BrandCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(BrandCleanup, QuotedDirectoriesOfTheBrand) {
  EXPECT_EQ(brand_cleanup_commands(GetParam().home, GetParam().brand), GetParam().commands);
}

const std::vector<std::string> kSystemOnly = {"rm -rf '/etc/Norvane'", "rm -rf '/usr/lib/Norvane'",
                                              "rm -rf '/var/lib/Norvane'"};

INSTANTIATE_TEST_SUITE_P(
    Homes, BrandCleanup,
    ::testing::Values(
        CleanupCase{"/root",
                    "Norvane",
                    {"rm -rf '/root/.Norvane'", "rm -rf '/etc/Norvane'", "rm -rf '/usr/lib/Norvane'",
                     "rm -rf '/var/lib/Norvane'"}},
        // A home that is "/" still names a directory of its own.
        CleanupCase{"/", "Norvane", {"rm -rf '//.Norvane'", kSystemOnly[0], kSystemOnly[1], kSystemOnly[2]}},
        // Spaces, quotes and shell syntax stay part of one word.
        CleanupCase{"/home/o'neil $(touch x)",
                    "Norvane",
                    {"rm -rf '/home/o'\\''neil $(touch x)/.Norvane'", kSystemOnly[0], kSystemOnly[1], kSystemOnly[2]}},
        CleanupCase{"", "Norvane", kSystemOnly}, CleanupCase{"relative/home", "Norvane", kSystemOnly},
        // Without a plain brand name nothing is removed at all.
        CleanupCase{"/root", "", {}}, CleanupCase{"/root", "..", {}}, CleanupCase{"/root", ".", {}},
        CleanupCase{"/root", "a/b", {}}, CleanupCase{"/root", "/", {}}));

TEST(DependencyConflict, UnattendedStopsWithTheProblemsPrinted) {
  DependencyError conflict("\tlibfoo.so.1 is needed by HarborSuiteAgent-10.0-11345\n");
  ::testing::internal::CaptureStdout();
  try {
    handle_dependency_conflict(conflict, false);
    ADD_FAILURE() << "the run went on";
  } catch (const ExitError& e) {
    EXPECT_EQ(e.status, 1);
    // What the run's result names as the reason.
    EXPECT_NE(e.reason.find("libfoo.so.1 is needed by HarborSuiteAgent-10.0-11345"), std::string::npos) << e.reason;
  }
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("libfoo.so.1 is needed by HarborSuiteAgent-10.0-11345"),
            std::string::npos);
}

// An empty problem text (no stream can be opened over it with the oldest C
// libraries) still stops the run with the conflict's title.
TEST(DependencyConflict, EmptyProblemTextStillStops) {
  DependencyError conflict("");
  ::testing::internal::CaptureStdout();
  try {
    handle_dependency_conflict(conflict, false);
    ADD_FAILURE() << "the run went on";
  } catch (const ExitError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.reason, "Dependency conflict: ");
  }
  ::testing::internal::GetCapturedStdout();
}

TEST(DependencyConflict, NoDepsLetsTheRunGoOn) {
  DependencyError conflict("\tlibfoo.so.1 is needed by HarborSuiteAgent-10.0-11345\n");
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(handle_dependency_conflict(conflict, true));
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
