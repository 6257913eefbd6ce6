// Package lists: lookups, version comparison and the package/if/else grammar.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/errors.h"
#include "linux_install/model/package_list.h"
#include "model_support.h"

using namespace model_test;

namespace {

// The expectations show how a version is split. Empty components from repeated dots are dropped
// ("1..2." gives {1, 2}), and empty text gives no parts. A leading minus survives ("-3"), a
// non-numeric component such as "x" counts 0, and a component too large for int32 becomes
// INT32_MAX.
TEST(Versions, SplitIntoNumericComponents) {
  struct Case {
    const char* text;
    std::vector<int32_t> parts;
  };
  const Case cases[] = {
      {"2.6.18-92.el5", {2, 6, 18, 0}},
      {"2.3.2", {2, 3, 2}},
      {"..5", {5}},
      {"", {}},
      {"1..2.", {1, 2}},
      {" -3.x", {-3, 0}},
      {"99999999999.1", {INT32_MAX, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_version(c.text), c.parts) << c.text;
}

TEST(Versions, CompareByConditionCode) {
  using enum VersionCondition;
  // A value no condition of an <if> has: nothing compares true under it.
  const auto kNoCondition = static_cast<VersionCondition>(0);
  struct Case {
    VersionCondition code;
    const char* used;
    const char* wanted;
    bool result;
  };
  // Components compare in order, with the shorter list padded by -1. So "2.6" against "2.6.0" puts
  // -1 against 0 and is lower. "2.4.1" against "2.4" puts 1 against -1 and is higher. "" against
  // "2.3.2" is all padding, which makes an unknown version lowest.
  const Case cases[] = {
      {kEqual, "2.6.18", "2.6", false},  // 18 against the padding -1
      {kHigherOrEqual, "2.6.9-42.ELsmp", "2.6", true},
      {kLower, "2.6.9-42.ELsmp", "2.6", false},
      {kLowerOrEqual, "2.3.2", "2.3.2", true},
      {kLower, "2.3.2", "2.3.2", false},
      {kEqual, "2.3.2", "2.3.2", true},
      {kHigherOrEqual, "2.3.2", "2.3.2", true},
      {kHigher, "2.3.2", "2.3.2", false},
      {kLower, "", "2.3.2", true},  // an unknown version is lowest
      {kHigher, "10.1", "9.99", true},  // numeric, not textual
      {kLower, "2.6", "2.6.0", true},
      {kLowerOrEqual, "", "", true},
      {kLower, "", "", false},
      {kEqual, "2.6", "2.7", false},
      {kNoCondition, "1", "1", false},
      {kNoCondition, "1", "2", false},
      {kHigher, "2.4.1", "2.4", true},
  };
  // On failure, the condition code is printed as a number.
  for (const Case& c : cases)
    EXPECT_EQ(compare_versions(c.code, c.used, c.wanted), c.result)
        << static_cast<int>(c.code) << " " << c.used << " " << c.wanted;
}

// The source list of the tests: packages a, b, c, d (and one with no name).
class Source {
 public:
  // Holds the four packages that <package name> refers to. The given system versions are what <if>
  // conditions compare against.
  explicit Source(SystemVersions system = {}) : list(true, std::move(system)) {
    for (const char* n : {"a", "b", "c", "d"}) list.append(std::make_unique<FakePackage>(n));
  }
  // Reads the XML into a fresh PackageList, resolving names against this list, and returns the
  // chosen names in order. Errors from read_list propagate to the caller.
  std::vector<std::string> read(const std::string& xml) {
    auto root = parse_xml(xml);
    PackageList result;
    result.read_list(list, *root);
    std::vector<std::string> names;
    for (Package* p : result) names.push_back(Common::narrow(p->name()));
    return names;
  }
  PackageList list;
};

using Names = std::vector<std::string>;

// With duplicate names, the first appended package wins. Name lookup is case-sensitive. The empty
// name is found only once a package with that name exists.
TEST(PackageList, LookupsFollowListOrder) {
  PackageList list(true);
  Package* first = list.append(std::make_unique<FakePackage>("x"));
  list.append(std::make_unique<FakePackage>("x"));
  list.append(std::make_unique<FakePackage>("y"));
  EXPECT_EQ(list.find_by_name(std::string("x")), first);
  EXPECT_EQ(list.find_by_name(std::u16string(u"X")), nullptr);
  EXPECT_EQ(list.find_by_name(std::string("")), nullptr);
  EXPECT_EQ(list.find_provider(NameDependency(u"x", SystemVersions{})), first);
  EXPECT_TRUE(list.has_provider(NameDependency(u"y", SystemVersions{})));
  EXPECT_FALSE(list.has_provider(NameDependency(u"z", SystemVersions{})));
  list.append(std::make_unique<FakePackage>(""));
  EXPECT_NE(list.find_by_name(std::string("")), nullptr);

  // append_all keeps duplicates: four packages appended twice give eight entries.
  PackageList refs;
  refs.append_all(list);
  refs.append_all(list);
  EXPECT_EQ(refs.size(), 8u);
}

// The directory is created under /tmp with a "RPMS." prefix and mode 0700. A second call returns
// the same path. The directory is gone once the list that made it is destroyed.
TEST(PackageList, TemporaryDirectoryIsPrivateAndRemovedWithTheSourceList) {
  std::string path;
  {
    PackageList source(true);
    path = source.temporary_directory();
    EXPECT_EQ(path.rfind("/tmp/RPMS.", 0), 0u) << path;
    EXPECT_EQ(source.temporary_directory(), path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// The kernel here is 2.6.9. Against 2.6 that puts 9 against the padding -1, so the "be" branch is
// taken: b is chosen and c is skipped, giving a, b, d.
TEST(PackageList, ConditionsChooseByKernelVersion) {
  Environment env("2.6.9-42.ELsmp");
  Source s(env.facts().versions());
  EXPECT_EQ(s.read(R"(<f><package name="a"/><if component="kernel" condition="be" version="2.6">)"
                   R"(<package name="b"/><else><package name="c"/></else></if><package name="d"/></f>)"),
            (Names{"a", "b", "d"}));
  // False: every else child, in order; an if nested in an else counts.
  EXPECT_EQ(s.read(R"(<f><if component="kernel" condition="l" version="2.6"><package name="a"/>)"
                   R"(<else><package name="b"/></else><else><package name="c"/>)"
                   R"(<if component="kernel" version="2.6.9-42.ELsmp"><package name="d"/></if></else></if></f>)"),
            (Names{"b", "c", "d"}));
  // No condition means "eq": 2.6.9 is not 2.6.
  EXPECT_EQ(s.read(R"(<f><if component="kernel" version="2.6"><package name="a"/></if></f>)"), Names{});
  // A package named twice is listed twice; title and description are skipped.
  EXPECT_EQ(s.read(R"(<f><title>t</title><description>d</description><package name="a"/>)"
                   R"(<reg-value/><package name="a"/></f>)"),
            (Names{"a", "a"}));
}

// With no libc link, the used glibc version is "", which is lowest. So "l" 2.3.2 holds and a is
// chosen, and both warnings are logged. The log is opened before the list is read.
TEST(PackageList, UnknownGlibcVersionIsLowestAndWarned) {
  Environment env("2.6.18");  // no libc link, no rpm tool in the fake root
  TempLog log;
  Source s(env.facts().versions());
  EXPECT_EQ(s.read(R"(<f><if component="glibc" condition="l" version="2.3.2"><package name="a"/></if></f>)"),
            Names{"a"});
  EXPECT_NE(log.text().find("Used version of \"glibc\" is \"\"\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Cannot determine version of used glibc\n"), std::string::npos) << log.text();
}

// The link target gives 2.3.4. Against 2.3.2 that is 4 against 2, so "b" holds and the then-branch
// gives a.
TEST(PackageList, GlibcConditionUsesTheLibcLink) {
  Environment env("2.6.18", "libc-2.3.4.so");
  Source s(env.facts().versions());
  EXPECT_EQ(s.read(R"(<f><if component="glibc" condition="b" version="2.3.2"><package name="a"/>)"
                   R"(<else><package name="b"/></else></if></f>)"),
            Names{"a"});
}

// Unknown or missing package names raise FatalError, while grammar errors raise InternalError with
// the text checked. The cases show that component names are case-sensitive, that a missing
// condition reads as "eq", that an empty condition is bad, and that a missing version fails.
TEST(PackageList, MalformedListsRaiseTheirErrors) {
  Environment env("2.6.18");
  TempLog log;
  struct Case {
    const char* xml;
    bool internal;
    const char* text;  // for internal errors
  };
  const Case cases[] = {
      {R"(<f><package name="zz"/></f>)", false, nullptr},
      {R"(<f><package/></f>)", false, nullptr},
      {R"(<f><pkg name="a"/></f>)", true, "Internal error at package_list:264: Unknown tag \"pkg\""},
      {R"(<f><if condition="eq" version="1"/></f>)", true, "Internal error at package_list:73: Unknown component: \"\""},
      {R"(<f><if component="Kernel" version="1"/></f>)", true,
       "Internal error at package_list:73: Unknown component: \"Kernel\""},
      {R"(<f><if component="kernel" condition="ne" version="1"/></f>)", true,
       "Internal error at package_list:280: Bad <if>: component=\"kernel\" condition=\"ne\" version=\"1\""},
      {R"(<f><if component="kernel" condition="" version="1"/></f>)", true,
       "Internal error at package_list:280: Bad <if>: component=\"kernel\" condition=\"\" version=\"1\""},
      {R"(<f><if component="kernel"/></f>)", true,
       "Internal error at package_list:280: Bad <if>: component=\"kernel\" condition=\"eq\" version=\"\""},
      // Errors inside a branch that is read.
      {R"(<f><if component="kernel" condition="be" version="2"><bogus/></if></f>)", true,
       "Internal error at package_list:264: Unknown tag \"bogus\""},
  };
  // Each case gets a fresh Source. An exception of any other type leaves the loop and fails the
  // test.
  for (const Case& c : cases) {
    Source s(env.facts().versions());
    try {
      s.read(c.xml);
      ADD_FAILURE() << "no error for " << c.xml;
    } catch (const InternalError& e) {
      EXPECT_TRUE(c.internal) << c.xml;
      if (c.text) {
        EXPECT_STREQ(e.text(), c.text) << c.xml;
      }
    } catch (const FatalError&) {
      EXPECT_FALSE(c.internal) << c.xml;
    }
  }
  // Each error was logged when it was made.
  EXPECT_NE(log.text().find("Unknown tag \"pkg\""), std::string::npos);
}

}  // namespace
