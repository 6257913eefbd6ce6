// Loading the installer and uninstall descriptions, and writing the latter.
#include <gtest/gtest.h>

#include "common/ustring.h"
#include "fake_resources.h"
#include "base/errors.h"
#include "linux_install/model/description.h"
#include "model_support.h"

using namespace model_test;

namespace {

// Package A appears twice and depends on B; one custom-file element has no attributes and the
// unknown <other/> element must be ignored without an error.
const char* kUninstallXml =
    "<install-transaction>"
    "<package name=\"A\" version=\"1\" release=\"2\"><dependency name=\"B\"/></package>"
    "<package name=\"B\" version=\"3\" release=\"4\"/>"
    "<package name=\"A\" version=\"1\" release=\"2\"/>"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Norvane</key><name>X</name>"
    "<value>1</value><overwrite>1</overwrite></reg-value>"
    "<custom-file dir=\"/usr/lib/Norvane/HarborSuite/uninstall\" name=\"rpmrc\"/>"
    "<custom-file/>"
    "<other/>"
    "</install-transaction>";

// Each test builds its session with the versions of an Environment made from "2.6.18"; `method` is
// moved into load_description, so a test can use it only once.
class Description : public ::testing::Test {
 protected:
  Environment env{"2.6.18"};
  InstallerSession session = with_versions(env.facts().versions());
  static InstallerSession with_versions(const SystemVersions& system) {
    InstallerSession made;
    made.versions = system;
    return made;
  }
  std::unique_ptr<RecordingMethod> method = std::make_unique<RecordingMethod>();
};

// install.xml present means an installer run: the later of two product_short elements wins,
// unknown elements are ignored and a missing version reads as empty.
TEST_F(Description, InstallerDescriptionGivesProductInfoAndSets) {
  FakeResources resources(Resources{{"install.xml",
                            "<msidb><manufacturer>Norvane</manufacturer><product_short>First</product_short>"
                            "<product_short>HarborSuite</product_short><unknown>x</unknown></msidb>"}});
  load_description(session, std::move(method));
  EXPECT_FALSE(session.uninstall);
  EXPECT_EQ(session.product_info[PI_MANUFACTURER], u"Norvane");
  EXPECT_EQ(session.product_info[PI_PRODUCT_SHORT], u"HarborSuite");
  EXPECT_EQ(session.product_info.get(PI_VERSION), u"");
  // The uninstall directory is built from the manufacturer and the short product name.
  EXPECT_EQ(uninstall_directory(session.product_info), u"/usr/lib/Norvane/HarborSuite/uninstall");
  ASSERT_NE(session.source, nullptr);
  ASSERT_NE(session.sets, nullptr);
  ASSERT_NE(session.transaction, nullptr);
  EXPECT_EQ(session.sets->size(), 0u);
  EXPECT_FALSE(session.transaction->uninstall);
  EXPECT_TRUE(session.transaction->packages.empty());
}

// product_install.xml together with uninstall.xml means an installed uninstaller: product info
// comes from the first, packages, registry values and files from the second.
TEST_F(Description, InstalledUninstallerReadsItsTwoDocuments) {
  FakeResources resources(Resources{{"product_install.xml", "<msidb><product_short>HarborSuite</product_short></msidb>"},
                           {"uninstall.xml", kUninstallXml}});
  load_description(session, std::move(method));
  EXPECT_TRUE(session.uninstall);
  EXPECT_EQ(session.product_info[PI_PRODUCT_SHORT], u"HarborSuite");
  EXPECT_EQ(session.sets->size(), 0u);
  // One package description per package element, duplicates included.
  ASSERT_EQ(session.source->size(), 3u);
  EXPECT_EQ((*session.source)[1]->full_name(), u"B-3-4");
  InstallTransaction& t = *session.transaction;
  EXPECT_TRUE(t.uninstall);
  ASSERT_EQ(t.packages.size(), 3u);
  // Names resolve to the first description of that name.
  EXPECT_EQ(t.packages[0], t.packages[2]);
  EXPECT_EQ(t.registry_entries.size(), 1u);
  ASSERT_EQ(t.custom_files.size(), 2u);
  EXPECT_EQ(t.custom_files[0]->directory(), u"/usr/lib/Norvane/HarborSuite/uninstall");
  EXPECT_EQ(t.custom_files[0]->installed_name(), u"rpmrc");
  // The custom-file element without attributes is kept with an empty directory and name.
  EXPECT_EQ(t.custom_files[1]->directory(), u"");
  EXPECT_EQ(t.custom_files[1]->installed_name(), u"");
}

TEST_F(Description, UninstallerWithoutProductDescriptionHasEmptyProductInfo) {
  FakeResources resources(Resources{{"uninstall.xml", "<install-transaction/>"}});
  load_description(session, std::move(method));
  EXPECT_TRUE(session.uninstall);
  EXPECT_EQ(session.product_info.get(PI_PRODUCT_SHORT), u"");
  // An empty short product name leaves an empty path part, hence the double slash.
  EXPECT_EQ(uninstall_directory(session.product_info), u"/usr/lib/Norvane//uninstall");
}

// The components recorded by the installation come back with the
// transaction and go out again with the description it writes.
TEST_F(Description, RecordedComponentsTravelWithTheTransaction) {
  FakeResources resources(Resources{
      {"uninstall.xml",
       "<install-transaction><component id=\"ManagementConsole\" display=\"Service\" level=\"100\" size=\"3216\"/>"
       "<package name=\"B\" version=\"3\" release=\"4\"/><component id=\"ManagementConsole\"/>"
       "</install-transaction>"}});
  load_description(session, std::move(method));
  // The second component element with the same id adds no entry; the first one's display name,
  // level and size stay.
  const std::vector<RecordedComponent> expected = {{u"ManagementConsole", u"Service", 100, 3216}};
  EXPECT_EQ(session.transaction->components, expected);
  auto tree = build_uninstall_description(*session.transaction);
  ASSERT_GT(tree->child_count(), 0u);
  // The component is written as the first child and reads back equal.
  EXPECT_EQ(read_component(*tree->child(0)), expected[0]);
}

// The source knows only B, so both A elements are dropped and only B remains in the transaction.
TEST_F(Description, UnknownPackagesOfAnUninstallDescriptionAreSkipped) {
  PackageList source(true);
  source.append(std::make_unique<FakePackage>("B"));
  RecordingMethod m;
  InstallTransaction t(source, m, true);
  auto root = parse_xml(kUninstallXml);
  read_transaction(t, *root);
  ASSERT_EQ(t.packages.size(), 1u);
  EXPECT_EQ(t.packages[0]->name(), u"B");
}

// Each broken description must raise an error whose text starts with the expected prefix; a
// prefix-less case expects a FatalError instead of an InternalError.
TEST_F(Description, LoadingFailuresNameTheirPlace) {
  struct Case {
    Resources resources;
    const char* prefix;
    bool internal;
  };
  const Case cases[] = {
      {{{"install.xml", "<msidb>\n<product>"}},
       "Internal error at installer:81: Cannot read package sets data: error in line ", true},
      {{{"product_install.xml", "<msidb><a></b></msidb>"}, {"uninstall.xml", "<install-transaction/>"}},
       "Internal error at installer:128: Cannot read package sets data: error in line 1, column ", true},
      {{}, "Internal error at installer:142: Cannot open installer description", true},
      {{{"product_install.xml", "<msidb/>"}}, "Internal error at installer:142: Cannot open installer description",
       true},
      {{{"uninstall.xml", "<install-transaction>"}},
       "Internal error at installer:151: Cannot read uninstall.xml: error in line 1, column ", true},
      // No RPM package in the payload: the first set names a missing package.
      {{{"install.xml", "<msidb><feature_def name=\"HarborSuiteAgent\"/></msidb>"}}, nullptr, false},
  };
  for (const Case& c : cases) {
    FakeResources resources(c.resources);
    InstallerSession s;
    try {
      load_description(s, std::make_unique<RecordingMethod>());
      ADD_FAILURE() << (c.prefix ? c.prefix : "435");
    } catch (const InternalError& e) {
      ASSERT_TRUE(c.internal) << e.text();
      // rfind with position 0 only matches at the start, so this is a starts-with test.
      EXPECT_EQ(std::string(e.text()).rfind(c.prefix, 0), 0u) << e.text();
    } catch (const FatalError& e) {
      EXPECT_FALSE(c.internal) << (e.text() ? e.text() : "");
    }
  }
}

// B is appended before A, yet A, which depends on B, must be written first.
TEST_F(Description, UninstallDescriptionListsPackagesFilesAndEntries) {
  PackageList source(true);
  auto a = std::make_unique<PackageDescr>(u"A", u"1.0", u"5");
  a->add_dependency(std::make_unique<NameDependency>(u"B", SystemVersions{}));
  a->add_dependency(std::make_unique<NameDependency>(u"/bin/sh", SystemVersions{}));
  Package* pa = source.append(std::move(a));
  Package* pb = source.append(std::make_unique<PackageDescr>(u"B", u"2.0", u"6"));
  RecordingMethod m;
  InstallTransaction t(source, m, false);
  t.packages.append(pb);
  t.packages.append(pa);
  // Orders the packages for removal, so a package comes before the ones it depends on.
  t.order_for_removal();
  t.custom_files.push_back(std::make_unique<CustomFileResource>(u"/u", u"install.xml", u"product_install.xml"));
  t.custom_files.push_back(std::make_unique<CustomFile>(u"/u", u"uninstall"));

  auto tree = build_uninstall_description(t);
  EXPECT_EQ(tree->name(), "install-transaction");
  // No registry entries were added, so the four children are the two packages and the two custom
  // files.
  ASSERT_EQ(tree->child_count(), 4u);
  const Common::XmlElement& first = *tree->child(0);
  EXPECT_EQ(first.name(), "package");
  EXPECT_EQ(first.attribute("name"), u"A");
  EXPECT_EQ(first.attribute("version"), u"1.0");
  EXPECT_EQ(first.attribute("release"), u"5");
  ASSERT_EQ(first.child_count(), 2u);
  EXPECT_EQ(first.child(0)->name(), "dependency");
  EXPECT_EQ(first.child(0)->attribute("name"), u"B");
  // A dependency on a file path is written as well, even though no package of that name exists.
  EXPECT_EQ(first.child(1)->attribute("name"), u"/bin/sh");
  EXPECT_EQ(tree->child(1)->attribute("name"), u"B");
  EXPECT_EQ(tree->child(1)->child_count(), 0u);
  EXPECT_EQ(tree->child(2)->name(), "custom-file");
  EXPECT_EQ(tree->child(2)->attribute("dir"), u"/u");
  // A resource copy is recorded under its installed name, not its member name.
  EXPECT_EQ(tree->child(2)->attribute("name"), u"product_install.xml");
  EXPECT_EQ(tree->child(3)->attribute("name"), u"uninstall");

  // Read back by the uninstaller: the same packages, in the same order.
  PackageList back(true);
  // Reading the written tree back gives the same packages in the same order.
  read_package_descriptions(back, *tree);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->full_name(), u"A-1.0-5");
  EXPECT_EQ(back[1]->full_name(), u"B-2.0-6");
}

}  // namespace
