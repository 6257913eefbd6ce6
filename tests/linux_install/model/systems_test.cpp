// What the setup program makes of the systems it is installed on: for each
// system (its os-release and marker files, kernel release and C library) the
// entry of the shipped distribution table, its flags, and the packages the
// shipped installer description and the requirement rewrites choose.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "linux_install/model/package_set.h"
#include "linux_install/system/distribution.h"
#include "model_support.h"

using namespace model_test;

namespace {

// Both paths are built from the macro VX_SOURCE_DIR, so the test reads the distribution table and
// the installer description as they sit in the source tree.
const std::string kTable = std::string(VX_SOURCE_DIR) + "/product/data/def_config";
const std::string kInstallXml = std::string(VX_SOURCE_DIR) + "/product/data/install.xml";

// One row per system. The first fields are the inputs that go to Environment and the files written
// below its root; the fields after "Expected" are what detection and package choice must produce.
struct System {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, text
  const char* kernel;
  const char* libc;  // the running C library's answer ("": none)
  // Rows that have os-release give a libc answer and no link. The older rows give an empty answer
  // and a link target instead.
  const char* libc_link;  // target of /lib/libc.so.6, or null
  // Expected:
  const char* name;  // null: no entry
  // Compared bit by bit for the eight bits from 1 to 0x80 only, so a higher bit set here would go
  // unchecked.
  int flags;
  // Index 0 is the chosen module package and index 1 the chosen C library package. The
  // NameDependency checks at the end of the test rely on both positions.
  std::vector<std::string> agent_packages;  // the agent set's packages
};

// The caller passes ID with its own quotes where a row wants the quoted form, such as "\"rhel\"",
// and bare otherwise, so both spellings are exercised. ID_LIKE is written only when like is given.
// For example, os_release("debian", "12") gives NAME, ID=debian, VERSION_ID="12", PRETTY_NAME and
// HOME_URL lines, with no ID_LIKE line.
std::string os_release(const char* id, const char* version, const char* like = nullptr) {
  std::string text = std::string("NAME=\"Some Linux\"\nID=") + id + "\nVERSION_ID=\"" + version + "\"\n";
  if (like) text += std::string("ID_LIKE=\"") + like + "\"\n";
  return text + "PRETTY_NAME=\"Some Linux " + version + "\"\nHOME_URL=\"https://example.org/\"\n";
}

// The package choice most rows expect. The Debian 3.0 row and the row with nothing to detect
// expect the compat C library package instead, and Debian 3.0 also expects the other module.
const std::vector<std::string> kToday = {"frzdrv26_modules", "norvane-glibc", "HarborSuiteAgent"};
constexpr int kHeaders = LV_DKMS_NO_CLEAN_KERNEL;
// The Ubuntu set is the headers flag plus LV_TUNE_CJK_TERMINAL.
constexpr int kUbuntu = LV_TUNE_CJK_TERMINAL | LV_DKMS_NO_CLEAN_KERNEL;

const System kSystems[] = {
    {"RHEL 8.9",
     {{"/etc/os-release", os_release("\"rhel\"", "8.9", "fedora")},
      {"/etc/redhat-release", "Red Hat Enterprise Linux release 8.9 (Ootpa)\n"}},
     "4.18.0-513.5.1.el8_9.x86_64", "2.28", nullptr, "rhel8", kHeaders, kToday},
    {"RHEL 9.4",
     {{"/etc/os-release", os_release("\"rhel\"", "9.4", "fedora")},
      {"/etc/redhat-release", "Red Hat Enterprise Linux release 9.4 (Plow)\n"}},
     "5.14.0-427.13.1.el9_4.x86_64", "2.34", nullptr, "rhel9", kHeaders, kToday},
    {"RHEL 10.0", {{"/etc/os-release", os_release("\"rhel\"", "10.0", "centos fedora")}},
     "6.12.0-55.9.1.el10_0.x86_64", "2.39", nullptr, "rhel10", kHeaders, kToday},
    {"Rocky Linux 9.3: like rhel",
     {{"/etc/os-release", os_release("\"rocky\"", "9.3", "rhel centos fedora")},
      {"/etc/redhat-release", "Rocky Linux release 9.3 (Blue Onyx)\n"}},
     "5.14.0-362.8.1.el9_3.x86_64", "2.34", nullptr, "rhel9", kHeaders, kToday},
    {"AlmaLinux 8.10: 8, not 10", {{"/etc/os-release", os_release("\"almalinux\"", "8.10", "rhel centos fedora")}},
     "4.18.0-553.el8_10.x86_64", "2.28", nullptr, "rhel8", kHeaders, kToday},
    {"Rocky Linux 10.0", {{"/etc/os-release", os_release("\"rocky\"", "10.0", "rhel centos fedora")}},
     "6.12.0-55.12.1.el10_0.x86_64", "2.39", nullptr, "rhel10", kHeaders, kToday},
    {"SLES 15 SP5",
     {{"/etc/os-release", os_release("\"sles\"", "15.5", "suse")},
      {"/etc/issue", "Welcome to SUSE Linux Enterprise Server 15 SP5  (x86_64) - Kernel \\r (\\l).\n"}},
     "5.14.21-150500.53-default", "2.31", nullptr, "sles15", kHeaders, kToday},
    {"Ubuntu 20.04",
     {{"/etc/os-release", os_release("ubuntu", "20.04", "debian")},
      {"/etc/issue", "Ubuntu 20.04.6 LTS \\n \\l\n\n"},
      {"/etc/debian_version", "bullseye/sid\n"}},
     "5.4.0-182-generic", "2.31", nullptr, "ubuntu2004", kUbuntu, kToday},
    {"Ubuntu 22.04",
     {{"/etc/os-release", os_release("ubuntu", "22.04", "debian")},
      {"/etc/issue", "Ubuntu 22.04.4 LTS \\n \\l\n\n"},
      {"/etc/debian_version", "bookworm/sid\n"}},
     "5.15.0-105-generic", "2.35", nullptr, "ubuntu2204", kUbuntu, kToday},
    {"Ubuntu 24.04",
     {{"/etc/os-release", os_release("ubuntu", "24.04", "debian")},
      {"/etc/issue", "Ubuntu 24.04 LTS \\n \\l\n\n"},
      {"/etc/debian_version", "trixie/sid\n"}},
     "6.8.0-31-generic", "2.39", nullptr, "ubuntu2404", kUbuntu, kToday},
    {"Ubuntu 23.10: no entry of its own, its /etc/issue still says Ubuntu",
     {{"/etc/os-release", os_release("ubuntu", "23.10", "debian")}, {"/etc/issue", "Ubuntu 23.10 \\n \\l\n\n"}},
     "6.5.0-9-generic", "2.38", nullptr, "ubuntu", kUbuntu, kToday},
    {"Debian 11",
     {{"/etc/os-release", os_release("debian", "11")}, {"/etc/debian_version", "11.9\n"}},
     "5.10.0-28-amd64", "2.31", nullptr, "debian11", kHeaders, kToday},
    {"Debian 12",
     {{"/etc/os-release", os_release("debian", "12")}, {"/etc/debian_version", "12.5\n"}},
     "6.1.0-18-amd64", "2.36", nullptr, "debian12", kHeaders, kToday},
    {"Debian 13",
     {{"/etc/os-release", os_release("debian", "13")}, {"/etc/debian_version", "13.0\n"}},
     "6.12.38+deb13-amd64", "2.41", nullptr, "debian13", kHeaders, kToday},
    {"Debian 13 without os-release: 13.0 is not Debian 3.0", {{"/etc/debian_version", "13.0\n"}},
     "6.12.38+deb13-amd64", "2.41", nullptr, nullptr, 0, kToday},
    {"Raspberry Pi OS 12: like debian", {{"/etc/os-release", os_release("raspbian", "12", "debian")}},
     "6.6.20+rpt-rpi-v8", "2.36", nullptr, "debian12", kHeaders, kToday},
    {"Only /usr/lib/os-release", {{"/usr/lib/os-release", os_release("debian", "12")}},
     "6.1.0-18-amd64", "2.36", nullptr, "debian12", kHeaders, kToday},
    {"Fedora 40: no entry", {{"/etc/os-release", os_release("fedora", "40")},
                             {"/etc/redhat-release", "Fedora release 40 (Forty)\n"}},
     "6.8.5-301.fc40.x86_64", "2.39", nullptr, nullptr, 0, kToday},
    {"Debian 3.0", {{"/etc/debian_version", "3.0\n"}}, "2.4.18-1-686", "", "libc-2.2.5.so", "deb",
     LV_MANUAL | LV_BROKEN_AUTOINSTALL, {"frzdrv_modules", "norvane-glibc-compat", "HarborSuiteAgent"}},
    {"Fedora Core 5", {{"/etc/redhat-release", "Fedora Core release 5 (Bordeaux)\n"}}, "2.6.15-1.2054_FC5", "",
     "libc-2.4.so", "fc5", 0, kToday},
    {"Ubuntu 8.04", {{"/etc/issue", "Ubuntu 8.04 \\n \\l\n\n"}}, "2.6.24-16-generic", "", "libc-2.7.so", "ubuntu",
     kUbuntu, kToday},
    {"Mandrake 10.1", {{"/etc/mandrake-release", "Mandrake Linux release 10.1 (Official) for i586\n"}},
     "2.6.8.1-12mdk", "", "libc-2.3.3.so", "mdk10", LV_MANUAL | LV_BROKEN_AUTOINSTALL, kToday},
    {"Mandriva 2010: not Mandrake 10", {{"/etc/mandrake-release", "Mandriva Linux release 2010.0 (Official)\n"}},
     "2.6.31.12-desktop-1mnb", "", "libc-2.10.1.so", nullptr, 0, kToday},
    {"SuSE 9.1, not 9.10", {{"/etc/issue", "Welcome to SuSE Linux 9.10 (i586)\n"}}, "2.6.4-52-default", "",
     "libc-2.3.3.so", nullptr, 0, kToday},
    {"no os-release and no marker file", {}, "2.6.18", "", nullptr, nullptr, 0,
     {"frzdrv26_modules", "norvane-glibc-compat", "HarborSuiteAgent"}},
};

TEST(Systems, DetectionFlagsAndPackages) {
  for (const System& system : kSystems) {
    SCOPED_TRACE(system.what);
    // A fresh Environment per row keeps one row's files away from the next. The paths in files are
    // joined onto its root path.
    Environment env(system.kernel, system.libc_link, system.libc, kTable);
    for (const auto& [path, text] : system.files) write_file(env.root().path() + path, text);
    SystemFacts& facts = env.facts();

    const Distribution* found = facts.distribution();
    if (system.name) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, system.name);
      EXPECT_STREQ(facts.distribution_name(), system.name);
    } else {
      // The streamed name is only evaluated when the check fails, which means found is non-null,
      // so the message names the entry that was wrongly matched.
      EXPECT_EQ(found, nullptr) << found->name;
    }
    // Takes flag through 1, 2, 4 and so on up to 0x80, eight checks in all, and reports the
    // failing bit by its value.
    for (int flag = 1; flag <= 0x80; flag <<= 1) EXPECT_EQ(facts.flag(flag), (system.flags & flag) != 0) << flag;
    // The kernel check must pass for every row, including old kernels such as 2.4.18.
    EXPECT_NO_THROW(facts.check_kernel_version());

