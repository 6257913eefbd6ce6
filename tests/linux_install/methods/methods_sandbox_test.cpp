// Both install methods against the real rpm tool and RPM library, inside the
// throwaway root: tiny packages built with rpmbuild are installed, erased and
// looked up. The rpm tool's database is a fresh one under a private HOME; the
// library method uses the product's /var/lib/rpm/Norvane.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux_install/base/errors.h"
#include "linux_install/base/reports.h"
#include "linux_install/base/setup_state.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/methods/install_methods.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package.h"
#include "linux_install/system/distribution.h"
#include "methods_support.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "ui/progress.h"

using namespace methods_test;

namespace {

#ifndef VX_IN_SANDBOX
#error "these tests change the root file system: they run only in the sandbox"
#endif

const char* const kHostile = "x'; touch /tmp/owned; '";

// The working directory of the whole run: the payload's "def_config",
// "rpmrc" and "macros" as loose resources, the test packages NAME.rpm beside
// them, a private HOME for the rpm tool's database, and the log.
struct Workspace {
  std::string dir;
  std::string log;
  std::string extract_dir;
};
Workspace* workspace = nullptr;

const std::vector<TestPackage>& test_packages() {
  static const std::vector<TestPackage> packages = {
      {.name = "vxtest-a"},
      {.name = "vxtest-old"},
      // Conflicts with an installed package and with one that is not there.
      {.name = "vxtest-new", .tags = "Conflicts: vxtest-old\nConflicts: vxtest-absent\n"},
      {.name = "vxtest-bad", .sections = "%pre\necho pre-script-failing >&2\nexit 3\n"},
      // Installs, but refuses to be erased.
      {.name = "vxtest-stuck", .sections = "%preun\necho preun-script-failing >&2\nexit 4\n"},
      {.name = "vxtest-sh", .tags = "Provides: /bin/sh\n"},
      {.name = "sed"},
      // Prints 100 long before the end: its post-install script talks a lot
      // and takes its time.
      {.name = "vxtest-slow",
       .sections = "%post\nhead -c 300000 /dev/zero | tr '\\0' x\necho\nsleep 2\n"},
      {.name = "vxtest-arch", .target = "s390x"},
  };
  return packages;
}

class MethodsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Under /srv, not /tmp: loose resources count only in directories no
    // other user can change.
    char pattern[] = "/srv/vx-methods-run.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    static Workspace w;
    w.dir = pattern;
    w.log = w.dir + "/setup.log";
    w.extract_dir = w.dir + "/extracted";
    ASSERT_EQ(mkdir(w.extract_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((w.dir + "/home").c_str(), 0700), 0);
    for (const char* name : {"def_config", "rpmrc", "macros"})
      write_file(w.dir + "/" + name, read_file(std::string(VX_SOURCE_DIR "/product/data/") + name));
    // The first resource request of the process finds loose files here,
    // beside the program that is said to run from this directory.
    reset_payload_for_tests((w.dir + "/vxsetup").c_str());
    // And the working directory, where an injected "touch vx-owned" would
    // leave its trace.
    ASSERT_EQ(chdir(w.dir.c_str()), 0);
    setenv("HOME", (w.dir + "/home").c_str(), 1);
    setup_state().helper_library_path = VX_BINARY_DIR "/helper/libvxsetup_helper.so";
    ASSERT_TRUE(open_setup_log(w.log.c_str()));
    setup_log().level = 3;
    for (const TestPackage& p : test_packages()) ASSERT_NE(build_rpm(p, w.dir, w.dir), "") << p.name;
    workspace = &w;
  }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new MethodsEnvironment);

std::unique_ptr<PackageRPM> package(const std::string& name, const std::string& directory = "") {
  std::string member = name + ".rpm";
  return std::make_unique<PackageRPM>(std::u16string(member.begin(), member.end()),
                                      directory.empty() ? workspace->extract_dir : directory);
}

bool rpm_tool_knows(const std::string& name) {
  return run_shell_command("rpm -q " + shell_quote(name)) == 0;
}

