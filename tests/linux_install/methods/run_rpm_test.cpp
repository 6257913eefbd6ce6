// The command runner of the rpm command-line method, with shell commands that
// behave like rpm (percentage lines, messages on standard error, long
// post-install scripts, talkative output), and the dependency pre-check with
// a recording install method.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/reports.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/methods/install_methods.h"
#include "linux_install/methods/report_file.h"
#include "linux_install/model/dependency_check.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package.h"
#include "linux_install/model/package_list.h"
#include "methods_support.h"
#include "ui/progress.h"

using namespace methods_test;

namespace {

// A progress display in its plain form, with one package announced.
struct Progress {
  Progress() {
    open_package_progress(&progress, "Installing", 1000);
    start_item(&progress, 1000, "vxtest-1.0-1", "test");
  }
  PackageProgress progress;
};

struct RunResult {
  int status;
  std::string report;
};

RunResult run(const std::string& command, PackageProgressSink* progress) {
  ReportFile report = create_report_file();
  int status = run_rpm(report.get(), command, progress);
  std::rewind(report.get());
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, report.get())) > 0) text.append(chunk, n);
  return {status, text};
}

TEST(RunRpm, PercentLinesReachTheProgressDisplay) {
  struct Case {
    const char* output;
    unsigned item_percent;
  };
  const Case cases[] = {
      {"%% 0.000000\\n%% 42.000000\\n", 42},
      {"%% 0.000000\\n%% 57.142857\\n%% 100.000000\\n", 100},
      {"Preparing...\\n%%   12\\nnoise %% 90\\n", 12},  // only lines that start with the marks count
      {"no percentages at all\\n", 0},                 // the item is left as it was
      {"%% 33", 33},                                   // a last line without a line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Progress p;
    RunResult r = run(std::string("printf '%b' '") + c.output + "'", &p.progress);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.progress.last_item_percent, c.item_percent);
  }
}

TEST(RunRpm, ReturnsTheRawWaitStatusAndCollectsStandardError) {
  Progress p;
  RunResult r = run("printf '%%%% 10\\n'; echo 'error: package vxtest is not installed' >&2; exit 3",
                    &p.progress);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 3);
  EXPECT_EQ(r.status, 3 << 8);
  EXPECT_NE(r.report.find("error: package vxtest is not installed"), std::string::npos);
  EXPECT_EQ(p.progress.last_item_percent, 10u);
}

TEST(RunRpm, StandardErrorIsGivenBackAfterTheCommand) {
  struct stat before, after;
  ASSERT_EQ(fstat(2, &before), 0);
  RunResult r = run("echo into-the-report >&2", nullptr);
  ASSERT_EQ(fstat(2, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_NE(r.report.find("into-the-report"), std::string::npos);
}

// rpm prints 100 and then runs a post-install script that keeps the pipe
// open: the reading stops, later percentages are not shown, and the command
// is still waited for.
TEST(RunRpm, StopsReadingAfterHundredButWaitsForTheCommand) {
  TempDir dir;
  std::string done = dir.file("script-finished");
  Progress p;
  RunResult r = run("printf '%%%% 100.000000\\n'; sleep 2; printf '%%%% 7\\n'; touch " + shell_quote(done),
                    &p.progress);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists(done));
  EXPECT_EQ(p.progress.last_item_percent, 100u);
}

// A command that leaves a child behind holding its standard output (a
// package script that starts a daemon the naive way) ends when the command
// ends: the child's open pipe holds nobody up, with or without a progress
// display, and output the command wrote last still arrives.
TEST(RunRpm, ChildLeftHoldingTheOutputDoesNotHoldTheCommandUp) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "with progress" : "without progress");
    Progress p;
    auto started = std::chrono::steady_clock::now();
    RunResult r = run("printf '%%%% 40\\n'; (sleep 12 &); printf '%%%% 100\\n'; echo done >&2; exit 2",
                      shown ? &p.progress : nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 4.0);  // the command's end and at most one second more
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 2);
    EXPECT_NE(r.report.find("done"), std::string::npos);
    EXPECT_EQ(p.progress.last_item_percent, shown ? 100u : 0u);
  }
}

// A command that writes far more than a pipe holds must not block, with or
// without a progress display, also after the reading of percentages ended.
TEST(RunRpm, TalkativeCommandsDoNotBlock) {
  const std::string flood = "head -c 2000000 /dev/zero | tr '\\0' x";
  RunResult quiet = run(flood + "; echo finished >&2", nullptr);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_NE(quiet.report.find("finished"), std::string::npos);

  Progress p;
  RunResult shown = run("printf '%%%% 100\\n'; sleep 1.5; " + flood + "; echo finished >&2", &p.progress);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.report.find("finished"), std::string::npos);
  EXPECT_EQ(p.progress.last_item_percent, 100u);
}

