// Both install methods against the real rpm tool and RPM library, inside the
// throwaway root: tiny packages built with rpmbuild are installed, erased and
// looked up. The rpm tool's database is a fresh one under a private HOME; the
// library method uses the product's /var/lib/rpm/Norvane.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <dirent.h>
#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/reports.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/methods/install_methods.h"
#include "common/memory_file.h"
#include "common/ustring.h"
#include "linux_install/model/description.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/install_transaction.h"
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
// "rpmrc", "macros" and "rpm_macros" as loose resources, the test packages NAME.rpm beside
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
      // Starts a child the naive way: it keeps rpm's standard output open
      // for twelve seconds after rpm has ended.
      {.name = "vxtest-daemon", .sections = "%post\n(sleep 12 &)\n"},
      // Two sets share vxtest-ty; vxtest-cyc-a and vxtest-cyc-b require
      // each other.
      {.name = "vxtest-ty"},
      {.name = "vxtest-tx", .tags = "Requires: vxtest-ty\n"},
      {.name = "vxtest-tz", .tags = "Requires: vxtest-ty\n"},
      {.name = "vxtest-cyc-a", .tags = "Requires: vxtest-cyc-b\n"},
      {.name = "vxtest-cyc-b", .tags = "Requires: vxtest-cyc-a\n"},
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
    // The RPM library's own defaults, which the payload carries the same way.
    write_file(w.dir + "/rpm_macros", read_file("/usr/lib/rpm/macros"));
    // The brand of the uninstall descriptions the transaction tests write.
    write_file(w.dir + "/vxsetup_linux.xml",
               "<resources><string name=\"brand_name\">VxTest</string>"
               "<string name=\"product_short_name\">Cycles</string></resources>");
    // The first resource request of the process finds loose files here,
    // beside the program that is said to run from this directory.
    reset_payload_for_tests((w.dir + "/vxsetup").c_str());
    // And the working directory, where an injected "touch vx-owned" would
    // leave its trace.
    ASSERT_EQ(chdir(w.dir.c_str()), 0);
    setenv("HOME", (w.dir + "/home").c_str(), 1);
    bind_helper_library(VX_BINARY_DIR "/helper/libvxsetup_helper.so");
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
                                      directory.empty() ? workspace->extract_dir : directory, SystemVersions{});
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

std::unique_ptr<Common::XmlElement> parse_document(const std::string& text) {
  Common::MemoryFile file(text);
  Common::XmlReadResult read = Common::read_xml_document(file);
  if (!read.ok) return nullptr;
  return std::move(read.root);
}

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
  SystemFacts facts;
  EXPECT_NE(dynamic_cast<InstallMethodRPMLib*>(choose_install_method(false, facts).get()), nullptr);
  ASSERT_EQ(run_shell_command("rpm -i --justdb --nodeps sed.rpm"), 0);
  EXPECT_NE(dynamic_cast<InstallMethodRPM*>(choose_install_method(false, facts).get()), nullptr);
  EXPECT_NE(dynamic_cast<InstallMethodRPMLib*>(choose_install_method(true, facts).get()), nullptr);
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

// A package script that leaves a child holding rpm's standard output (a
// daemon started the naive way) does not hold the installation up: it takes
// about as long as rpm -U of the package, not as long as the child lives.
TEST_F(CommandLineMethod, ChildOfAPackageScriptDoesNotHoldTheInstallationUp) {
  using Clock = std::chrono::steady_clock;
  auto daemon = package("vxtest-daemon");
  auto started = Clock::now();
  ASSERT_EQ(run_shell_command("rpm -U --force --nodeps " + shell_quote(daemon->file_path())), 0);
  double plain = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(run_shell_command("rpm -e vxtest-daemon"), 0);

  Progress p(daemon->size());
  started = Clock::now();
  method.install(*daemon, &p.progress);
  double ours = std::chrono::duration<double>(Clock::now() - started).count();
  RecordProperty("rpm_U_seconds", std::to_string(plain));
  RecordProperty("method_seconds", std::to_string(ours));
  EXPECT_TRUE(rpm_tool_knows("vxtest-daemon"));
  EXPECT_EQ(p.progress.last_item_percent, 100u);
  // rpm's own time, the second the output is read after rpm's end, and room
  // for a busy machine: far below the twelve seconds the child lives.
  EXPECT_LT(ours, plain + 3.0) << "rpm -U " << plain << " s, the method " << ours << " s";
  EXPECT_LT(ours, 6.0);
  method.erase(*daemon);
}

