// The check of a whole payload before anything is installed: every member
// read to its end (the CRC-32 included), every package's digests checked
// through the helper library.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/memory_file.h"
#include "payload/helper_library.h"
#include "payload/payload_check.h"
#include "payload/zip_file.h"
#include "zip_fixture.h"

namespace {

// A real package file whose digests are checked through the helper library.
const std::string kRpm = VX_PRODUCT_RPM_DIR "/ManagementConsole-10.0-11345.noarch.rpm";

// Reads the whole file as binary; a missing file gives an empty string, which the size check in
// SetUp catches.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds the archive in memory, with an optional end record, and checks it without touching the
// disk.
std::vector<MemberCheck> check(const std::vector<zip_fixture::Entry>& entries, const zip_fixture::End& end = {}) {
  Common::MemoryFile file(zip_fixture::build(entries, end));
  Common::zip_file archive(file);
  return check_archive(archive);
}

class PayloadCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    bind_helper_library(VX_BINARY_DIR "/helper/libvxsetup_helper.so");
    package_ = file_bytes(kRpm);
    // More than 1000 bytes shows the package was read, and it covers the later cases that take the
    // byte 100 from the end and the first 3000 bytes.
    ASSERT_GT(package_.size(), 1000u);
  }
  std::string package_;
};

TEST_F(PayloadCheck, IntactMembersAndPackagesPass) {
  // The third member is stored without compression (method 0), so both stored and deflated reading
  // are covered.
  auto checks = check({{.name = "install.xml", .data = "<msidb/>"},
                       {.name = "ManagementConsole.rpm", .data = package_},
                       {.name = "stored", .data = std::string(70000, 's'), .method = 0}});
  ASSERT_EQ(checks.size(), 3u);
  for (const MemberCheck& c : checks) EXPECT_EQ(c.problem, "") << c.name;
  EXPECT_EQ(checks[1].name, "ManagementConsole.rpm");
  EXPECT_EQ(damaged_members(checks), "");
}

TEST_F(PayloadCheck, EachKindOfDamageIsNamed) {
  std::string payload_damaged = package_;
  // XOR with 0x5A changes bits in a byte near the end; the archive's CRC is computed over the
  // altered bytes, so only the package's own digest can catch the change.
  payload_damaged[payload_damaged.size() - 100] ^= 0x5A;  // inside the compressed payload
  std::string flipped = zip_fixture::raw_deflate(std::string(5000, 'l') + "licence text");
  // compressed_override stores these corrupted bytes while the CRC stays that of the original
  // text, so inflating or the CRC check must fail.
  flipped[flipped.size() / 2] ^= 0x10;
  struct Case {
    const char* what;
    zip_fixture::Entry entry;
    const char* problem;  // the beginning of it
  };
  const Case cases[] = {
      {"a CRC that does not match", {.name = "license.txt", .data = "text", .central_crc = 1}, "data damaged ("},
      {"a bit flipped in the deflated data",
       {.name = "license.txt", .data = std::string(5000, 'l') + "licence text", .compressed_override = flipped},
       "data damaged ("},
      // The archive is sound; the package inside it is not.
      {"a package whose payload was changed", {.name = "a.rpm", .data = payload_damaged}, "Payload SHA256"},
      {"a package cut short", {.name = "b.rpm", .data = package_.substr(0, 3000)}, ""},
      {"a text that calls itself a package", {.name = "c.rpm", .data = "not a package"}, ""},
  };
  for (const Case& c : cases) {
    auto checks = check({{.name = "install.xml", .data = "<msidb/>"}, c.entry});
    ASSERT_EQ(checks.size(), 2u) << c.what;
    EXPECT_EQ(checks[0].problem, "") << c.what;
    EXPECT_NE(checks[1].problem, "") << c.what;
    // An empty expected prefix matches any text, so the last two cases only require some problem
    // to be reported.
    EXPECT_EQ(checks[1].problem.rfind(c.problem, 0), 0u) << c.what << ": " << checks[1].problem;
    // damaged_members lists each failing member as "name (problem)"; here only the second member
    // fails.
    EXPECT_EQ(damaged_members(checks), checks[1].name + " (" + checks[1].problem + ")") << c.what;
  }
}

TEST_F(PayloadCheck, ADirectoryThatEndsEarlyIsNamed) {
  // With both end-record disk fields set to 2, a final archive-wide entry named "(archive)"
  // carries the problem.
  auto checks = check({{.name = "install.xml", .data = "<msidb/>"}}, {.on_this_disk = 2, .total = 2});
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().name, "(archive)");
  EXPECT_NE(checks.back().problem, "");
}

}  // namespace
