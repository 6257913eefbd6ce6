// The run's result file: what the document says after each kind of run,
// how it is written, and how a failure's words reach it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "base/errors.h"
#include "linux_install/driver/setup_state.h"
#include "tests/linux_install/system/system_test_support.h"
#include "linux_install/driver/installer.h"
#include "linux_install/driver/run.h"
#include "linux_install/driver/run_result.h"
#include "resources/catalogue.h"
#include "tests/support/product_catalogue.h"
#include "tests/base/test_support.h"
#include "tests/linux_install/model/fake_resources.h"
#include "tests/linux_install/model/model_support.h"

using foundation_test::read_file;
using foundation_test::TempDir;
using foundation_test::TempLog;
using model_test::FakePackage;
using model_test::FakeResources;
using model_test::RecordingMethod;
using Json = nlohmann::json;

namespace {

// Resource file for the fixture's FakeResources; the expected "product" value below matches
// product_name.
const char* kResources =
    "<resources><string name=\"brand_name\">Norvane</string>"
    "<string name=\"product_short_name\">HarborSuite</string>"
    "<string name=\"product_name\">Norvane Harbor Suite 10</string></resources>";

class ResultDocument : public testing::Test {
 protected:
  // Runs once for the suite: LANG is fixed to C.UTF-8 and the catalogue reloaded, so every test
  // starts from the same catalogue state.
  static void SetUpTestSuite() {
    setenv("LANG", "C.UTF-8", 1);
    reset_catalogue_for_tests();
    ASSERT_TRUE(vx_test::load_product_catalogue());
  }
  // Sets from_payload in the shared state, builds the result text, checks it ends with a newline
  // and parses it, so a malformed document fails the parse.
  Json document(const RunReport& report, const Installer* installer = nullptr, bool from_payload = true) {
    state_.from_payload = from_payload;
    std::string text = result_document(report, state_, installer);
    EXPECT_EQ(text.back(), '\n');
    return Json::parse(text);
  }
  // A session of this run, with the given install method.
  std::unique_ptr<Installer> session(std::unique_ptr<InstallMethod> method) {
    // The session takes the fixture's options, so flags set on state_ before this call reach it.
    return std::make_unique<Installer>(SessionContext{state_.options, facts_, dialogs_, -1}, false, false,
                                       std::move(method));
  }

