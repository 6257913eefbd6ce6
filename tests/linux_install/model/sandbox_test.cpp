// Runs that write below /usr/lib: the install run's uninstall description,
// the uninstaller files, the installed products and the uninstall run.
// Runs only inside the throwaway root of scripts/sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/ustring.h"
#include "fake_resources.h"
#include "base/errors.h"
#include "linux_install/model/description.h"
#include "linux_install/model/install_transaction.h"
#include "common/handles.h"
#include "linux_install/model/installer_session.h"
#include "linux_install/model/uninstall_record.h"
#include "linux_install/model/uninstaller_registration.h"
#include "linux_install/system/uninstaller_files.h"
#include "model_support.h"
#include "tests/registry/reg_test_util.h"

using namespace model_test;
namespace fs = std::filesystem;

namespace {

const std::string kBrand = "/usr/lib/Norvane";
const std::string kOwn = kBrand + "/HarborSuite/uninstall";

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("VX_SANDBOXED"), nullptr) << "run through scripts/sandbox";
    fs::remove_all(kBrand);
  }
  void TearDown() override { fs::remove_all(kBrand); }

  Environment env{"2.6.18"};
  // The list of the libraries the helper library needs, as the payload
  // carries it.
  FakeResources resources{std::map<std::string, std::string>{{"library_order", "libslang.so.2\nlibnewt.so.0.52\n"}}};
};

std::vector<std::string> package_names(const Common::XmlElement& root) {
  std::vector<std::string> names;
  for (size_t i = 0; i < root.child_count(); ++i)
    if (root.child(i)->name_is("package")) names.push_back(root.child(i)->attribute_narrow("name"));
  return names;
}

TEST_F(Sandbox, InstallRunWritesTheUninstallDescriptionInRemovalOrder) {
  ProductInfo info;
  info[PI_PRODUCT_SHORT] = u"HarborSuite";
  fs::create_directories(kOwn);
  RecordingMethod method;
  PackageList source(true);
  Package* b = source.append(std::make_unique<FakePackage>("B"));
  Package* a = source.append(std::make_unique<FakePackage>("A", std::vector<std::string>{"B", "/bin/sh"}));
  method.provided = {"/bin/sh"};
  InstallTransaction t(source, method, false);
  t.product_info = &info;
  t.packages.append(b);
  t.packages.append(a);
  t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"uninstall.xml"));
  t.run_install();
  EXPECT_EQ(method.calls, (std::vector<std::string>{"install B", "provided? /bin/sh", "install A"}));

  std::string text = read_file(kOwn + "/uninstall.xml");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");  // XML_BOM
  auto root = parse_xml(text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "install-transaction");
  EXPECT_EQ(package_names(*root), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(root->child(0)->child_count(), 2u);  // A's dependencies
  EXPECT_EQ(root->find_child("reg-value"), nullptr);
  ASSERT_NE(root->find_child("custom-file"), nullptr);
  EXPECT_EQ(root->find_child("custom-file")->attribute_narrow("dir"), kOwn);
}

// What the uninstall description on disk lists at the moment it is asked.
struct DescriptionOnDisk {
  bool exists = false;
  std::vector<std::string> packages;
  size_t values = 0;
};
DescriptionOnDisk description_now() {
  DescriptionOnDisk d;
  if (!fs::exists(kOwn + "/uninstall.xml")) return d;
  d.exists = true;
  auto root = parse_xml(read_file(kOwn + "/uninstall.xml"));
  if (!root) return d;
  d.packages = package_names(*root);
  for (size_t i = 0; i < root->child_count(); ++i) d.values += root->child(i)->name_is("reg-value");
  return d;
}

// Looks at the description when the run installs it.
class ProbeFile : public CustomFile {
 public:
  ProbeFile(std::vector<DescriptionOnDisk>& seen) : CustomFile(Common::widen(kOwn), u"probe"), seen_(seen) {}
  void install() override { seen_.push_back(description_now()); }