std::string report_text(const ReportFile& report) {
  std::rewind(report.get());
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, report.get())) > 0) text.append(chunk, n);
  return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a progress display shows after one announced package.
struct Progress {
  explicit Progress(uint32_t size = 1000) {
    open_package_progress(&progress, "Installing", size);
    start_item(&progress, size, "package", "summary");
  }
  PackageProgress progress;
};

// ---------------------------------------------------------------------------
// The rpm command-line method.

class CommandLineMethod : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallMethodRPM().prepare(); }
  InstallMethodRPM method;
};

TEST_F(CommandLineMethod, ChosenOnlyWhenTheRpmToolKnowsSed) {
  EXPECT_NE(dynamic_cast<InstallMethodRPMLib*>(choose_install_method(false).get()), nullptr);
  ASSERT_EQ(run_shell_command("rpm -i --justdb --nodeps sed.rpm"), 0);
  EXPECT_NE(dynamic_cast<InstallMethodRPM*>(choose_install_method(false).get()), nullptr);
  EXPECT_NE(dynamic_cast<InstallMethodRPMLib*>(choose_install_method(true).get()), nullptr);
}

TEST_F(CommandLineMethod, InstallReachesHundredPercentAndEraseRemoves) {
  auto a = package("vxtest-a");
  Progress p(a->size());
  LogMark log(workspace->log);
  method.install(*a, &p.progress);
  EXPECT_EQ(p.progress.last_item_percent, 100u);
  EXPECT_TRUE(rpm_tool_knows("vxtest-a"));
  EXPECT_EQ(read_file("/usr/share/vxtest-a/file"), "vxtest-a\n");
  std::string text = log.text();
  EXPECT_TRUE(contains(text, "Running 'rpm -U --percent --force --nodeps --nopostun '" + a->file_path() + "'':\n"))
      << text;
  EXPECT_TRUE(contains(text, "finished with exit code 0\n")) << text;

  method.erase(*a);
  EXPECT_FALSE(rpm_tool_knows("vxtest-a"));
  EXPECT_FALSE(exists("/usr/share/vxtest-a/file"));
}

// An erase that was interrupted is run again: what is gone counts as erased.
TEST_F(CommandLineMethod, EraseOfAMissingPackageCountsAsErased) {
  PackageDescr missing(u"vxtest-never", u"1.0", u"1");
  LogMark log(workspace->log);
  EXPECT_NO_THROW(method.erase(missing));
  EXPECT_TRUE(contains(log.text(), "Package vxtest-never-1.0-1 is not installed: nothing to erase\n")) << log.text();
  EXPECT_FALSE(contains(log.text(), "Running 'rpm -e")) << log.text();
}

TEST_F(CommandLineMethod, EraseThatFailsRaisesWithRpmsMessage) {
  auto stuck = package("vxtest-stuck");
  method.install(*stuck, nullptr);
  try {
    method.erase(*stuck);
    FAIL() << "no TransactionError";
  } catch (const TransactionError& e) {
    ASSERT_TRUE(e.report);
    EXPECT_EQ(std::ftell(e.report.get()), 0);  // handed over at its start
    EXPECT_TRUE(contains(report_text(e.report), "preun-script-failing")) << report_text(e.report);
  }
  EXPECT_TRUE(rpm_tool_knows("vxtest-stuck"));
}

// vxtest-new conflicts with the installed vxtest-old and with vxtest-absent,
// which is not installed: the old one is erased, the failed erase of the
// absent one only lands in the log, and the installation goes on (rpmbuild
// sorts the names in the header).
TEST_F(CommandLineMethod, ConflictingPackagesAreErasedFirst) {
  auto old_package = package("vxtest-old");
  method.install(*old_package, nullptr);
  ASSERT_TRUE(rpm_tool_knows("vxtest-old"));

  auto new_package = package("vxtest-new");
  LogMark log(workspace->log);
  method.install(*new_package, nullptr);
  EXPECT_FALSE(rpm_tool_knows("vxtest-old"));
  EXPECT_TRUE(rpm_tool_knows("vxtest-new"));
  std::string text = log.text();
  size_t erase_old = text.find("Running 'rpm -e -- 'vxtest-old'':");
  size_t erase_absent = text.find("Running 'rpm -e -- 'vxtest-absent'':");
  size_t install = text.find("Running 'rpm -U");
  ASSERT_NE(erase_old, std::string::npos) << text;
  ASSERT_NE(erase_absent, std::string::npos) << text;
  ASSERT_NE(install, std::string::npos) << text;
  // Both before the installation, in the header's order.
  EXPECT_LT(erase_old, install);
  EXPECT_LT(erase_absent, install);
  EXPECT_TRUE(contains(text, "package vxtest-absent is not installed")) << text;
}

