// The product services through init scripts of the test's own, the Safe
// Partition tool stand-in, and an older generation's uninstaller stand-in.
#include <gtest/gtest.h>

#include "payload/payload.h"
#include "resources/resource_access.h"
#include "tests/linux_install/system/sandbox_support.h"

namespace {

using namespace system_test;

// SetUp deletes both scripts, so each test starts only the services whose scripts it writes
// itself.
constexpr const char* kMms = "/etc/init.d/norvane_mms";
constexpr const char* kAgent = "/etc/init.d/norvane_agent";

class Services : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::error_code ignored;
    std::filesystem::remove(kMms, ignored);
    std::filesystem::remove(kAgent, ignored);
    std::filesystem::create_directories("/etc/init.d");
  }
  // An init script that records each action and answers "status" with the
  // given exit code.
  void script(const char* path, int status_code) {
    // Each call appends the script's base name and its action to services.log, for example
    // "norvane_mms status". Only "status" exits with the given code; every other action exits 0.
    make_executable(path, std::string("#!/bin/sh\necho \"${0##*/} $1\" >> ") + dir_.file("services.log") +
                              "\n[ \"$1\" = status ] && exit " + std::to_string(status_code) + "\nexit 0\n");
  }
  std::vector<std::string> actions() { return lines_of(read_file(dir_.file("services.log"))); }
  // A null argument leaves that file untouched rather than removing it, so a loop over cases must
  // delete both files first.
  void tables(const char* ipv4, const char* ipv6) {
    if (ipv4) write_file(dir_.file("ip_tables_names"), ipv4);
    if (ipv6) write_file(dir_.file("ip6_tables_names"), ipv6);
  }
};

TEST_F(Services, StartsBothAndRecordsARunningAgent) {
  script(kMms, 0);
  script(kAgent, 0);
  InstallOutcome outcome = start();
  // Each service is started and then asked for its status before the next one is started.
  EXPECT_EQ(actions(), (std::vector<std::string>{"norvane_mms start", "norvane_mms status", "norvane_agent start",
                                                 "norvane_agent status"}));
  EXPECT_TRUE(outcome.steps.has(InstallStep::agent_started));
  EXPECT_EQ(outcome.mms_restart_failed, 0);
  // Neither tables file was written, so no filter is found even though the agent runs.
  EXPECT_EQ(outcome.firewall_detected, 0);  // no packet filter tables
}

TEST_F(Services, ManagedMachineServiceThatDoesNotRunIsRecorded) {
  script(kMms, 1);
  EXPECT_EQ(start().mms_restart_failed, 1);
}

// With no agent script, the agent_started bit stays set and the filter check does not count the
// tables, though both name "filter".
TEST_F(Services, WithoutTheAgentScriptNoAgentResultIsRecorded) {
  script(kMms, 0);
  tables("filter\n", "filter\n");
  InstallOutcome outcome = start();
  EXPECT_EQ(actions(), (std::vector<std::string>{"norvane_mms start", "norvane_mms status"}));
  EXPECT_TRUE(outcome.steps.has(InstallStep::agent_started));
  EXPECT_EQ(outcome.firewall_detected, 0);
}

// The status answer 3 marks the agent as not running. That clears its bit, writes the summary
// message to the log and leaves firewall_detected at 0 despite the tables.
TEST_F(Services, AgentThatDoesNotRunClearsItsBitAndSkipsTheFilterCheck) {
  script(kAgent, 3);
  tables("filter\n", "filter\n");
  InstallOutcome outcome = start();
  EXPECT_FALSE(outcome.steps.has(InstallStep::agent_started));
  EXPECT_EQ(outcome.firewall_detected, 0);
  EXPECT_TRUE(contains(log_.text(), english_text(Msg::kSummaryAgentNotStarted))) << log_.text();
  // Without this, an empty message text would make the contains check above pass on any log.
  EXPECT_STRNE(english_text(Msg::kSummaryAgentNotStarted), "");
}