  // Lives as long as the fixture and supplies vxsetup_linux.xml; tests that need more files build
  // a second FakeResources of their own.
  FakeResources resources_{model_test::Resources{{"vxsetup_linux.xml", kResources}}};
  SetupState state_;
  SystemFacts facts_;
  system_test::FakeDialogs dialogs_;
};

// An unattended installation that stopped before it had a session (here at
// an unknown id): the ids as asked, nothing done, the installer's words.
TEST_F(ResultDocument, FailureBeforeTheSession) {
  state_.options.unattended = true;
  // The duplicate id appears once in the expected components, first-seen order kept:
  // {"ManagementConsole", "NoSuch"}.
  state_.options.component_ids = {"ManagementConsole", "NoSuch", "ManagementConsole"};
  // A log is open here, so "log" names its path; in ModeErrorAndLogOfOtherEnds no TempLog exists
  // and "log" is null.
  TempLog log;
  Json doc = document({1, "Unknown component id specified: NoSuch", false});
  const Json expected = {
      {"product", "Norvane Harbor Suite 10"},
      {"version", "10.0.11345"},
      {"mode", "install"},
      {"components", {"ManagementConsole", "NoSuch"}},
      {"installed_packages", Json::array()},
      {"removed_packages", Json::array()},
      {"exit_status", 1},
      {"install_result", nullptr},
      {"problems", Json::array()},
      {"error", "Unknown component id specified: NoSuch"},
      {"log", "/var/log/vaultmark-setup.log"},
  };
  EXPECT_EQ(doc, expected);
}

TEST_F(ResultDocument, ModeErrorAndLogOfOtherEnds) {
  // The report is made in the loop: g++ 12 at -O3 takes the strings of an
  // array of aggregates for possibly uninitialised on its unwinding path
  // (-Wmaybe-uninitialized), which a plain Release build would stop on.
  struct Case {
    const char* what;
    int exit_status;
    bool from_payload;
    // An int here, turned into the bool flag in the loop.
    int uninstall;
    const char* mode;
    // Null when the run succeeded; with status 1 and empty text the document gives a sentence
    // pointing at the log instead.
    Json error;
  } cases[] = {
      {"the installed uninstaller", 0, false, 0, "uninstall", nullptr},
      {"the setup program's --uninstall", 0, true, 1, "uninstall", nullptr},
      {"a failure without words still points somewhere", 1, true, 0, "install",
       "The run failed; the log /var/log/vaultmark-setup.log tells why."},
  };
  // Traced: from_payload false gives "uninstall" even with the flag 0; from_payload true gives
  // "uninstall" only with the flag 1, else "install".
  for (const Case& c : cases) {
    // state_ persists across iterations, so the flag is set again on every case.
    state_.options.uninstall = c.uninstall != 0;
    const RunReport report{c.exit_status, "", false};
    Json doc = document(report, nullptr, c.from_payload);
    EXPECT_EQ(doc["mode"], c.mode) << c.what;
    EXPECT_EQ(doc["error"], c.error) << c.what;
    EXPECT_EQ(doc["exit_status"], report.exit_status) << c.what;
    // No log was open in these runs.
    EXPECT_EQ(doc["log"], nullptr) << c.what;
  }
}

// The bits of a finished installation become named flags; the problems are
// the summary's, in English and without their line ends.
TEST_F(ResultDocument, FinishedInstallationNamesItsFlagsAndProblems) {
  // result is a bit set; the flags are expected in the order agent_started, module_built,
  // module_loaded, firewall_detected, mms_restart_failed.
  struct Case {
    int result;
    unsigned char firewall, mms;
    Json flags;
    std::vector<std::string> problems;
  } cases[] = {
      {7, 0, 0, {true, true, true, false, false}, {}},
      {3, 0, 0, {true, true, false, false, false}, {"- failed to load FrzDrv kernel module."}},
      // The firewall counts only with the agent running; the service
      // warning only where its byte meets the result's bits.
      {6, 1, 2, {false, true, true, true, true},
       {"- failed to start Norvane_agent.",
        "Warning: Failed to restart Norvane Managed Machine Service upon Norvane Harbor Suite 10 installation.\n"
        "Before starting Norvane Harbor Suite 10, try to restart the service manually."}},
  };
  for (const Case& c : cases) {
    // All three outcome fields are set on each case because state_ carries over from the previous
    // one.
    state_.outcome.steps = InstallResult::from_bits(static_cast<unsigned>(c.result));
    state_.outcome.firewall_detected = c.firewall;
    state_.outcome.mms_restart_failed = c.mms;
    Json doc = document({0, "", true});
    const Json flags = {
        {"agent_started", c.flags[0]},     {"module_built", c.flags[1]},
        {"module_loaded", c.flags[2]},     {"firewall_detected", c.flags[3]},
        {"mms_restart_failed", c.flags[4]},
    };
    // Traced: 7 sets the first three flags; 3 leaves module_loaded false and adds its problem
    // line; 6 leaves agent_started false, yet firewall_detected is still true while no firewall
    // problem is listed.
    EXPECT_EQ(doc["install_result"], flags) << c.result;
    EXPECT_EQ(doc["problems"], Json(c.problems)) << c.result;
    EXPECT_EQ(doc["error"], nullptr);
  }
}

// With a session: the packages the method installed (each once, none that
// it did not get to) and the components chosen on the page.
TEST_F(ResultDocument, SessionGivesPackagesAndComponents) {
  // Held for the whole test, these resources add install.xml to the fixture's file.
  FakeResources resources(model_test::Resources{{"vxsetup_linux.xml", kResources},
                           {"install.xml", "<msidb><product>Norvane Harbor Suite 10</product></msidb>"}});
  std::unique_ptr<Installer> made = session(std::make_unique<RecordingMethod>());
  Installer& installer = *made;
  InstallTransaction& t = installer.transaction();
  // The source owns the packages; the transaction's package list holds plain pointers to them.
  Package* agent = t.source.append(std::make_unique<FakePackage>("NorvaneAgentLinux"));
  Package* console = t.source.append(std::make_unique<FakePackage>("ManagementConsole"));
  t.packages.append(agent);
  t.packages.append(console);
  // The agent is listed twice and only it is marked done, so installed_packages names it once and
  // leaves out the console.
  t.packages.append(agent);
  agent->done = true;
  // Only the id of a component chosen on the page reaches "components".
  t.components.push_back({u"ManagementConsole", u"Service", 100, 1});
  // from_payload is false yet the mode is "install": with a session the mode comes from the
  // installer, not from the state.
  Json doc = document({1, "error: ManagementConsole-1.0-2.noarch: install failed", false}, &installer);
  EXPECT_EQ(doc["mode"], "install");
  EXPECT_EQ(doc["components"], Json({"ManagementConsole"}));
  EXPECT_EQ(doc["installed_packages"], Json({"NorvaneAgentLinux-1.0-2"}));
  EXPECT_EQ(doc["removed_packages"], Json::array());
  EXPECT_EQ(doc["error"], "error: ManagementConsole-1.0-2.noarch: install failed");
}

TEST_F(ResultDocument, RemovalGivesTheRecordedComponentsAndErasedPackages) {
  // With uninstall.xml present the session starts in uninstall mode (asserted below), and its
  // components and packages come from the recorded transaction.
  FakeResources resources(
      {{"vxsetup_linux.xml", kResources},
       {"uninstall.xml",
        "<install-transaction><component id=\"HarborSuiteAgent\"/><component id=\"ManagementConsole\"/>"
        "<package name=\"A\" version=\"1\" release=\"2\"/><package name=\"B\" version=\"3\" release=\"4\"/>"
        "</install-transaction>"}});
  std::unique_ptr<Installer> made = session(std::make_unique<RecordingMethod>());
  Installer& installer = *made;
  ASSERT_TRUE(installer.uninstall_mode());
  // Only the second recorded package is marked done, so removed_packages holds "B-3-4" alone,
  // written as name-version-release.
  installer.transaction().packages[1]->done = true;
  Json doc = document({0, "", false}, &installer, false);
  EXPECT_EQ(doc["mode"], "uninstall");
  EXPECT_EQ(doc["components"], Json({"HarborSuiteAgent", "ManagementConsole"}));
  EXPECT_EQ(doc["removed_packages"], Json({"B-3-4"}));
  EXPECT_EQ(doc["installed_packages"], Json::array());
}

// Bytes that are not UTF-8 (a file name in the message) do not make the
// document unreadable.
TEST_F(ResultDocument, TextsThatAreNotUtf8AreReplaced) {
  // \xE9 alone is not valid UTF-8; it comes out as the replacement character U+FFFD, whose UTF-8
  // bytes are EF BF BD.
  Json doc = document({1, "Cannot read /opt/caf\xE9.xml", false});
  EXPECT_EQ(doc["error"], "Cannot read /opt/caf\xEF\xBF\xBD.xml");
}

class ResultFile : public testing::Test {
 protected:
  // A umask of 077 would strip the group and other bits from a plain create, so getting 0644 shows
  // the mode is set whatever the umask; the umask is process-wide and is restored after each test.
  void SetUp() override { saved_mask_ = ::umask(077); }
  void TearDown() override { ::umask(saved_mask_); }
  TempDir dir_;
  mode_t saved_mask_ = 0;
};

TEST_F(ResultFile, ReadableByAllWhateverTheUmask) {
  std::string path = dir_.path() + "/result.json";
  ASSERT_FALSE(write_result_file(path, "{}\n").failed());
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(read_file(path), "{}\n");
}

// A link planted at the name is replaced by the file; what it pointed at
// stays as it was.
TEST_F(ResultFile, LinkAtTheNameIsReplacedNotFollowed) {
  std::string target = dir_.path() + "/precious";
  std::string path = dir_.path() + "/result.json";
  foundation_test::write_file(target, "keep me");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ASSERT_FALSE(write_result_file(path, "{\"exit_status\": 0}\n").failed());
  struct stat info;
  // lstat checks the name itself; stat would follow a link still left there to the target.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(ResultFile, PlacesThatCannotHoldItFail) {
  // Two places that fail: a directory at the file's name and a missing parent directory; each must
  // report failure with a non-empty description.
  ASSERT_EQ(::mkdir((dir_.path() + "/taken").c_str(), 0755), 0);
  for (const std::string& path : {dir_.path() + "/taken", dir_.path() + "/missing/result.json"}) {
    Common::Error error = write_result_file(path, "{}\n");
    EXPECT_TRUE(error.failed()) << path;
    EXPECT_FALSE(error.description().empty()) << path;
  }
}

struct ArgumentCase {
  const char* what;
  std::vector<const char*> words;  // after the program name
  const char* found;
};

class ResultFileArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ResultFileArgument, FoundWhereTheParserWouldTakeIt) {
  std::vector<char*> argv = {const_cast<char*>("vxsetup")};
  for (const char* w : GetParam().words) argv.push_back(const_cast<char*>(w));
  argv.push_back(nullptr);
  // The scan works on raw argv without the option parser, so the path is found even when another
  // option on the line is bad.
  const char* found = find_result_file_argument(static_cast<int>(argv.size() - 1), argv.data());
  if (!GetParam().found)
    EXPECT_EQ(found, nullptr) << GetParam().what;
  else
    EXPECT_STREQ(found, GetParam().found) << GetParam().what;
}

