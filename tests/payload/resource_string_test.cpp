// Named strings of the resource document "vxsetup_linux.xml".
#include <gtest/gtest.h>

#include "payload/payload.h"
#include "temp_dir.h"
#include "zip_fixture.h"

namespace {

// Holds a duplicate "brand_name" whose first value is Norvane, a named element that is not a
// string, a string with no name, and a "Case" name that differs from "case" only in case, so a
// single document covers each lookup rule tested below.
const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<resources>\n"
    "  <string name=\"brand_name\">Norvane</string>\n"
    "  <string name=\"product_short_name\">Harbor</string>\n"
    "  <string name=\"brand_name\">Second</string>\n"
    "  <other name=\"not_a_string\">no</other>\n"
    "  <string>nameless</string>\n"
    "  <string name=\"Case\">upper</string>\n"
    "</resources>\n";

class ResourceString : public testing::Test {
 protected:
  // Writes the built archive as dir_/setup and points the payload at it, so each test reads only
  // its own entries.
  void use_archive(const std::vector<zip_fixture::Entry>& entries) {
    write_file(dir_ / "setup", zip_fixture::build(entries));
    reset_payload_for_tests((dir_ / "setup").c_str());
  }
  // Resetting with no path stops later tests from seeing this test's archive.
  void TearDown() override { reset_payload_for_tests(); }
  TempDir dir_;
};

TEST_F(ResourceString, FirstMatchingStringWins) {
  use_archive({{.name = "vxsetup_linux.xml", .data = kDocument}});
  const std::u16string* brand = resource_string("brand_name");
  ASSERT_NE(brand, nullptr);
  EXPECT_EQ(*brand, u"Norvane");
  // A second lookup returns the same pointer, so the string lives in the parsed document and is
  // not rebuilt for each call.
  EXPECT_EQ(resource_string("brand_name"), brand);  // owned by the document
  EXPECT_EQ(resource_text("product_short_name"), "Harbor");
  EXPECT_EQ(resource_string("not_a_string"), nullptr);
  // Matching is case-sensitive: the document's "Case" does not answer "case".
  EXPECT_EQ(resource_string("case"), nullptr);
  EXPECT_EQ(resource_string("missing"), nullptr);
  // For a missing name, resource_text gives an empty string where resource_string gives null.
  EXPECT_EQ(resource_text("missing"), "");
}

TEST_F(ResourceString, NoDocumentNoStrings) {
  use_archive({{.name = "other", .data = "x"}});
  EXPECT_EQ(resource_string("brand_name"), nullptr);
}

TEST_F(ResourceString, UnreadableDocumentNoStrings) {
  // The unclosed end tag makes the whole document unreadable, so even the well-formed "a" string
  // is not found, and no error is raised.
  use_archive({{.name = "vxsetup_linux.xml", .data = "<resources><string name=\"a\">x</resources"}});
  EXPECT_EQ(resource_string("a"), nullptr);
}

}  // namespace
