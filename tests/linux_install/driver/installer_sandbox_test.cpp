// The brand clean-up commands run through the shell: exactly the brand's
// directories go, whatever HOME holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/command_runner.h"
#include "linux_install/driver/installer.h"

namespace fs = std::filesystem;

namespace {

// The home path holds a quote, spaces and a command substitution; if any command left it unquoted,
// the shell would create the pwned file checked at the end.
TEST(BrandCleanupRun, RemovesOnlyTheBrandDirectories) {
  const std::string home = "/tmp/vx-session/o'neil home $(touch /tmp/vx-session/pwned)";
  const std::string brand = "VxCleanupBrand";
  fs::remove_all("/tmp/vx-session");
  const std::string removed[] = {home + "/." + brand, "/etc/" + brand, "/usr/lib/" + brand, "/var/lib/" + brand};
  // Each kept name shares a brand directory's prefix ("Other", " x", "2"), so a command that
  // matched by prefix or split the path at the space would remove one of them.
  const std::string kept[] = {home + "/keep", "/etc/" + brand + "Other", "/usr/lib/" + brand + " x",
                              "/var/lib/" + brand + "2"};
  for (const std::string& dir : removed) {
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/sub/file") << "x";
  }
  for (const std::string& dir : kept) fs::create_directories(dir);

  // Each command goes through the shell and must exit with status 0.
  for (const std::string& command : brand_cleanup_commands(home, brand)) EXPECT_EQ(run_shell_command(command), 0);

  for (const std::string& dir : removed) EXPECT_FALSE(fs::exists(dir)) << dir;
  for (const std::string& dir : kept) EXPECT_TRUE(fs::exists(dir)) << dir;
  EXPECT_FALSE(fs::exists("/tmp/vx-session/pwned"));
  for (const std::string& dir : kept) fs::remove_all(dir);
  fs::remove_all("/tmp/vx-session");
}

}  // namespace