// The last --result-file wins, "--" ends the options, a longer option name that starts the same
// way does not match, and a trailing flag without its value gives null.
INSTANTIATE_TEST_SUITE_P(
    Lines, ResultFileArgument,
    testing::Values(ArgumentCase{"after a bad option", {"--bogus", "--result-file", "/r.json"}, "/r.json"},
                    ArgumentCase{"with =", {"--result-file=/r.json", "--bogus"}, "/r.json"},
                    ArgumentCase{"the last one", {"--result-file", "/a", "--result-file=/b"}, "/b"},
                    ArgumentCase{"without its argument", {"--auto", "--result-file"}, nullptr},
                    ArgumentCase{"another option's prefix", {"--result-files=/x"}, nullptr},
                    ArgumentCase{"after --", {"--", "--result-file", "/r.json"}, nullptr},
                    ArgumentCase{"none", {"--auto", "--id", "x"}, nullptr}),
    [](const auto& info) {
      std::string name;
      // gtest parameter names allow only letters, digits and underscores, so every other character
      // becomes '_': "with =" gives "with__".
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The handlers hand the failure's words on: English where the error has
// them, the reason an ExitError carries, the package report.
TEST(FailureWords, EachKindGivesItsWords) {
  struct Case {
    const char* what;
    // Each body either throws one kind of failure or returns a status.
    std::function<int()> body;
    int status;
    std::string words;
  };
  const Case cases[] = {
      {"translated error",
       []() -> int {
         // The error carries a translated text and an English one; the expected words are the
         // English one.
         FatalError e;
         e.set_text("Paket dkms nicht gefunden.");
         e.set_english_text("Cannot find package dkms.");
         throw e;
       },
       1, "Cannot find package dkms."},
      {"exit with a reason", []() -> int { throw ExitError(1, "vxsetup: bad argument --x: unknown option"); }, 1,
       "vxsetup: bad argument --x: unknown option"},
      {"framework error", []() -> int { throw Common::Error(Common::FE_ACCESS_DENIED, u"Cannot write key"); }, 1,
       "Cannot write key"},
      {"local error without text", []() -> int { throw LocalError(); }, 1, "Unknown error"},
      {"normal end", [] { return 0; }, 0, "(untouched)"},
  };
  for (const Case& c : cases) {
    // The sentinel shows when the handler left the words alone, as on a normal end.
    std::string words = "(untouched)";
    testing::internal::CaptureStderr();
    // Whatever the handler writes to standard error is captured and dropped; only the status and
    // the words are checked.
    int status = run_with_handlers(c.body, &words);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(words, c.words) << c.what;
  }
}

}  // namespace
