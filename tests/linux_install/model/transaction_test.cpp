// Package-level work of the transaction: dependencies, install order,
// removal order and the runs, with a recording install method.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "linux_install/model/install_transaction.h"
#include "model_support.h"

using namespace model_test;

namespace {

using Calls = std::vector<std::string>;

// A source list and a transaction over it.
struct Fixture {
  explicit Fixture(bool uninstall = false) : source(true), transaction(source, method, uninstall) {}
  Package* add(std::string name, std::vector<std::string> requires_ = {}, uint32_t size = 0) {
    return source.append(std::make_unique<FakePackage>(std::move(name), std::move(requires_), size));
  }
  void take(std::initializer_list<Package*> list) {
    for (Package* p : list) transaction.packages.append(p);
  }
  std::vector<std::string> order() const {
    std::vector<std::string> names;
    for (Package* p : transaction.packages) names.push_back(Common::narrow(p->name()));
    return names;
  }
  RecordingMethod method;
  PackageList source;
  InstallTransaction transaction;
};

class Transaction : public ::testing::Test {
 protected:
  Environment env{"2.6.18"};
};

TEST_F(Transaction, CheckDependenciesAddsEachProviderOnce) {
  TempLog log(3);
  Fixture r;
  Package* a = r.add("a", {"base", "lib"});
  Package* b = r.add("b", {"base", "missing"});
  r.add("base", {"core"});
  r.add("lib");
  r.add("core");
  r.add("unused");
  r.take({a, b});
  r.transaction.check_dependencies();
  EXPECT_EQ(r.order(), (std::vector<std::string>{"a", "b", "base", "lib", "core"}));
  EXPECT_NE(log.text().find("Checking dependencies\n"), std::string::npos);
}

TEST_F(Transaction, RequiredPackagesOfTheRunAreInstalledFirst) {
  Fixture r;
  Package* a = r.add("A", {"B", "rpmlib(CompressedFileNames)", "/bin/sh"});
  Package* b = r.add("B");
  r.method.provided = {"/bin/sh"};
  r.take({b, a});
  for (Package* p : r.transaction.packages) r.transaction.install_package(*p);
  EXPECT_EQ(r.method.calls, (Calls{"install B", "provided? /bin/sh", "install A"}));
  EXPECT_TRUE(a->done);
  EXPECT_TRUE(b->done);

  r.transaction.order_for_removal();
  EXPECT_EQ(r.order(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Transaction, DependencyListedLaterIsStillInstalledFirst) {
  Fixture r;
  Package* a = r.add("A", {"B"});
  Package* b = r.add("B", {"C"});
  Package* c = r.add("C");
  r.take({a, b, c, a});  // A twice: installed once
  for (size_t i = 0; i < r.transaction.packages.size(); ++i)
    r.transaction.install_package(*r.transaction.packages[i]);
  EXPECT_EQ(r.method.calls, (Calls{"install C", "install B", "install A"}));
}

TEST_F(Transaction, RequirementCycleEnds) {
  TempLog log;
  Fixture r;
  Package* a = r.add("A", {"B"});
  Package* b = r.add("B", {"A"});
  Package* c = r.add("C", {"C"});  // requires itself
  r.take({a, b, c});
  for (Package* p : r.transaction.packages) r.transaction.install_package(*p);
  EXPECT_EQ(r.method.calls, (Calls{"install B", "install A", "install C"}));
  r.transaction.order_for_removal();
  // The cycle stays together, in list order; a package that requires itself
  // is no cycle.
  EXPECT_EQ(r.order(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_NE(log.text().find("Packages A, B require each other: they are removed together\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Packages C"), std::string::npos) << log.text();
}

TEST_F(Transaction, UnmetRequirementStopsBeforeThePackage) {
  TempLog log;
  Fixture r;
  Package* first = r.add("first");
  Package* agent = r.add("agent", {"libstdc++.so.5"});
  r.take({first, agent});
  r.transaction.install_package(*first);
  EXPECT_THROW(r.transaction.install_package(*agent), FatalError);
  EXPECT_EQ(r.method.calls, (Calls{"install first", "provided? libstdc++.so.5"}));
  EXPECT_FALSE(agent->done);
  EXPECT_TRUE(first->done);
}

TEST_F(Transaction, RequirementsTheUserAcceptedAreLeftToTheMethod) {
  TempLog log;
  Fixture r;
  Package* agent = r.add("agent", {"libstdc++.so.5", "/bin/sh"});
  r.take({agent});
  r.transaction.accepted_requirements = {"libstdc++.so.5"};
  r.method.provided = {"/bin/sh"};
  EXPECT_NO_THROW(r.transaction.install_package(*agent));
  EXPECT_EQ(r.method.calls, (Calls{"provided? /bin/sh", "install agent"}));
  EXPECT_TRUE(agent->done);
  EXPECT_EQ(log.text().find("Cannot install"), std::string::npos);
}

TEST_F(Transaction, RemovalOrderPutsDependentsFirst) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> packages;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{"B", {}}, {"A", {"B"}}}, {"A", "B"}},
      {{{"C", {}}, {"B", {"C"}}, {"A", {"B"}}}, {"A", "B", "C"}},
      {{{"x", {}}, {"y", {}}}, {"x", "y"}},
      {{}, {}},
      // Each name once, at its first place, then ordered: B goes after A.
      // (Names once mapped to their last place here, leaving B, A, B: the
      // first B was erased before A, which needs it.)
      {{{"B", {}}, {"A", {"B"}}, {"B", {}}}, {"A", "B"}},
      // A package listed by two selected sets: tY of the first set and of
      // the second one, required by both sets' other packages.
      {{{"tY", {}}, {"tX", {"tY"}}, {"tZ", {"tY"}}, {"tY", {}}}, {"tX", "tZ", "tY"}},
      // Among packages that may go, the one listed first goes first.
      {{{"lib", {}}, {"z", {"lib"}}, {"a", {"lib"}}, {"tool", {}}}, {"z", "a", "lib", "tool"}},
      // A cycle goes together, after what requires it and before what it
      // requires: C requires A, A and B require each other, B requires D.
      {{{"D", {}}, {"A", {"B"}}, {"B", {"A", "D"}}, {"C", {"A"}}}, {"C", "A", "B", "D"}},
      // Requirements outside the list do not count.
      {{{"A", {"/bin/sh", "rpmlib(x)"}}, {"B", {"perl"}}}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    Fixture r;
    for (const auto& [name, requires_] : c.packages) r.transaction.packages.append(r.add(name, requires_));
    r.transaction.order_for_removal();
    EXPECT_EQ(r.order(), c.expected);
  }
}

TEST_F(Transaction, SizesAndModulePackage) {
  Fixture r;
  Package* big = r.add("big", {}, 0xF0000000u);
  Package* m26 = r.add("frzdrv26_modules", {}, 0x20000000u);
  r.take({big, m26, big});
  EXPECT_EQ(r.transaction.total_size(), 0xF0000000ull * 2 + 0x20000000ull);
  EXPECT_EQ(r.transaction.find_module_package(), m26);
  Package* m = r.add("frzdrv_modules");
  r.take({m});
  EXPECT_EQ(r.transaction.find_module_package(), m);
  Fixture empty;
  EXPECT_EQ(empty.transaction.find_module_package(), nullptr);
  EXPECT_EQ(empty.transaction.total_size(), 0u);
}

}  // namespace