 private:
  std::vector<DescriptionOnDisk>& seen_;
};

// Looks at the description at each package, and fails at the one named.
class ProbeMethod : public RecordingMethod {
 public:
  void install(Package& package, PackageProgressSink* progress) override {
    seen.push_back(description_now());
    if (Common::narrow(package.name()) == fail_at) throw TransactionError(nullptr);
    RecordingMethod::install(package, progress);
  }
  std::vector<DescriptionOnDisk> seen;
  std::string fail_at;
};

struct InstallRun {
  InstallRun() {
    info[PI_PRODUCT_SHORT] = u"HarborSuite";
    fs::create_directories(kOwn);
    t.product_info = &info;
  }
  ProductInfo info;
  ProbeMethod method;
  PackageList source{true};
  InstallTransaction t{source, method, false};
};

TEST_F(Sandbox, TheDescriptionListsTheWholeRunBeforeAnythingIsTouched) {
  // The registry's mount table takes HOME once per process: the one the
  // registry tests of this program use.
  setenv("HOME", regtest::kHome, 1);
  fs::create_directories(regtest::kHome);
  InstallRun r;
  Package* b = r.source.append(std::make_unique<FakePackage>("B"));
  Package* a = r.source.append(std::make_unique<FakePackage>("A", std::vector<std::string>{"B"}));
  r.t.packages.append(b);
  r.t.packages.append(a);
  std::vector<DescriptionOnDisk> at_files;
  r.t.custom_files.push_back(std::make_unique<ProbeFile>(at_files));
  r.t.registry_entries.push_back(
      {u"LOCAL_MACHINE", u"Software\\Norvane\\HarborSuite\\Test", u"Value", u"x", u"1"});
  r.method.fail_at = "A";
  EXPECT_THROW(r.t.run_install(), TransactionError);

  // At the first custom file: every package of the run, no value written yet.
  ASSERT_EQ(at_files.size(), 1u);
  EXPECT_TRUE(at_files[0].exists);
  EXPECT_EQ(at_files[0].packages, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(at_files[0].values, 0u);
  // At each package: the value, recorded before it was written.
  ASSERT_EQ(r.method.seen.size(), 2u);
  EXPECT_EQ(r.method.seen[0].values, 1u);
  // The run failed at A: what is on disk still lists everything it did.
  DescriptionOnDisk after = description_now();
  EXPECT_EQ(after.packages, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(after.values, 1u);
  EXPECT_TRUE(fs::exists(kOwn + "/uninstall.xml"));
  // The value was written once.
  EXPECT_NE(read_file("/etc/Norvane/HarborSuite.config").find("name=\"Value\" refcount=\"1\""), std::string::npos);
  RegistryEntry written{u"LOCAL_MACHINE", u"Software\\Norvane\\HarborSuite\\Test", u"Value", u"", u"1"};
  written.remove_from_registry();
}

TEST_F(Sandbox, ASecondInstallationIsMergedIntoTheDescription) {
  write_file(kOwn + "/uninstall.xml",
             "<install-transaction><package name=\"X\" version=\"1\" release=\"2\"/>"
             "<reg-value><root>LOCAL_MACHINE</root><key>K</key><name>n</name><value>v</value>"
             "<overwrite>1</overwrite></reg-value>"
             "<custom-file dir=\"" + kOwn + "\" name=\"rpmrc\"/></install-transaction>");
  InstallRun r;
  r.t.packages.append(r.source.append(std::make_unique<FakePackage>("A")));
  r.t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"rpmrc"));
  r.t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"uninstall.xml"));
  r.t.run_install();
  auto root = parse_xml(read_file(kOwn + "/uninstall.xml"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(package_names(*root), (std::vector<std::string>{"A", "X"}));
  UninstallRecord record = read_uninstall_record(*root);
  EXPECT_EQ(record.packages[1], (RecordedPackage{u"X", u"1", u"2", {}}));
  ASSERT_EQ(record.registry_entries.size(), 1u);
  EXPECT_EQ(record.registry_entries[0].key, u"K");
  EXPECT_EQ(record.custom_files, (std::vector<RecordedFile>{{Common::widen(kOwn), u"rpmrc"},
                                                            {Common::widen(kOwn), u"uninstall.xml"}}));
}

TEST_F(Sandbox, AnUnreadableDescriptionStopsTheRunBeforeAnything) {
  write_file(kOwn + "/uninstall.xml", "<install-transaction><package name=\"X\"/>");
  TempLog log;
  InstallRun r;
  r.t.packages.append(r.source.append(std::make_unique<FakePackage>("A")));
  try {
    r.t.run_install();
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.text()).rfind("Cannot read " + kOwn + "/uninstall.xml: error in line 1", 0), 0u)
        << e.text();
  }
  EXPECT_TRUE(r.method.calls.empty());
  // Nothing an earlier installation recorded is forgotten.
  EXPECT_EQ(read_file(kOwn + "/uninstall.xml"), "<install-transaction><package name=\"X\"/>");
}