TEST_F(Services, PacketFilterOfEitherProtocolIsDetected) {
  struct Case {
    const char* ipv4;  // null: no such file
    const char* ipv6;
    bool detected;
  };
  // An empty file for one protocol does not hide a table listed for the other. For example, "" for
  // IPv4 with "filter" for IPv6 counts as detected.
  const Case cases[] = {
      {"", "filter\n", true},
      {"filter\nnat\n", nullptr, true},
      {nullptr, "mangle", true},
      {"", "", false},
      {nullptr, nullptr, false},
  };
  // Only the agent script exists. The filter check needs a running agent, and a missing MMS script
  // does not stop it.
  script(kAgent, 0);
  for (const Case& c : cases) {
    std::error_code ignored;
    std::filesystem::remove(dir_.file("ip_tables_names"), ignored);
    std::filesystem::remove(dir_.file("ip6_tables_names"), ignored);
    tables(c.ipv4, c.ipv6);
    // firewall_detected is a count, 1 or 0, not a bool.
    EXPECT_EQ(start().firewall_detected, c.detected ? 1 : 0)
        << (c.ipv4 ? c.ipv4 : "(none)") << " / " << (c.ipv6 ? c.ipv6 : "(none)");
  }
}

TEST_F(Services, StopsTheServicesWhoseScriptsCanRun) {
  script(kMms, 0);
  script(kAgent, 0);
  stop_services();
  EXPECT_EQ(actions(), (std::vector<std::string>{"norvane_mms stop", "norvane_agent stop"}));
  // Without the execute bit the MMS script is skipped. The log is deleted first so that the second
  // list holds only the second run's actions.
  chmod(kMms, 0644);
  std::filesystem::remove(dir_.file("services.log"));
  stop_services();
  EXPECT_EQ(actions(), std::vector<std::string>{"norvane_agent stop"});
}

TEST_F(Services, AServiceThatDoesNotStopIsLogged) {
  // This script exits 1 and writes nothing to services.log, so only the agent's action appears
  // below.
  make_executable(kMms, "#!/bin/sh\nexit 1\n");
  script(kAgent, 0);
  stop_services();
  EXPECT_TRUE(contains(log_.text(), "/etc/init.d/norvane_mms stop failed with status 1")) << log_.text();
  EXPECT_FALSE(contains(log_.text(), "norvane_agent stop failed")) << log_.text();
  EXPECT_EQ(actions(), std::vector<std::string>{"norvane_agent stop"});  // the next one is still stopped
}

// --- the Safe Partition ------------------------------------------------------

using SafePartition = SandboxTest;

TEST_F(SafePartition, PresentOnlyWhenTheToolListsIt) {
  EXPECT_FALSE(safe_partition_present());
  standins_.set("safe_partition", "");
  EXPECT_TRUE(safe_partition_present());
  // A tool that cannot be run counts as no partition.
  chmod("/usr/sbin/vaultmarkcmd", 0644);
  EXPECT_FALSE(safe_partition_present());
}

TEST_F(SafePartition, UnattendedUninstallDeletesItWithoutAsking) {
  standins_.set("safe_partition", "");
  Outcome outcome = capture([&] { offer_safe_partition_deletion(dialogs_); });
  EXPECT_EQ(standins_.calls(), (std::vector<std::string>{"vaultmarkcmd --list", "vaultmarkcmd --nsp_delete"}));
  EXPECT_FALSE(std::filesystem::exists(standins_.path("safe_partition")));
  EXPECT_EQ(outcome.out, message(Msg::kSafePartitionDeleted) + "\n");
}

TEST_F(SafePartition, FailedDeletionIsReported) {
  standins_.set("safe_partition", "");
  standins_.set("vaultmarkcmd.status", "1\n");
  Outcome outcome = capture([&] { offer_safe_partition_deletion(dialogs_); });
  EXPECT_TRUE(std::filesystem::exists(standins_.path("safe_partition")));
  EXPECT_EQ(outcome.out, message(Msg::kSafePartitionKept) + "\n");
}

