// The setup program loads its catalogue before main: a loose catalogue in the
// working directory is taken first, and a wrong one ends the process at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "texts_fixture.h"

namespace {

// Runs the setup program in `directory`; returns its wait status.
int run_setup_in(const std::string& directory) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(99);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(VX_BINARY_DIR "/vxsetup-bare", "vxsetup-bare", "--version", static_cast<char*>(nullptr));
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string product_catalogue() {
  std::ifstream in(VX_BINARY_DIR "/product/vxsetup_linux.msg", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Startup, GoodCatalogueLetsTheProgramRun) {
  texts_test::TempDir dir;
  std::string image = product_catalogue();
  ASSERT_FALSE(image.empty());
  dir.write("vxsetup_linux.msg", image);
  int status = run_setup_in(dir.path());
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
}

struct BadCatalogue {
  const char* name;
  std::string (*make)();
};

class StartupAbort : public testing::TestWithParam<BadCatalogue> {};

TEST_P(StartupAbort, BadCatalogueAbortsBeforeMain) {
  texts_test::TempDir dir;
  dir.write("vxsetup_linux.msg", GetParam().make());
  int status = run_setup_in(dir.path());
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupAbort,
    testing::Values(
        BadCatalogue{"count_3539",
                     [] { return texts_test::catalogue_image(texts_test::catalogue_entries(3539, {})); }},
        BadCatalogue{"count_3541",
                     [] { return texts_test::catalogue_image(texts_test::catalogue_entries(3541, {})); }},
        BadCatalogue{"cut_text_area",
                     [] {
                       std::string image = product_catalogue();
                       return image.substr(0, image.size() - 100);
                     }},
        BadCatalogue{"empty", [] { return std::string(); }}),
    [](const testing::TestParamInfo<BadCatalogue>& info) { return std::string(info.param.name); });

}  // namespace
