// packet_filter_active on table lists of the test's own.
#include <gtest/gtest.h>

#include "linux_install/system/services.h"
#include "tests/linux_install/system/system_test_support.h"

namespace {

using namespace system_test;

// The single SystemFacts serves every case. Each pass writes only the file of the protocol under
// test and deletes it afterwards, so the other protocol's file never exists and cannot decide the
// answer.
TEST(PacketFilter, ActiveWhenTheFirstLineNamesATable) {
  TempDir dir;
  SystemFacts::Sources sources;
  sources.ip_tables_names = dir.file("ip_tables_names");
  sources.ip6_tables_names = dir.file("ip6_tables_names");
  SystemFacts facts(std::move(sources));
  struct Case {
    const char* content;  // null: no such file
    bool active;
  };
  // An absent or empty file means inactive. A first line naming any table means active, with or
  // without a trailing newline and whatever lines follow.
  const Case cases[] = {
      {nullptr, false}, {"", false}, {"filter\n", true}, {"nat", true}, {"filter\nnat\nmangle\n", true},
  };
  for (const Case& c : cases) {
    for (bool ipv6 : {false, true}) {
      std::string path = dir.file(ipv6 ? "ip6_tables_names" : "ip_tables_names");
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (c.content) write_file(path, c.content);
      EXPECT_EQ(packet_filter_active(facts, ipv6), c.active) << (c.content ? c.content : "(none)") << " ipv6=" << ipv6;
      std::filesystem::remove(path, ignored);
    }
  }
}

}  // namespace