TEST_F(Sandbox, UninstallerFilesAreRegisteredInOrderWithTheLauncher) {
  InstallerSession session;
  session.product_info[PI_PRODUCT_SHORT] = u"HarborSuite";
  session.source = std::make_unique<PackageList>(true);
  session.method = std::make_unique<RecordingMethod>();
  session.transaction = std::make_unique<InstallTransaction>(*session.source, *session.method, false);
  Common::unique_fd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(self);
  register_uninstaller_files(session, self.get());

  std::vector<std::string> names;
  for (const auto& f : session.transaction->custom_files) {
    EXPECT_EQ(f->directory(), Common::widen(kOwn));
    names.push_back(Common::narrow(f->installed_name()));
  }
  // The helper library's own libraries and their list come before it, and
  // the RPM library's default macros with them: the installed copy loads
  // them from its directory.
  EXPECT_EQ(names, (std::vector<std::string>{"rpmrc", "macros", "def_config", "icudt38l.dat", "vxsetup_linux.msg",
                                              "vxsetup_linux.xml", "THIRD-PARTY.txt", "rpm_macros", "libslang.so.2",
                                              "libnewt.so.0.52",
                                              "library_order", "libvxsetup.so", "product_install.xml",
                                              "uninstall-bin", "uninstall", "uninstall.xml"}));
  // The launcher is written by the install run, after the files it starts.
  EXPECT_FALSE(fs::exists(kOwn + "/uninstall"));
  session.transaction->custom_files[14]->install();
  EXPECT_EQ(read_file(kOwn + "/uninstall"),
            "#!/bin/bash -p\n"
            "export LD_LIBRARY_PATH='/usr/lib/Norvane/system_libs':'/usr/lib/Norvane/HarborFamily/Common'\n"
            "'/usr/lib/Norvane/HarborSuite/uninstall/uninstall-bin' \"$@\"\n");
  struct stat st;
  ASSERT_EQ(stat((kOwn + "/uninstall").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(kOwn.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A run stopped now has put nothing in place that a removal would need
  // to know of: the launcher alone is no installed product.
  EXPECT_EQ(installed_products(), std::vector<std::string>{});
  // The product counts once its uninstall description is there; a product
  // directory without one does not.
  write_file(kOwn + "/uninstall.xml", "<install-transaction/>");
  fs::create_directories(kBrand + "/Other/bin");
  fs::create_directories(kBrand + "/.hidden/uninstall");
  write_file(kBrand + "/.hidden/uninstall/uninstall.xml", "<install-transaction/>");
  fs::create_directories(kBrand + "/Stopped/uninstall");
  write_file(kBrand + "/Stopped/uninstall/uninstall", "#!/bin/bash\n");
  fs::create_directories(kBrand + "/Odd/uninstall/uninstall.xml");  // not a file
  write_file(kBrand + "/plainfile", "");
  EXPECT_EQ(installed_products(), std::vector<std::string>{kOwn});
  write_file(kBrand + "/Other/uninstall", "a file of that name is no uninstall directory");
  EXPECT_EQ(installed_products(), std::vector<std::string>{kOwn});
  fs::remove(kBrand + "/Other/uninstall");
  write_file(kBrand + "/Other/uninstall/uninstall.xml", "<install-transaction/>");
  // In name order, whatever order the directory lists them in.
  EXPECT_EQ(installed_products(), (std::vector<std::string>{kOwn, kBrand + "/Other/uninstall"}));
}

TEST_F(Sandbox, NoBrandDirectoryMeansNoProducts) { EXPECT_TRUE(installed_products().empty()); }

TEST_F(Sandbox, UninstallRunKeepsSharedPackagesAndErasesOthersOnce) {
  // Another product still lists dkms; our own description lists everything
  // and must not count. A product whose name ends in ours is another one.
  write_file(kBrand + "/Other/uninstall/uninstall.xml",
             "<install-transaction><package name=\"dkms\"/></install-transaction>");
  write_file(kBrand + "/XHarborSuite/uninstall/uninstall.xml",
             "<install-transaction><package name=\"norvane-glibc\"/></install-transaction>");
  write_file(kBrand + "/Broken/uninstall/uninstall.xml", "<install-transaction>");
  write_file(kOwn + "/uninstall.xml",
             "<install-transaction><package name=\"A\"/><package name=\"dkms\"/>"
             "<package name=\"norvane-glibc\"/></install-transaction>");
  write_file(kOwn + "/rpmrc", "x");
  write_file(kOwn + "/sub/file", "y");

  PackageList source(true);
  Package* dkms = source.append(std::make_unique<FakePackage>("dkms"));
  Package* glibc = source.append(std::make_unique<FakePackage>("norvane-glibc"));
  Package* c = source.append(std::make_unique<FakePackage>("C"));
  Package* a = source.append(std::make_unique<FakePackage>("A", std::vector<std::string>{"C", "dkms"}));
  RecordingMethod method;
  InstallTransaction t(source, method, true);
  for (Package* p : {c, dkms, a, glibc, a}) t.packages.append(p);
  t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"rpmrc"));
  t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn + "/sub"), u"file"));
  t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"uninstall.xml"));
  EXPECT_TRUE(t.run_uninstall().empty());
  EXPECT_EQ(method.calls, (std::vector<std::string>{"erase A", "erase C"}));
  EXPECT_FALSE(fs::exists(kOwn));
  EXPECT_TRUE(fs::exists(kBrand + "/Other/uninstall/uninstall.xml"));
}