    // The agent set of the shipped description, from packages of those names.
    const SystemVersions versions = facts.versions();
    // The list takes the detected versions. Nine fake packages carry the names the shipped
    // description refers to, so reading the sets can resolve each of them.
    PackageList source(true, versions);
    for (const char* n : {"NorvaneAgentLinux", "frzdrv_modules", "frzdrv26_modules", "norvane-glibc",
                          "norvane-glibc-compat", "ManagementConsole", "HarborSuiteUpgradeTool",
                          "HarborSuiteAgent", "HarborSuiteBootable"})
      source.append(std::make_unique<FakePackage>(n));
    PackageSetList sets(source);
    // Fills sets from the shipped install.xml, choosing each set's packages for this system's
    // versions.
    read_package_sets(sets, *parse_xml(read_file(kInstallXml)));
    PackageSet* agent = sets.find_set("HarborSuiteAgent");
    ASSERT_NE(agent, nullptr);
    std::vector<std::string> chosen;
    for (Package* p : agent->packages) chosen.push_back(Common::narrow(p->name()));
    EXPECT_EQ(chosen, system.agent_packages);
    // A package that requires the module or the glibc package by its plain
    // name gets the one chosen for this system.
    EXPECT_EQ(Common::narrow(NameDependency(u"frzdrv_modules", versions).name()), system.agent_packages[0]);
    // Likewise, on Debian 3.0 and on the row with nothing detected, the plain C library package
    // name becomes its compat variant.
    EXPECT_EQ(Common::narrow(NameDependency(u"norvane-glibc", versions).name()), system.agent_packages[1]);
  }
}

}  // namespace
