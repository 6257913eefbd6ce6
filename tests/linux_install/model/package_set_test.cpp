// Package sets of an installer description shaped like the shipped one.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "linux_install/model/install_transaction.h"
#include "linux_install/model/package_set.h"
#include "model_support.h"

using namespace model_test;

namespace {

// The fixture copy of the installer description, found under the source tree.
const std::string kInstallXml = std::string(VX_SOURCE_DIR) + "/tests/linux_install/model/fixtures/install.xml";

class PackageSets : public ::testing::Test {
 protected:
  // env, source and sets initialise in declaration order. source reads env's versions, and sets is
  // bound to source. The first seven packages get the summary "<name> summary".
  PackageSets() : source(true, env.facts().versions()), sets(source) {
    for (const char* n : {"NorvaneAgentLinux", "frzdrv_modules", "frzdrv26_modules", "norvane-glibc",
                          "norvane-glibc-compat", "ManagementConsole", "HarborSuiteUpgradeTool"})
      source.append(std::make_unique<FakePackage>(n, std::vector<std::string>{}, 0, std::string(n) + " summary"));
    source.append(std::make_unique<FakePackage>("HarborSuiteAgent", std::vector<std::string>{}, 0,
                                                "Agent\xC2\xA0summary", "What the agent does"));
    source.append(std::make_unique<FakePackage>("HarborSuiteBootable", std::vector<std::string>{}, 0,
                                                "Bootable components", "Safe partition"));
  }
  static std::vector<std::string> names(const PackageList& list) {
    std::vector<std::string> out;
    for (Package* p : list) out.push_back(Common::narrow(p->name()));
    return out;
  }
  // Kernel 2.6.18 and libc 2.7 select frzdrv26_modules and norvane-glibc from the description's
  // conditions.
  Environment env{"2.6.18-92.el5", "libc-2.7.so"};
  PackageList source;
  PackageSetList sets;
};

// Set ids are looked up case-sensitively. NorvaneAgentLinux is a package but not a set id, so it
// is not found. Of the levels read, 100 is preselected, while 101 and 4294967295 are not.
TEST_F(PackageSets, ShippedDescriptionGivesFourSets) {
  auto root = parse_xml(read_file(kInstallXml));
  read_package_sets(sets, *root);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets.find_set("NorvaneAgentLinux"), nullptr);

  PackageSet& agent = sets[0];
  EXPECT_EQ(agent.id, "HarborSuiteAgent");
  EXPECT_EQ(agent.display, u"Norvane Harbor Suite Agent for Linux");
  EXPECT_EQ(agent.description, u"What the agent does");
  EXPECT_EQ(agent.level, 100u);
  EXPECT_TRUE(agent.preselected());
  // Conditional children first, the main package last.
  EXPECT_EQ(names(agent.packages),
            (std::vector<std::string>{"frzdrv26_modules", "norvane-glibc", "HarborSuiteAgent"}));
  // Only direct reg-value children count.
  ASSERT_EQ(agent.registry_entries.size(), 4u);
  EXPECT_EQ(agent.registry_entries[0].name, u"LogFolder");
  EXPECT_EQ(agent.registry_entries[0].value, u"[CommonAppDataFolder]\\Norvane\\Logs");
  EXPECT_EQ(agent.registry_entries[2].overwrite, u"0");

  EXPECT_EQ(sets[1].id, "ManagementConsole");
  EXPECT_EQ(names(sets[1].packages), std::vector<std::string>{"ManagementConsole"});
  EXPECT_EQ(sets[1].registry_entries.size(), 2u);

  EXPECT_EQ(sets[2].id, "HarborSuiteUpgradeTool");
  EXPECT_EQ(sets[2].level, 101u);
  EXPECT_FALSE(sets[2].preselected());

  // Without display: the main package's summary.
  PackageSet& bootable = sets[3];
  EXPECT_EQ(bootable.display, u"Bootable components");
  EXPECT_EQ(bootable.level, 4294967295u);
  EXPECT_FALSE(bootable.preselected());

  EXPECT_EQ(sets.find_set("ManagementConsole"), &sets[1]);
  EXPECT_EQ(sets.find_set("managementconsole"), nullptr);
}

