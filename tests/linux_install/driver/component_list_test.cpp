// --list-components from the installed uninstaller's description, and the
// form of a listing line. (The setup program's own listing, which needs the
// payload, is an end-to-end case.)
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "linux_install/driver/component_list.h"
#include "tests/linux_install/model/fake_resources.h"

using model_test::FakeResources;

namespace {

// The fields are the id, the level, the display name and the size, joined with tabs. In the
// display name, each tab, LF and CR becomes a space: "two\tcolumns\nand lines\r" becomes "two
// columns and lines ". The level covers the full unsigned 32-bit range.
TEST(ComponentLine, FourFieldsOnOneLine) {
  EXPECT_EQ(component_line({u"HarborSuiteAgent", u"Norvane Harbor Suite Agent for Linux", 100, 4748}),
            "HarborSuiteAgent\t100\tNorvane Harbor Suite Agent for Linux\t4748");
  // A name that would break the columns or the lines keeps them whole.
  EXPECT_EQ(component_line({u"X", u"two\tcolumns\nand lines\r", 4294967295u, 0}),
            "X\t4294967295\ttwo columns and lines \t0");
  // UTF-16 fields are written out as UTF-8.
  EXPECT_EQ(component_line({u"Caf\u00e9", u"\u4e00", 1, 2}), "Caf\xC3\xA9\t1\t\xE4\xB8\x80\t2");
}

// FakeResources serves uninstall.xml from memory. installed_components keeps component elements in
// document order, skips package and other elements, and keeps only the first entry of a repeated
// id. print_component_list prints one line per component to standard output and returns 0.
TEST(InstalledComponents, WhatTheDescriptionRecords) {
  FakeResources resources(model_test::Resources{{"uninstall.xml",
                            "<install-transaction>"
                            "<component id=\"ManagementConsole\" display=\"Service\" level=\"100\" size=\"3216\"/>"
                            "<package name=\"ManagementConsole\" version=\"10.0\" release=\"11345\"/>"
                            "<component id=\"HarborSuiteAgent\" display=\"Agent\" level=\"100\" size=\"4748\"/>"
                            "<component id=\"ManagementConsole\" display=\"again\"/>"
                            "<reg-value><root>nowhere</root></reg-value>"
                            "</install-transaction>"}});
  std::vector<RecordedComponent> expected = {{u"ManagementConsole", u"Service", 100, 3216},
                                             {u"HarborSuiteAgent", u"Agent", 100, 4748}};
  EXPECT_EQ(installed_components(), expected);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(print_component_list(false, SystemVersions{}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ManagementConsole\t100\tService\t3216\nHarborSuiteAgent\t100\tAgent\t4748\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A description with packages but no components prints nothing to standard output and a "records
// no components" notice to standard error. The status is still 0.
TEST(InstalledComponents, DescriptionOfAnEarlierSetupProgram) {
  FakeResources resources(
      model_test::Resources{{"uninstall.xml", "<install-transaction><package name=\"A\"/></install-transaction>"}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(print_component_list(false, SystemVersions{}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("records no components"), std::string::npos);
}

TEST(InstalledComponents, MissingOrDamagedDescriptionFails) {
  struct Case {
    model_test::Resources resources;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Cannot open the uninstall description uninstall.xml"},
      {{{"uninstall.xml", "<install-transaction>\n<component id=\"x\">"}},
       "Cannot read uninstall.xml: error in line 2, column 19"},
  };
  for (const Case& c : cases) {
    FakeResources resources(c.resources);
    try {
      (void)installed_components();
      // Reached only when no exception was thrown.
      ADD_FAILURE() << c.text;
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.text(), c.text);
    }
  }
}

}  // namespace