// rpm refuses to erase a package of a requirement cycle on its own; the
// cycle goes in one "rpm -e", and a second try finds nothing left to do.
TEST_F(CommandLineMethod, RequirementCycleIsErasedInOneStep) {
  auto a = package("vxtest-cyc-a");
  auto b = package("vxtest-cyc-b");
  method.install(*a, nullptr);
  method.install(*b, nullptr);
  try {
    method.erase(*a);
    ADD_FAILURE() << "rpm erased one package of the cycle alone";
  } catch (const TransactionError& e) {
    EXPECT_TRUE(contains(report_text(e.report), "is needed by")) << report_text(e.report);
  }
  ASSERT_TRUE(rpm_tool_knows("vxtest-cyc-a"));

  LogMark log(workspace->log);
  method.erase_together({a.get(), b.get()});
  EXPECT_FALSE(rpm_tool_knows("vxtest-cyc-a"));
  EXPECT_FALSE(rpm_tool_knows("vxtest-cyc-b"));
  EXPECT_TRUE(contains(log.text(), "Running 'rpm -e -- 'vxtest-cyc-a-1.0-1' 'vxtest-cyc-b-1.0-1'':")) << log.text();

  LogMark again(workspace->log);
  EXPECT_NO_THROW(method.erase_together({a.get(), b.get()}));
  EXPECT_TRUE(contains(again.text(), "Package vxtest-cyc-b-1.0-1 is not installed: nothing to erase")) << again.text();
  EXPECT_FALSE(contains(again.text(), "Running 'rpm -e")) << again.text();
}

