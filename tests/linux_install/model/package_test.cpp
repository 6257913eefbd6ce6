// Package descriptions and the rewrites of name dependencies.
#include <gtest/gtest.h>

#include "linux_install/model/package.h"
#include "model_support.h"

using namespace model_test;

namespace {

TEST(NameDependency, ModulePackageFollowsTheKernelGeneration) {
  struct Case {
    const char* kernel;
    const char16_t* needed;
  };
  const Case cases[] = {
      {"2.6.18-92.el5", u"frzdrv26_modules"},
      {"2.6.9-42.ELsmp", u"frzdrv26_modules"},
      {"2.4.21", u"frzdrv_modules"},
      // Every kernel from 2.6 on needs the 2.6 build: today's systems too.
      {"3.10.0-1160.el7.x86_64", u"frzdrv26_modules"},
      {"4.18.0-513.5.1.el8_9.x86_64", u"frzdrv26_modules"},
      {"5.14.21-150500.53-default", u"frzdrv26_modules"},
      {"6.1.0-18-amd64", u"frzdrv26_modules"},
      {"6.8.0-31-generic", u"frzdrv26_modules"},
      {"2.", u"frzdrv_modules"},
      {"", u"frzdrv_modules"},
  };
  for (const Case& c : cases) {
    Environment env(c.kernel);
    const SystemVersions system = env.facts().versions();
    NameDependency d(u"frzdrv_modules", system);
    EXPECT_EQ(d.name(), c.needed) << c.kernel;
    FakePackage modules26("frzdrv26_modules");
    EXPECT_EQ(d.satisfied_by(modules26), std::u16string(c.needed) == u"frzdrv26_modules") << c.kernel;
    // Other names are kept, whatever the kernel.
    EXPECT_EQ(NameDependency(u"frzdrv26_modules", system).name(), u"frzdrv26_modules");
    EXPECT_EQ(NameDependency(u"Frzdrv_modules", system).name(), u"Frzdrv_modules");
  }
}

TEST(NameDependency, GlibcPackageFollowsTheGlibcVersion) {
  struct Case {
    const char* libc;  // link target, or null for none
    const char16_t* needed;
  };
  const Case cases[] = {
      {"libc-2.3.2.so", u"norvane-glibc"},
      {"libc-2.7.so", u"norvane-glibc"},
      {"libc-2.3.1.so", u"norvane-glibc-compat"},
      {nullptr, u"norvane-glibc-compat"},
  };
  for (const Case& c : cases) {
    Environment env("2.6.18", c.libc);
    NameDependency d(u"norvane-glibc", env.facts().versions());
    EXPECT_EQ(d.name(), c.needed) << (c.libc ? c.libc : "none");
    // A clone keeps the (already rewritten) name.
    EXPECT_EQ(d.clone()->name(), c.needed);
  }
}

TEST(NameDependency, SatisfiedByExactNameAndWrittenAsXml) {
  Environment env("2.6.18");
  NameDependency d(u"dkms", env.facts().versions());
  EXPECT_TRUE(d.satisfied_by(FakePackage("dkms")));
  EXPECT_FALSE(d.satisfied_by(FakePackage("DKMS")));
  EXPECT_FALSE(d.satisfied_by(FakePackage("dkms2")));
  auto xml = d.to_xml();
  EXPECT_EQ(xml->name(), "dependency");
  EXPECT_EQ(xml->attribute("name"), u"dkms");
  EXPECT_EQ(xml->attributes().size(), 1u);
}

TEST(PackageDescr, ReadsNameVersionReleaseAndRecordedRequirements) {
  // Recorded on a 2.4 kernel, read on a 2.6 one: a recorded name stays as it
  // was written, since the package it names is the one that was installed.
  Environment env("2.6.18");
  auto root = parse_xml(R"(<package name="norvane-agent" version="10.0" release="11345" vendor="x">)"
                        R"(<dependency name="dkms"/><other name="x"/><dependency name="frzdrv_modules"/></package>)");
  PackageDescr p(*root);
  EXPECT_EQ(p.name(), u"norvane-agent");
  EXPECT_EQ(p.version(), u"10.0");
  EXPECT_EQ(p.release(), u"11345");
  EXPECT_EQ(p.full_name(), u"norvane-agent-10.0-11345");
  EXPECT_EQ(p.summary(), u"");
  EXPECT_EQ(p.vendor(), u"");
  EXPECT_EQ(p.size(), 0u);
  EXPECT_FALSE(p.done);
  DependencyList deps;
  p.dependencies(deps);
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0]->name(), u"dkms");
  EXPECT_EQ(deps[1]->name(), u"frzdrv_modules");
  EXPECT_EQ(deps[1]->clone()->name(), u"frzdrv_modules");

  auto empty = parse_xml("<package/>");
  PackageDescr q(*empty);
  EXPECT_EQ(q.full_name(), u"--");
}

}  // namespace