TEST_F(CommandLineMethod, BinShIsProvidedOnceTheDatabaseHasAProvider) {
  EXPECT_FALSE(method.is_provided("/bin/sh"));
  ASSERT_EQ(run_shell_command("rpm -i --justdb --nodeps vxtest-sh.rpm"), 0);
  EXPECT_TRUE(method.is_provided("/bin/sh"));
  EXPECT_TRUE(method.is_provided("vxtest-sh"));
  EXPECT_FALSE(method.is_provided("vxtest-nothing"));
}

TEST_F(CommandLineMethod, LongPostInstallScriptIsWaitedFor) {
  auto slow = package("vxtest-slow");
  Progress p(slow->size());
  method.install(*slow, &p.progress);
  EXPECT_EQ(p.progress.last_item_percent, 100u);
  EXPECT_TRUE(rpm_tool_knows("vxtest-slow"));
}

// The "esx25" distribution's rpm knows neither --percent nor --nopostun: the item's
// progress stays where it was.
TEST_F(CommandLineMethod, Esx25CommandHasNoPercentages) {
  TempDir dir;
  write_file(dir.file("table"), "esx25.flags=LV_VIRTUOZZO\n");
  load_distribution_table_for_tests(dir.file("table").c_str());
  ASSERT_STREQ(distribution_name(), "esx25");
  auto a = package("vxtest-a");
  Progress p(a->size());
  LogMark log(workspace->log);
  method.install(*a, &p.progress);
  reset_distribution_for_tests();
  EXPECT_TRUE(rpm_tool_knows("vxtest-a"));
  EXPECT_EQ(p.progress.last_item_percent, 0u);
  EXPECT_TRUE(contains(log.text(), "Running 'rpm -U           --force --nodeps '" + a->file_path() + "'':"));
  method.erase(*a);
}

// Names and paths are single literal words for the shell and never options.
TEST_F(CommandLineMethod, HostileNamesStayLiteral) {
  EXPECT_FALSE(method.is_provided(kHostile));
  EXPECT_FALSE(method.is_provided("--version"));  // would print rpm's version and succeed
  PackageDescr hostile(std::u16string(kHostile, kHostile + std::strlen(kHostile)), u"1", u"1");
  // rpm is asked for exactly this name, and has never heard of it.
  LogMark log(workspace->log);
  EXPECT_NO_THROW(method.erase(hostile));
  EXPECT_TRUE(contains(log.text(), std::string("Package ") + kHostile + "-1-1 is not installed")) << log.text();

  std::string odd_dir = workspace->dir + "/it's; touch vx-owned; '$(touch vx-owned)";
  ASSERT_EQ(mkdir(odd_dir.c_str(), 0700), 0);
  auto a = package("vxtest-a", odd_dir);
  method.install(*a, nullptr);
  EXPECT_TRUE(rpm_tool_knows("vxtest-a"));
  method.erase(*a);

  EXPECT_FALSE(exists("/tmp/owned"));
  EXPECT_FALSE(exists(workspace->dir + "/vx-owned"));
}

// ---------------------------------------------------------------------------
// The RPM library method.

class LibraryMethod : public ::testing::Test {
 protected:
  void TearDown() override { open_resource_hook = &open_resource; }
  // Makes every configuration read fail: whatever still works needs none.
  static void hide_configuration() {
    open_resource_hook = [](const char* name) -> std::unique_ptr<Common::si_file> {
      if (std::strcmp(name, "rpmrc") == 0) return nullptr;
      return open_resource(name);
    };
  }
  InstallMethodRPMLib method;
};