TEST_F(SafePartition, NothingToOfferWithoutAPartition) {
  Outcome outcome = capture([&] { offer_safe_partition_deletion(dialogs_); });
  EXPECT_EQ(standins_.calls(), std::vector<std::string>{"vaultmarkcmd --list"});
  EXPECT_EQ(outcome.out, "");
}

// --- the older product generation --------------------------------------------

// The brand directory comes from the product's resource document.
std::unique_ptr<Common::si_file> open_product_resource(const char* name) {
  // Only the product's resource document is served; any other name gets null.
  if (std::string(name) != "vxsetup_linux.xml") return nullptr;
  return open_file_stream(VX_SOURCE_DIR "/product/resource/vxsetup_linux.xml");
}

class OlderGeneration : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::error_code ignored;
    std::filesystem::remove_all("/usr/lib/Norvane", ignored);
    // The original opener is kept for TearDown, and the payload state is reset each time the
    // opener changes.
    saved_opener_ = open_resource_hook;
    reset_payload_for_tests();
    open_resource_hook = open_product_resource;
    // The brand name forms the /usr/lib/Norvane directory that the older-generation search looks
    // in.
    ASSERT_EQ(resource_text("brand_name"), "Norvane");
  }
  void TearDown() override {
    open_resource_hook = saved_opener_;
    reset_payload_for_tests();
    SandboxTest::TearDown();
  }
  void install_older(const std::string& product) {
    std::string command = std::string(VX_SOURCE_DIR "/tests/standins/install --older ") + shell_word(product);
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Single quotes make the product name reach the install script as one argument, spaces and ";"
  // included.
  static std::string shell_word(const std::string& text) { return "'" + text + "'"; }

  std::unique_ptr<Common::si_file> (*saved_opener_)(const char*) = nullptr;
};

TEST_F(OlderGeneration, RecognisesTheVersionsThatMustBeRemoved) {
  struct Case {
    const char* version;
    bool older;
  };
  // Versions below 9.8 are older, whether written with two parts or three. 9.8, 10.0.11345 and an
  // empty version are not.
  const Case cases[] = {{"9.7", true}, {"9.5", true}, {"9.7.2150", true}, {"9.8", false}, {"10.0.11345", false},
                        {"", false}};
  install_older("HarborSuite");
  for (const Case& c : cases) {
    standins_.set("uninstall.version", std::string(c.version) + "\n");
    // The result is the uninstaller's full path, or "" when there is none.
    EXPECT_EQ(find_older_generation(), c.older ? "/usr/lib/Norvane/HarborSuite/uninstall/uninstall" : "")
        << c.version;
  }
}

TEST_F(OlderGeneration, NothingInstalledMeansNoOlderGeneration) {
  EXPECT_EQ(find_older_generation(), "");
  // A product directory without an uninstaller is no older generation either.
  std::filesystem::create_directories("/usr/lib/Norvane/Empty");
  EXPECT_EQ(find_older_generation(), "");
}

TEST_F(OlderGeneration, UninstallerThatCannotRunIsNoOlderGeneration) {
  install_older("HarborSuite");
  chmod("/usr/lib/Norvane/HarborSuite/uninstall/uninstall", 0644);
  EXPECT_EQ(find_older_generation(), "");
}

TEST_F(OlderGeneration, ProductDirectoryNameIsOneShellWord) {
  install_older("Harbor Suite;touch vx-injected");
  // Run from the test's directory, where the injected command would leave
  // its file.
  std::filesystem::path before = std::filesystem::current_path();
  // The working directory is restored before the checks, whatever the search returns.
  std::filesystem::current_path(dir_.path());
  std::string found = find_older_generation();
  std::filesystem::current_path(before);
  EXPECT_EQ(found, "/usr/lib/Norvane/Harbor Suite;touch vx-injected/uninstall/uninstall");
  // Had the name been split by a shell, "touch vx-injected" would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("vx-injected")));
}

}  // namespace