// Packages that require each other in a cycle cannot be erased one by one
// with the rpm tool: they go in one step. A package listed twice goes once,
// after every package that requires it.
TEST_F(Sandbox, UninstallRunErasesACycleTogetherAndEachPackageOnce) {
  TempLog log;
  write_file(kOwn + "/uninstall.xml", "<install-transaction/>");
  PackageList source(true);
  Package* ty = source.append(std::make_unique<FakePackage>("tY"));
  Package* tx = source.append(std::make_unique<FakePackage>("tX", std::vector<std::string>{"tY"}));
  Package* tz = source.append(std::make_unique<FakePackage>("tZ", std::vector<std::string>{"tY", "cA"}));
  Package* ca = source.append(std::make_unique<FakePackage>("cA", std::vector<std::string>{"cB"}));
  Package* cb = source.append(std::make_unique<FakePackage>("cB", std::vector<std::string>{"cA", "tY"}));
  RecordingMethod method;
  InstallTransaction t(source, method, true);
  for (Package* p : {ty, tx, tz, ty, cb, ca}) t.packages.append(p);
  t.custom_files.push_back(std::make_unique<CustomFile>(Common::widen(kOwn), u"uninstall.xml"));
  EXPECT_TRUE(t.run_uninstall().empty());
  EXPECT_EQ(method.calls, (std::vector<std::string>{"erase tX", "erase tZ", "erase together cB cA", "erase tY"}));
  EXPECT_NE(log.text().find("Packages cB, cA require each other: they are removed together"), std::string::npos)
      << log.text();
}