TEST_F(LibraryMethod, InstallsIntoTheFreshPrivateDatabase) {
  EXPECT_FALSE(method.is_provided("perl"));
  auto a = package("vxtest-a");
  Progress p(a->size());
  LogMark log(workspace->log);
  method.install(*a, &p.progress);
  EXPECT_EQ(p.progress.last_item_percent, 100u);
  EXPECT_TRUE(exists("/var/lib/rpm/Norvane/rpmdb.sqlite"));
  EXPECT_EQ(read_file("/usr/share/vxtest-a/file"), "vxtest-a\n");
  EXPECT_TRUE(method.is_provided("vxtest-a"));
  EXPECT_FALSE(method.is_provided("perl"));
  EXPECT_TRUE(contains(log.text(), "Installing package vxtest-a-1.0\n"));

  // The same version again is no problem.
  Progress again(a->size());
  method.install(*a, &again.progress);
  EXPECT_EQ(again.progress.last_item_percent, 100u);

  LogMark erase_log(workspace->log);
  method.erase(*a);
  EXPECT_TRUE(contains(erase_log.text(), "Uninstalling vxtest-a-1.0-1\n"));
  EXPECT_FALSE(method.is_provided("vxtest-a"));
  EXPECT_FALSE(exists("/usr/share/vxtest-a/file"));
}

// Every transaction takes the library's root directory as it is at the time.
TEST_F(LibraryMethod, TransactionsUseTheCurrentRootDirectory) {
  TempDir root;
  auto* root_dir = static_cast<const char**>(resolve_symbol("rpmcliRootDir"));
  const char* saved = *root_dir;
  *root_dir = root.path().c_str();
  auto a = package("vxtest-a");
  EXPECT_NO_THROW(method.install(*a, nullptr));
  *root_dir = saved;
  EXPECT_EQ(read_file(root.file("usr/share/vxtest-a/file")), "vxtest-a\n");
  EXPECT_TRUE(exists(root.file("var/lib/rpm/Norvane/rpmdb.sqlite")));
  EXPECT_FALSE(method.is_provided("vxtest-a"));  // not in the real root's database
}

TEST_F(LibraryMethod, EraseOfAMissingPackageCountsAsErased) {
  PackageDescr missing(u"vxtest-never", u"1.0", u"1");
  LogMark log(workspace->log);
  EXPECT_NO_THROW(method.erase(missing));
  EXPECT_TRUE(contains(log.text(), "Package vxtest-never-1.0-1 is not installed: nothing to erase\n")) << log.text();
  EXPECT_FALSE(contains(log.text(), "Uninstalling vxtest-never")) << log.text();
}

TEST_F(LibraryMethod, EraseThatFailsIsAnInternalError) {
  auto stuck = package("vxtest-stuck");
  method.install(*stuck, nullptr);
  LogMark log(workspace->log);
  try {
    method.erase(*stuck);
    FAIL() << "no InternalError";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.line, 204);
    ASSERT_NE(e.text(), nullptr);
    EXPECT_TRUE(contains(e.text(), "Internal error at install_method_rpmlib:204: Cannot erase package "
                                   "vxtest-stuck-1.0-1"))
        << e.text();
  }
  EXPECT_TRUE(contains(log.text(), "preun-script-failing")) << log.text();
  EXPECT_TRUE(method.is_provided("vxtest-stuck"));
}