// Two sets that share a package and two packages that require each other,
// installed and removed with the rpm tool as a whole run does it: the
// install run writes the uninstall description, and a removal that knows
// only that description (as the installed uninstaller does) erases every
// package once, each before what it requires, the cycle in one step.
TEST_F(CommandLineMethod, SharedAndCyclicPackagesInstallAndUninstall) {
  const char* names[] = {"vxtest-ty", "vxtest-tx", "vxtest-tz", "vxtest-cyc-b", "vxtest-cyc-a"};
  const std::string directory = "/usr/lib/VxTest/Cycles/uninstall";
  ASSERT_EQ(run_shell_command("mkdir -p " + directory), 0);
  {
    PackageList source(true);
    for (const char* name : names) source.append(package(name));
    ProductInfo info;
    info[PI_PRODUCT_SHORT] = u"Cycles";
    InstallTransaction install(source, method, false);
    install.product_info = &info;
    // The first set {tY, tX}, the second {tZ, tY}, the third {cB, cA}.
    for (const char* name : {"vxtest-ty", "vxtest-tx", "vxtest-tz", "vxtest-ty", "vxtest-cyc-b", "vxtest-cyc-a"})
      install.packages.append(source.find_by_name(Common::widen(name)));
    install.run_install();
  }
  for (const char* name : names) EXPECT_TRUE(rpm_tool_knows(name)) << name;

  std::string text = read_file(directory + "/uninstall.xml");
  auto root = parse_document(text);
  ASSERT_NE(root, nullptr) << text;
  EXPECT_EQ(root->attribute_narrow("method"), "rpm");
  std::vector<std::string> listed;
  for (size_t i = 0; i < root->child_count(); ++i)
    if (root->child(i)->name_is("package")) listed.push_back(root->child(i)->attribute_narrow("name"));
  // tY once, after both packages that need it; the cycle together.
  EXPECT_EQ(listed, (std::vector<std::string>{"vxtest-tx", "vxtest-tz", "vxtest-ty", "vxtest-cyc-b", "vxtest-cyc-a"}));

  // The removal: packages known only by the description, the method it
  // records.
  SystemFacts facts;
  std::unique_ptr<InstallMethod> recorded = choose_install_method(true, root->attribute_narrow("method"), facts);
  ASSERT_NE(dynamic_cast<InstallMethodRPM*>(recorded.get()), nullptr);
  PackageList described(true);
  read_package_descriptions(described, *root);
  InstallTransaction removal(described, *recorded, true);
  read_transaction(removal, *root);
  LogMark log(workspace->log);
  EXPECT_TRUE(removal.run_uninstall().empty());
  for (const char* name : names) EXPECT_FALSE(rpm_tool_knows(name)) << name;
  std::string erased = log.text();
  std::vector<size_t> at;
  for (const char* command : {"Running 'rpm -e -- 'vxtest-tx-1.0-1'':", "Running 'rpm -e -- 'vxtest-tz-1.0-1'':",
                              "Running 'rpm -e -- 'vxtest-ty-1.0-1'':",
                              "Running 'rpm -e -- 'vxtest-cyc-b-1.0-1' 'vxtest-cyc-a-1.0-1'':"}) {
    at.push_back(erased.find(command));
    EXPECT_NE(at.back(), std::string::npos) << command << "\n" << erased;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << erased;
  EXPECT_FALSE(contains(erased, "finished with exit code 256")) << erased;
  EXPECT_FALSE(contains(erased, "is needed by")) << erased;
  ASSERT_EQ(run_shell_command("rm -rf /usr/lib/VxTest"), 0);
}

// The "esx25" distribution's rpm knows neither --percent nor --nopostun: the item's
// progress stays where it was.
TEST_F(CommandLineMethod, Esx25CommandHasNoPercentages) {
  TempDir dir;
  write_file(dir.file("table"), "esx25.flags=LV_VIRTUOZZO\n");
  SystemFacts::Sources sources;
  sources.table_file = dir.file("table");
  SystemFacts facts(std::move(sources));
  ASSERT_STREQ(facts.distribution_name(), "esx25");
  // The method of the rpm tool, set up for the detected distribution.
  std::unique_ptr<InstallMethod> esx25 = choose_install_method(false, "rpm", facts);
  auto a = package("vxtest-a");
  Progress p(a->size());
  LogMark log(workspace->log);
  esx25->install(*a, &p.progress);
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

// On x86_64 without the 32-bit PAM flag only a 32-bit library counts, in
// any of the places the systems keep one; a 64-bit or damaged file of that
// name does not.
TEST_F(LibraryMethod, LibpamOnX86_64NeedsThe32BitLibrary) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  if (std::strstr(u.machine, "x86_64") == nullptr) GTEST_SKIP() << "not an x86_64 machine";
  hide_configuration();  // the answer comes from the files alone
  auto elf = [](unsigned char elf_class) {
    std::string header = "\x7f" "ELF";
    header += static_cast<char>(elf_class);
    header += std::string("\x01\x01", 2);
    header.resize(64, '\0');
    return header;
  };
  const std::vector<std::string> places = {"/lib32", "/usr/lib32", "/usr/lib", "/usr/lib/i386-linux-gnu"};
  auto clear = [&] {
    std::string command = "rm -f /lib/libpam.so.0";
    for (const std::string& place : places) command += " " + place + "/libpam.so.0";
    ASSERT_EQ(run_shell_command(command), 0);  // inside the sandbox, gone with it
  };
  clear();
  EXPECT_FALSE(method.is_provided("libpam.so.0"));
  struct Case {
    std::string path;
    std::string content;
    bool provided;
  };
  const Case cases[] = {
      {"/lib32/libpam.so.0", elf(ELFCLASS32), true},
      {"/usr/lib32/libpam.so.0", elf(ELFCLASS32), true},
      {"/usr/lib/libpam.so.0", elf(ELFCLASS32), true},  // the RHEL family's place
      {"/usr/lib/i386-linux-gnu/libpam.so.0", elf(ELFCLASS32), true},
      {"/usr/lib/libpam.so.0", elf(ELFCLASS64), false},
      {"/lib32/libpam.so.0", "", false},
      {"/lib32/libpam.so.0", "\x7f" "ELF", false},  // cut short
      {"/usr/lib32/libpam.so.0", std::string("\x7f" "ELG" "\x01", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.content.size()));
    clear();
    ASSERT_EQ(run_shell_command("mkdir -p " + c.path.substr(0, c.path.rfind('/'))), 0);
    write_file(c.path, c.content);
    EXPECT_EQ(method.is_provided("libpam.so.0"), c.provided);
    EXPECT_EQ(method.is_provided("libpam.so.0()(64bit)"), c.provided);
  }
  // A directory of that name is no library.
  clear();
  ASSERT_EQ(run_shell_command("mkdir -p /lib32/libpam.so.0"), 0);
  EXPECT_FALSE(method.is_provided("libpam.so.0"));
  ASSERT_EQ(run_shell_command("rmdir /lib32/libpam.so.0"), 0);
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
        if (name == "rpmrc" || name == "macros" || name == "rpm_macros" || name.rfind("vxsetup-rpm.", 0) == 0) found.push_back(name);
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