// The method the description records is the one the run is given: a
// removal erases from the database that holds the packages, an installation
// adds to it.
TEST_F(Sandbox, RecordedInstallMethodIsHandedToTheChoice) {
  const std::string description =
      "<install-transaction method=\"rpmlib\"><package name=\"A\" version=\"1\" release=\"2\">"
      "<dependency name=\"B\"/></package></install-transaction>";
  struct Case {
    const char* what;
    bool setup_program;  // else the installed uninstaller
    bool uninstall;
    bool described;
    const char* recorded;
  };
  const Case cases[] = {
      {"installation over an earlier one", true, false, true, "rpmlib"},
      {"setup program's removal", true, true, true, "rpmlib"},
      {"installed uninstaller", false, true, true, "rpmlib"},
      {"first installation", true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kBrand);
    if (c.described) write_file(kOwn + "/uninstall.xml", description);
    Resources documents;
    if (c.setup_program) {
      documents["install.xml"] = "<msidb><product_short>HarborSuite</product_short></msidb>";
    } else {
      documents["product_install.xml"] = "<msidb><product_short>HarborSuite</product_short></msidb>";
      documents["uninstall.xml"] = description;
    }
    FakeResources with(documents);
    InstallerSession session;
    session.uninstall = c.uninstall;
    std::vector<std::string> given;
    load_description(session, [&given](const std::string& recorded) {
      given.push_back(recorded);
      return std::make_unique<RecordingMethod>();
    });
    EXPECT_EQ(given, std::vector<std::string>{c.recorded});
    ASSERT_NE(session.method, nullptr);
    ASSERT_NE(session.transaction, nullptr);
    EXPECT_EQ(&session.transaction->method, session.method.get());
    if (!c.setup_program) {
      // The uninstaller knows the recorded requirements, for the order.
      DependencyList dependencies;
      session.transaction->packages[0]->dependencies(dependencies);
      ASSERT_EQ(dependencies.size(), 1u);
      EXPECT_EQ(dependencies[0]->name(), u"B");
    }
  }
}

TEST_F(Sandbox, SetupProgramUninstallReadsTheInstalledDescription) {
  write_file(kOwn + "/uninstall.xml",
             "<install-transaction><package name=\"Elsewhere\" version=\"9\" release=\"1\"/>"
             "<custom-file dir=\"" + kOwn + "\" name=\"rpmrc\"/></install-transaction>");
  FakeResources with_install(
      std::map<std::string, std::string>{{"install.xml", "<msidb><product_short>HarborSuite</product_short></msidb>"}});
  InstallerSession session;
  session.uninstall = true;
  load_description(session, std::make_unique<RecordingMethod>());
  ASSERT_NE(session.transaction, nullptr);
  EXPECT_TRUE(session.transaction->uninstall);
  ASSERT_EQ(session.transaction->custom_files.size(), 1u);
  // A package this payload does not carry is still removed, by its name.
  ASSERT_EQ(session.transaction->packages.size(), 1u);
  EXPECT_EQ(session.transaction->packages[0]->full_name(), u"Elsewhere-9-1");

  // Unreadable: line 105; absent: an empty transaction.
  write_file(kOwn + "/uninstall.xml", "<install-transaction>");
  InstallerSession broken;
  broken.uninstall = true;
  try {
    load_description(broken, std::make_unique<RecordingMethod>());
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.text()).rfind("Internal error at installer:105: Cannot read uninstall.xml: error in line 1", 0), 0u)
        << e.text();
  }
  fs::remove(kOwn + "/uninstall.xml");
  InstallerSession none;
  none.uninstall = true;
  load_description(none, std::make_unique<RecordingMethod>());
  EXPECT_TRUE(none.transaction->custom_files.empty());
}

}  // namespace
