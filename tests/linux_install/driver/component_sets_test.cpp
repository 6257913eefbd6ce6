// The component page over real package sets, without the screen: the
// preselected sets (level up to 100) go into the transaction in list order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/xml_element.h"
#include "linux_install/driver/component_sets.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/install_transaction.h"
#include "linux_install/model/package_list.h"
#include "linux_install/model/package_set.h"

namespace {

// Does nothing and reports no package as provided; it exists only so the transaction can be built.
class NoInstall : public InstallMethod {
 public:
  void install(Package&, PackageProgressSink*) override {}
  void erase(Package&) override {}
  bool is_provided(const std::string&) override { return false; }
  void prepare() override {}
};

class ComponentSets : public testing::Test {
 protected:
  // Members are built in declaration order, so method_ and source_ exist before sets_ and
  // transaction_ take references to them.
  ComponentSets() : source_(true), sets_(source_), transaction_(source_, method_, false) {}

  // Adds a package and a feature_def with the same name; the test expects choosing the set to
  // bring in that package. A null level leaves the attribute out entirely.
  void add_set(const char16_t* name, const char16_t* level) {
    source_.append(std::make_unique<PackageDescr>(name, u"10.0", u"11345"));
    auto element = Common::XmlElement::create("feature_def");
    element->set_attribute("name", name);
    element->set_attribute("display", std::u16string(u"Set ") + name);
    if (level != nullptr) element->set_attribute("level", level);
    sets_.append(std::make_unique<PackageSet>(source_, *element));
  }

  std::vector<std::u16string> chosen_packages() const {
    std::vector<std::u16string> names;
    for (Package* package : transaction_.packages) names.push_back(package->name());
    return names;
  }

  NoInstall method_;
  PackageList source_;
  PackageSetList sets_;
  InstallTransaction transaction_;
};

// Sets with no level or with a level up to 100 are preselected, and 101 is not. run returns 0 and
// adds the packages in list order.
TEST_F(ComponentSets, PreselectedSetsAreAddedInListOrder) {
  add_set(u"agent", nullptr);  // no level: selected
  add_set(u"console", u"100");
  add_set(u"upgrade", u"101");
  add_set(u"bootable", nullptr);
  ComponentPage page(sets_, transaction_);
  EXPECT_EQ(page.run(), 0);
  EXPECT_THAT(chosen_packages(), testing::ElementsAre(u"agent", u"console", u"bootable"));
}

// With no set preselected, run returns 1 and the transaction stays empty.
TEST_F(ComponentSets, NothingPreselectedCancels) {
  add_set(u"upgrade", u"101");
  ComponentPage page(sets_, transaction_);
  EXPECT_EQ(page.run(), 1);
  EXPECT_TRUE(chosen_packages().empty());
}

}  // namespace