// old_source is built with false and given raw pointers to packages that source holds. The
// fixture's source outlives this local list. Kernel 2.4.21 and libc 2.3.1 turn the same
// description into the older module and the compat glibc package.
TEST_F(PackageSets, OldKernelAndGlibcChooseTheOtherPackages) {
  Environment old("2.4.21", "libc-2.3.1.so");
  PackageList old_source(false, old.facts().versions());
  for (Package* p : source) old_source.append(p);
  PackageSetList old_sets(old_source);
  auto root = parse_xml(read_file(kInstallXml));
  read_package_sets(old_sets, *root);
  EXPECT_EQ(names(old_sets[0].packages),
            (std::vector<std::string>{"frzdrv_modules", "norvane-glibc-compat", "HarborSuiteAgent"}));
}

// Adding the set twice gives 3 packages twice (6) and 4 entries twice (8). Index 4 is the first
// entry of the second addition, and index 3 is the last of the first. Clearing the transaction's
// entries leaves the set's four, so the transaction holds its own copies.
TEST_F(PackageSets, AddingASetTwiceDoublesPackagesAndEntries) {
  auto root = parse_xml(read_file(kInstallXml));
  read_package_sets(sets, *root);
  RecordingMethod method;
  InstallTransaction t(source, method, false);
  t.add_set(sets[0]);
  t.add_set(sets[0]);
  EXPECT_EQ(t.packages.size(), 6u);
  ASSERT_EQ(t.registry_entries.size(), 8u);
  EXPECT_EQ(t.registry_entries[4], sets[0].registry_entries[0]);
  EXPECT_EQ(t.registry_entries[3], sets[0].registry_entries[3]);
  t.registry_entries.clear();
  EXPECT_EQ(sets[0].registry_entries.size(), 4u);
}

// A set's size counts each of its packages once; adding a set records it
// among the transaction's components once, however often it is added.
TEST(PackageSetComponents, SizeAndRecordOfASet) {
  PackageList source(true);
  source.append(std::make_unique<FakePackage>("Shared", std::vector<std::string>{}, 300));
  source.append(std::make_unique<FakePackage>("Main", std::vector<std::string>{}, 4000, "Main summary"));
  PackageSetList sets(source);
  // Shared is listed twice, and the main package is appended last, giving three entries. The size
  // counts each package once: 300 + 4000 = 4300. Two additions record a single component.
  auto root = parse_xml(R"(<r><feature_def name="Main" level="7"><package name="Shared"/><package name="Shared"/>)"
                        R"(</feature_def></r>)");
  read_package_sets(sets, *root);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].packages.size(), 3u);
  EXPECT_EQ(sets[0].install_size(), 4300u);

  RecordingMethod method;
  InstallTransaction t(source, method, false);
  t.add_set(sets[0]);
  t.add_set(sets[0]);
  EXPECT_EQ(t.packages.size(), 6u);
  EXPECT_EQ(t.components, (std::vector<RecordedComponent>{{u"Main", u"Main summary", 7, 4300}}));
}

// A null internal_text expects FatalError. The second case has both no id and an unknown child,
// and reading the children first makes the child's FatalError win over the id error.
TEST_F(PackageSets, MalformedSetsRaiseTheirErrors) {
  struct Case {
    const char* xml;
    const char* internal_text;  // null: a FatalError (message 435)
  };
  const Case cases[] = {
      {R"(<r><feature_def display="x"><package name="ManagementConsole"/></feature_def></r>)",
       "Internal error at package_set:14: package-set id not specified"},
      // The children are read first: their error wins.
      {R"(<r><feature_def><package name="nothing"/></feature_def></r>)", nullptr},
      {R"(<r><feature_def name="NoSuchPackage"/></r>)", nullptr},
      {R"(<r><feature_def name="ManagementConsole"><reg-value><root>local_machine</root></reg-value></feature_def></r>)",
       "Internal error at registry_entry:75: Unknown root value: local_machine"},
  };
  // Each case reads into a fresh list over the same source.
  for (const Case& c : cases) {
    PackageSetList list(source);
    auto root = parse_xml(c.xml);
    try {
      read_package_sets(list, *root);
      ADD_FAILURE() << c.xml;
    } catch (const InternalError& e) {
      ASSERT_NE(c.internal_text, nullptr) << c.xml << ": " << e.text();
      EXPECT_STREQ(e.text(), c.internal_text);
    } catch (const FatalError&) {
      EXPECT_EQ(c.internal_text, nullptr) << c.xml;
    }
  }
}

}  // namespace