// A long package path makes a long command: it runs whole.
TEST(RunRpm, LongCommandsRunWhole) {
  std::string word(600, 'a');
  word += "-end";
  RunResult r = run("echo " + word + " >&2", nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.report.find(word + "\n"), std::string::npos);
}

TEST(ChooseInstallMethod, NoRpmChoosesTheLibraryMethod) {
  SystemFacts facts;
  auto method = choose_install_method(true, facts);
  ASSERT_TRUE(method);
  EXPECT_NE(dynamic_cast<InstallMethodRPMLib*>(method.get()), nullptr);
}

TEST(InstallMethods, NonRpmPackagesAreRefused) {
  InstallMethodRPM cli;
  InstallMethodRPMLib library;
  struct Case {
    InstallMethod* method;
    const char* text;
  };
  const Case cases[] = {
      {&cli, "Internal error at install_method_rpm:73: Trying to install non-rpm package"},
      {&library, "Internal error at install_method_rpmlib:45: Trying to install non-rpm package"},
  };
  for (const Case& c : cases) {
    PackageDescr package(u"vxtest", u"1.0", u"1");
    try {
      c.method->install(package, nullptr);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const InternalError& e) {
      ASSERT_NE(e.text(), nullptr);
      EXPECT_STREQ(e.text(), c.text);
    }
  }
}

// An install method that answers from a table and counts the questions.
class TableMethod : public InstallMethod {
 public:
  explicit TableMethod(std::map<std::string, bool> answers) : answers_(std::move(answers)) {}
  void install(Package&, PackageProgressSink*) override {}
  void erase(Package&) override {}
  bool is_provided(const std::string& name) override {
    asked.push_back(name);
    auto i = answers_.find(name);
    return i != answers_.end() && i->second;
  }
  void prepare() override {}
  std::vector<std::string> asked;

 private:
  std::map<std::string, bool> answers_;
};

std::unique_ptr<PackageDescr> package(const char16_t* name, std::initializer_list<const char16_t*> requirements) {
  auto p = std::make_unique<PackageDescr>(name, u"1.0", u"1");
  for (const char16_t* r : requirements) p->add_dependency(std::make_unique<NameDependency>(r, SystemVersions{}));
  return p;
}

TEST(DependencyCheck, OnlyRequirementsNoOneMeetsAreProblems) {
  auto agent = package(u"Agent", {u"Console", u"rpmlib(CompressedFileNames)", u"/bin/sh", u"perl"});
  auto console = package(u"Console", {u"/bin/sh", u"libfoo.so.1"});
  std::vector<Package*> run = {agent.get(), console.get()};
  TableMethod method({{"/bin/sh", true}, {"perl", false}, {"libfoo.so.1", false}});

  std::vector<MissingRequirement> missing = find_missing_requirements(run, method);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].package, "Agent-1.0-1");
  EXPECT_EQ(missing[0].requirement, "perl");
  EXPECT_EQ(missing[1].package, "Console-1.0-1");
  EXPECT_EQ(missing[1].requirement, "libfoo.so.1");
  // Met by the run or an rpm capability: never asked; each name asked once.
  EXPECT_EQ(method.asked, (std::vector<std::string>{"/bin/sh", "perl", "libfoo.so.1"}));
}

TEST(DependencyCheck, RaisesWithThePrintedProblemsBeforeAnythingIsInstalled) {
  auto agent = package(u"Agent", {u"perl", u"python"});
  PackageList run;  // the transaction's list, as the session will pass it
  run.append(agent.get());
  TableMethod method({});
  try {
    check_system_requirements({run.begin(), run.end()}, method);
    ADD_FAILURE() << "no DependencyError";
  } catch (const DependencyError& e) {
    EXPECT_EQ(e.problems, "\tperl is needed by Agent-1.0-1\n\tpython is needed by Agent-1.0-1\n");
    ASSERT_NE(e.text(), nullptr);
    EXPECT_STREQ(e.text(),
                 "Failed dependencies:\n\tperl is needed by Agent-1.0-1\n\tpython is needed by Agent-1.0-1");
  }
  TableMethod all_there({{"perl", true}, {"python", true}});
  EXPECT_NO_THROW(check_system_requirements({run.begin(), run.end()}, all_there));
}

}  // namespace