TEST_F(LibraryMethod, SystemComponentsNeedNoDatabase) {
  hide_configuration();
  for (const char* name : {"libX11.so.6", "glibc-common", "/bin/sh", "bash", "libfontconfig.so.1", "rpm-libs"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(method.is_provided(name));
  }
  EXPECT_THROW(method.is_provided("perl"), FatalError);  // this one goes to the database
}

// On x86_64 without the 32-bit PAM flag only the 32-bit library counts.
TEST_F(LibraryMethod, LibpamOnX86_64NeedsThe32BitLibrary) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  if (std::strstr(u.machine, "x86_64") == nullptr) GTEST_SKIP() << "not an x86_64 machine";
  ASSERT_FALSE(distribution_flag(LV_CHECK_32BIT_PAM));
  ASSERT_EQ(run_shell_command("rm -f /lib/libpam.so.0 /lib32/libpam.so.0 && mkdir -p /lib32 && "
                              "touch /lib/libpam.so.0"),
            0);
  hide_configuration();  // the answer comes from the files alone
  EXPECT_FALSE(method.is_provided("libpam.so.0"));
  EXPECT_FALSE(method.is_provided("libpam.so.0()(64bit)"));
  ASSERT_EQ(run_shell_command("touch /lib32/libpam.so.0"), 0);
  EXPECT_TRUE(method.is_provided("libpam.so.0"));
  (void)run_shell_command("rm -f /lib/libpam.so.0 /lib32/libpam.so.0");  // inside the sandbox, gone with it
}

TEST_F(LibraryMethod, FailingScriptletReportsTheLibraryOutput) {
  auto bad = package("vxtest-bad");
  LogMark log(workspace->log);
  try {
    method.install(*bad, nullptr);
    FAIL() << "no TransactionError";
  } catch (const TransactionError& e) {
    ASSERT_TRUE(e.report);
    EXPECT_EQ(std::ftell(e.report.get()), 0);
    std::string text = report_text(e.report);
    EXPECT_TRUE(contains(text, "pre-script-failing")) << text;
    EXPECT_TRUE(contains(text, "scriptlet failed, exit status 3")) << text;
  }
  EXPECT_TRUE(contains(log.text(), "RPMLib error: ")) << log.text();
  EXPECT_FALSE(method.is_provided("vxtest-bad"));
}

// A package for another architecture: the run fails and the report ends with
// the printed problem set.
TEST_F(LibraryMethod, TransactionProblemsArePrintedIntoTheReport) {
  auto foreign = package("vxtest-arch");
  try {
    method.install(*foreign, nullptr);
    FAIL() << "no TransactionError";
  } catch (const TransactionError& e) {
    std::string text = report_text(e.report);
    EXPECT_TRUE(contains(text, "package vxtest-arch-1.0-1.s390x is intended for a different architecture"))
        << text;
  }
}

// The configuration files are read from a private directory, which is gone
// afterwards, also when the read fails.
TEST_F(LibraryMethod, NoConfigurationCopiesAreLeftBehind) {
  auto leftovers = [] {
    std::vector<std::string> found;
    if (DIR* d = opendir("/tmp")) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "rpmrc" || name == "macros" || name.rfind("vxsetup-rpm.", 0) == 0) found.push_back(name);
      }
      closedir(d);
    }
    return found;
  };
  method.prepare();
  EXPECT_TRUE(leftovers().empty());
  hide_configuration();
  try {
    method.prepare();
    ADD_FAILURE() << "no error without rpmrc";
  } catch (const NoResourceError& e) {
    EXPECT_STREQ(e.text(), "Data file rpmrc not found");
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LibraryMethod, HostileNamesStayLiteral) {
  EXPECT_FALSE(method.is_provided(kHostile));
  PackageDescr hostile(std::u16string(kHostile, kHostile + std::strlen(kHostile)), u"1", u"1");
  LogMark log(workspace->log);
  EXPECT_NO_THROW(method.erase(hostile));
  EXPECT_TRUE(contains(log.text(), std::string("Package ") + kHostile + "-1-1 is not installed")) << log.text();

  std::string odd_dir = workspace->dir + "/lib's; touch vx-owned; '$(touch vx-owned)";
  ASSERT_EQ(mkdir(odd_dir.c_str(), 0700), 0);
  auto a = package("vxtest-a", odd_dir);
  method.install(*a, nullptr);
  EXPECT_TRUE(method.is_provided("vxtest-a"));
  method.erase(*a);

  EXPECT_FALSE(exists("/tmp/owned"));
  EXPECT_FALSE(exists(workspace->dir + "/vx-owned"));
}

}  // namespace
