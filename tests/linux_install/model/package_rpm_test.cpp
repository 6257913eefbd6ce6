// Packages read from the demo product's RPM files through the helper
// library's RPM functions.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.h"
#include "linux_install/model/package.h"
#include "model_support.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "tests/support/payload_program.h"

using namespace model_test;
namespace fs = std::filesystem;

namespace {

// The agent's RPM file from its build directory, carried by the payload of
// a stand-in program (the build tree may lie under /tmp, where loose files
// beside a program do not count).
class PackageRPMTest : public ::testing::Test {
 protected:
  // Picks the file starting with "HarborSuiteAgent-"; if several match, the last one in directory
  // order wins. It wraps that file in a payload program and points the payload at it. An ASSERT
  // failure here skips the test body.
  void SetUp() override {
    bind_helper_library(VX_HELPER_LIBRARY);
    for (const auto& entry : fs::directory_iterator(VX_PRODUCT_RPM_DIR)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("HarborSuiteAgent-", 0) == 0) agent = name;
    }
    ASSERT_FALSE(agent.empty());
    vx_test::write_payload_program(dir.file("program/vxsetup"),
                                   {{agent, read_file(std::string(VX_PRODUCT_RPM_DIR "/") + agent)}});
    reset_payload_for_tests(dir.file("program/vxsetup").c_str());
    ASSERT_NE(open_resource(agent.c_str()), nullptr);
  }
  // Points the payload back at its default, so later tests do not read this program.
  void TearDown() override { reset_payload_for_tests(); }
  // Declared before system, which is initialised from it, because members initialise in
  // declaration order.
  Environment env{"2.6.18"};
  const SystemVersions system = env.facts().versions();
  TempDir dir;
  std::string agent;
};

// The package is extracted into dir under its resource name. The extracted file exists while the
// PackageRPM lives and is deleted with it.
TEST_F(PackageRPMTest, HeaderFactsAndRequirements) {
  std::string extracted;
  {
    PackageRPM p(Common::widen(agent), dir.path(), system);
    extracted = p.file_path();
    EXPECT_EQ(extracted, dir.file(agent));
    EXPECT_TRUE(fs::exists(extracted));
    EXPECT_EQ(p.name(), u"HarborSuiteAgent");
    EXPECT_EQ(p.version(), u"10.0");
    EXPECT_EQ(p.release(), u"11345");
    EXPECT_EQ(p.full_name(), u"HarborSuiteAgent-10.0-11345");
    EXPECT_EQ(p.summary(), u"Norvane Harbor Suite Agent for Linux");
    EXPECT_EQ(p.vendor(), u"Norvane");
    EXPECT_NE(p.description().find(u"agent service"), std::u16string::npos);
    EXPECT_GT(p.size(), 0u);
    // Pre-filled with "stale" to show that dependencies() replaces the list, unlike FakePackage,
    // which appends. conflicts() likewise leaves only its own entries, here none.
    DependencyList deps;
    deps.push_back(std::make_unique<NameDependency>(u"stale", SystemVersions{}));
    p.dependencies(deps);
    std::vector<std::u16string> names;
    for (const auto& d : deps) names.push_back(d->name());
    EXPECT_NE(std::find(names.begin(), names.end(), u"NorvaneAgentLinux"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"dkms"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), u"stale"), names.end());
    std::vector<std::string> conflicts{"stale"};
    p.conflicts(conflicts);
    EXPECT_TRUE(conflicts.empty());
  }
  EXPECT_FALSE(fs::exists(extracted));
}

// A separate program carries bytes that are not an RPM. Construction throws NotRPMError and leaves
// no extracted file in out.
TEST_F(PackageRPMTest, AFileThatIsNoPackageIsRefusedAndRemoved) {
  vx_test::write_payload_program(dir.file("src/vxsetup"), {{"bogus.rpm", "not an rpm package at all"}});
  reset_payload_for_tests(dir.file("src/vxsetup").c_str());
  ASSERT_NE(open_resource("bogus.rpm"), nullptr);
  fs::create_directories(dir.file("out"));
  EXPECT_THROW(PackageRPM(u"bogus.rpm", dir.file("out"), system), NotRPMError);
  EXPECT_FALSE(fs::exists(dir.file("out/bogus.rpm")));
}

}  // namespace
