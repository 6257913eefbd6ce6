// What an uninstall description lists, and how a second installation's
// record is merged with the first one's.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/memory_file.h"
#include "common/xml_element.h"
#include "linux_install/model/uninstall_record.h"
#include "model_support.h"

using namespace model_test;

namespace {

// Every package built here has the same version and release, so packages differ only by name and
// requirement names, and two calls with equal arguments give equal packages.
RecordedPackage package(const char* name, std::vector<std::u16string> requirements = {}) {
  return {Common::widen(name), u"10.0", u"11345", std::move(requirements)};
}

// Every entry sits under the same hive and key and differs only by value name, so value(u"a")
// twice gives two equal entries; the merge test below keeps both.
RegistryEntry value(const char16_t* name) { return {u"LOCAL_MACHINE", u"Software\\Norvane\\HarborSuite", name, u"v", u"1"}; }

// Narrows the package names in record order, so a whole removal order can be compared with a list
// of plain strings.
std::vector<std::string> names(const UninstallRecord& record) {
  std::vector<std::string> result;
  for (const RecordedPackage& p : record.packages) result.push_back(Common::narrow(p.name));
  return result;
}

// Every package comes before the packages of the list it requires: nothing
// requires a package that is erased before it.
void expect_removal_order(const UninstallRecord& record) {
  // For each package i, checks every package j listed before it: the test fails if i requires j.
  // For example, [A, B] with A requiring B passes, but [B, A] fails because A, at index 1,
  // requires B at index 0.
  for (size_t i = 0; i < record.packages.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      for (const std::u16string& required : record.packages[i].requirements)
        EXPECT_NE(required, record.packages[j].name)
            << Common::narrow(record.packages[i].name) << " requires " << Common::narrow(required)
            << ", which is erased before it";
}

// Builds a description tree, checks the order and marks of its child elements, then reads the tree
// back in memory and compares all three lists with what went in.
TEST(UninstallRecord, ReadsWhatItWrites) {
  UninstallRecord record;
  // The first package's two requirement names are written as child elements of its package
  // element; the check on child(0)->child(0) below reads the first of them.
  record.packages = {package("HarborSuiteAgent", {u"NorvaneAgentLinux", u"dkms"}), package("dkms")};
  // The duplicate value a is not dropped: it gives two reg-value elements, which makes seven
  // children in all.
  record.registry_entries = {value(u"a"), value(u"a"), value(u"b"), value(u"c")};
  // The marks of interrupted changes come back as they were written.
  record.registry_entries[2].pending = RegistryEntry::Pending::write;
  // Entries 0 and 1 keep the default mark, so they must come out without a "pending" attribute;
  // the count is written as "references-before".
  record.registry_entries[2].references_before = 3;
  record.registry_entries[3].pending = RegistryEntry::Pending::removal;
  record.registry_entries[3].references_before = 1;
  record.custom_files = {{u"/usr/lib/Norvane/HarborSuite/uninstall", u"rpmrc"}};
  auto tree = build_uninstall_record(record);
  ASSERT_EQ(tree->name(), "install-transaction");
  // The format every uninstaller reads: packages, then values, then files.
  std::vector<std::string> order;
  // Child element names are collected in document order, so the expected list pins down both the
  // grouping and the count.
  for (size_t i = 0; i < tree->child_count(); ++i) order.push_back(tree->child(i)->name());
  EXPECT_EQ(order, (std::vector<std::string>{"package", "package", "reg-value", "reg-value", "reg-value",
                                              "reg-value", "custom-file"}));
  // A value without a mark is written as every reader knows it.
  EXPECT_FALSE(tree->child(2)->has_attribute("pending"));
  // child(4) is registry_entries[2]: the two package elements take indices 0 and 1, so entry k is
  // child k + 2.
  EXPECT_EQ(tree->child(4)->attribute_narrow("pending"), "write");
  EXPECT_EQ(tree->child(4)->attribute_narrow("references-before"), "3");
  EXPECT_EQ(tree->child(5)->attribute_narrow("pending"), "removal");
  EXPECT_EQ(tree->child(0)->child(0)->attribute_narrow("name"), "NorvaneAgentLinux");
  // This reads from the tree in memory; the tests further down also go through text.
  UninstallRecord again = read_uninstall_record(*tree);
  EXPECT_EQ(again.packages, record.packages);
  EXPECT_EQ(again.registry_entries, record.registry_entries);
  EXPECT_EQ(again.custom_files, record.custom_files);
}

// Each case merges an earlier record with this run's packages. The result must match the expected
// names and must also pass expect_removal_order.
TEST(UninstallRecord, ASecondInstallationAddsToTheFirst) {
  struct Case {
    const char* what;
    std::vector<RecordedPackage> earlier, run;
    std::vector<std::string> expected;  // in removal order
  };
  // In the shared-package case, NorvaneAgentLinux appears once, at the end, because packages from
  // both sets require it. In the last case the earlier list's wrong order (tY before tX, which
  // requires it) comes out as tZ, tX, tY.
  const Case cases[] = {
      {"nothing earlier", {}, {package("A", {u"B"}), package("B")}, {"A", "B"}},
      {"a second component that shares a package: the first one's package comes before what it requires",
       {package("ManagementConsole", {u"NorvaneAgentLinux"}), package("NorvaneAgentLinux")},
       {package("HarborSuiteAgent", {u"NorvaneAgentLinux", u"dkms"}), package("NorvaneAgentLinux"), package("dkms")},
       {"HarborSuiteAgent", "dkms", "ManagementConsole", "NorvaneAgentLinux"}},
      {"the same installation again lists nothing twice",
       {package("A", {u"B"}), package("B")},
       {package("A", {u"B"}), package("B")},
       {"A", "B"}},
      {"a package the earlier run listed twice is listed once", {package("X"), package("X")}, {package("A")},
       {"A", "X"}},
      {"a package the run itself lists twice is listed once (it is erased once)",
       {},
       {package("A"), package("A")},
       {"A"}},
      {"an earlier description written in a wrong order is put right",
       {package("tY"), package("tX", {u"tY"})},
       {package("tZ", {u"tY"}), package("tY")},
       {"tZ", "tX", "tY"}},
  };
  for (const Case& c : cases) {
    UninstallRecord earlier, run;
    earlier.packages = c.earlier;
    run.packages = c.run;
    // Only the package lists are set here, so these cases check the ordering and deduplication of
    // packages only.
    UninstallRecord merged = merge_uninstall_records(earlier, run);
    EXPECT_EQ(names(merged), c.expected) << c.what;
    expect_removal_order(merged);
  }
}

// The install method is an attribute of the root: readers that do not know
// it pass it by, and a merge keeps the one that put the packages in.
TEST(UninstallRecord, RecordsTheInstallMethod) {
  UninstallRecord record;
  record.method = "rpmlib";
  record.packages = {package("A")};
  auto tree = build_uninstall_record(record);
  EXPECT_EQ(tree->attribute_narrow("method"), "rpmlib");
  // The method is the only attribute on the root, so no other root attribute is added beside it.
  EXPECT_EQ(tree->attributes().size(), 1u);
  EXPECT_EQ(read_uninstall_record(*tree).method, "rpmlib");
  // Written and read back as text.
  Common::MemoryOutput out;
  // The text is written with indentation and a byte-order mark, and the opening tag is searched
  // for in the raw bytes, so the method must be the tag's only attribute.
  ASSERT_TRUE(Common::write_xml_document(tree.get(), out, Common::XML_INDENT | Common::XML_BOM));
  EXPECT_NE(out.bytes().find("<install-transaction method=\"rpmlib\">"),
            std::string::npos);
  auto again = parse_xml(out.bytes());
  EXPECT_EQ(read_uninstall_record(*again).method, "rpmlib");
  EXPECT_EQ(read_uninstall_record(*again).packages, record.packages);

  // None recorded: no attribute at all (the file an older program wrote).
  UninstallRecord old_style;
  // An empty method string writes no attribute at all, not an empty one.
  EXPECT_FALSE(build_uninstall_record(old_style)->has_attribute("method"));

  struct Case {
    const char* earlier;
    const char* run;
    const char* merged;
  };
  // A method that is set on either side survives the merge, and two empty methods stay empty. No
  // case sets two different non-empty methods.
  const Case cases[] = {{"rpm", "rpm", "rpm"}, {"", "rpmlib", "rpmlib"}, {"rpm", "", "rpm"}, {"", "", ""}};
  for (const Case& c : cases) {
    UninstallRecord earlier, run;
    earlier.method = c.earlier;
    run.method = c.run;
    EXPECT_EQ(merge_uninstall_records(earlier, run).method, c.merged) << c.earlier << " + " << c.run;
  }
}

TEST(UninstallRecord, ValuesCountEveryWriteAndFilesAreListedOnce) {
  UninstallRecord earlier, run;
  earlier.registry_entries = {value(u"a"), value(u"b")};
  run.registry_entries = {value(u"a")};
  earlier.custom_files = {{u"/u", u"rpmrc"}, {u"/u", u"uninstall.xml"}, {u"/other", u"file"}};
  run.custom_files = {{u"/u", u"rpmrc"}, {u"/u", u"uninstall-bin"}, {u"/u", u"uninstall.xml"}};
  // Registry entries are appended earlier-first and duplicates are kept. Files are the run's list
  // followed by the earlier files the run lacks: rpmrc and uninstall.xml appear once, and /other
  // comes last.
  UninstallRecord merged = merge_uninstall_records(earlier, run);
  // Each write counted a reference; each listed entry drops one at removal.
  EXPECT_EQ(merged.registry_entries, (std::vector<RegistryEntry>{value(u"a"), value(u"b"), value(u"a")}));
  EXPECT_EQ(merged.custom_files, (std::vector<RecordedFile>{{u"/u", u"rpmrc"},
                                                            {u"/u", u"uninstall-bin"},
                                                            {u"/u", u"uninstall.xml"},
                                                            {u"/other", u"file"}}));
}

// The name is the id followed by " name", the third field is always 100, and the size defaults to
// 1.
RecordedComponent component(const char16_t* id, uint64_t size = 1) {
  return {id, std::u16string(id) + u" name", 100, size};
}

std::vector<std::u16string> ids(const UninstallRecord& record) {
  std::vector<std::u16string> result;
  for (const RecordedComponent& c : record.components) result.push_back(c.id);
  return result;
}

// The components come first, as elements that readers of the older format
// pass over; every field survives the round trip, texts that need escaping
// and the extremes of the numbers included.
TEST(UninstallRecord, ComponentsAreWrittenFirstAndReadBack) {
  UninstallRecord record;
  // The empty name and the largest 32-bit and 64-bit unsigned values check that text and numbers
  // survive writing and parsing without being cut short.
  record.components = {{u"HarborSuiteAgent", u"Agent \"for\" <Linux> & more", 100, 4748},
                       {u"Bootable", u"", 4294967295u, 18446744073709551615ull}};
  record.packages = {package("HarborSuiteAgent")};
  auto tree = build_uninstall_record(record);
  std::vector<std::string> order;
  for (size_t i = 0; i < tree->child_count(); ++i) order.push_back(tree->child(i)->name());
  EXPECT_EQ(order, (std::vector<std::string>{"component", "component", "package"}));
  EXPECT_EQ(tree->child(0)->attribute_narrow("size"), "4748");

  Common::MemoryOutput out;
  // This time the text is written without a byte-order mark and parsed back, so the escaping of
  // the name's quotes, angle brackets and ampersand is checked through real text.
  ASSERT_TRUE(Common::write_xml_document(tree.get(), out, Common::XML_INDENT));
  UninstallRecord again = read_uninstall_record(*parse_xml(out.bytes()));
  EXPECT_EQ(again.components, record.components);
  EXPECT_EQ(again.packages, record.packages);
}

TEST(UninstallRecord, DescriptionsWithoutComponentsAndOddComponentsRead) {
  struct Case {
    const char* what;
    const char* xml;
    std::vector<RecordedComponent> expected;
  };
  // A component missing its fields reads as an empty name, 100 and size 0. For a repeated id, the
  // first element's size 5 stands.
  const Case cases[] = {
      {"written before components were recorded",
       "<install-transaction><package name=\"A\" version=\"1\" release=\"2\"/></install-transaction>", {}},
      {"fields missing take their defaults", "<install-transaction><component id=\"X\"/></install-transaction>",
       {{u"X", u"", 100, 0}}},
      {"an id listed twice counts once, the first one stands",
       "<install-transaction><component id=\"X\" size=\"5\"/><component id=\"X\" size=\"9\"/>"
       "</install-transaction>",
       {{u"X", u"", 100, 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_uninstall_record(*parse_xml(c.xml)).components, c.expected) << c.what;
}

// The run's components come first in their own order, followed by earlier ones whose id the run
// lacks. HarborSuiteAgent keeps the run's place and size 25, and ManagementConsole follows.
TEST(UninstallRecord, ComponentsOfBothInstallationsAreKept) {
  UninstallRecord earlier, run;
  earlier.components = {component(u"ManagementConsole", 10), component(u"HarborSuiteAgent", 20)};
  run.components = {component(u"HarborSuiteUpgradeTool"), component(u"HarborSuiteAgent", 25)};
  UninstallRecord merged = merge_uninstall_records(earlier, run);
  EXPECT_EQ(ids(merged), (std::vector<std::u16string>{u"HarborSuiteUpgradeTool", u"HarborSuiteAgent",
                                                       u"ManagementConsole"}));
  // Installed again: described as the later run found it.
  EXPECT_EQ(merged.components[1].size, 25u);
  // Merging with an empty run leaves the earlier components in their original order.
  EXPECT_EQ(ids(merge_uninstall_records(earlier, {})), ids(earlier));
}

}  // namespace
