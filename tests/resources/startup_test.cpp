// The setup program loads its catalogue before main: a loose catalogue beside
// the program (in a directory only root can change) is taken first, and a
// missing or wrong one ends the process at once, with one line on standard
// error that says why and status 1. One in the working directory is never
// read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "texts_fixture.h"

namespace {

// A copy of the bare program (no payload) in a directory of its own under
// /opt, root's and not writable by others, so that what lies beside it
// counts.
class ProgramDirectory {
 public:
  ProgramDirectory() {
    static int round = 0;
    path_ = "/opt/vx-startup-" + std::to_string(getpid()) + "-" + std::to_string(++round);
    std::filesystem::create_directories(path_);
    ::chmod(path_.c_str(), 0755);
    std::filesystem::copy_file(VX_BINARY_DIR "/vxsetup-bare", program());
    ::chmod(program().c_str(), 0755);
  }
  ~ProgramDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string program() const { return path_ + "/vxsetup-bare"; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

// Runs the program in `directory`; returns its wait status. Its standard
// error goes to `error_file` when one is named.
int run_setup_in(const std::string& program, const std::string& directory, const std::string& error_file = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(99);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int err = error_file.empty() ? null : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(program.c_str(), "vxsetup-bare", "--version", static_cast<char*>(nullptr));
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
  ProgramDirectory program;
  texts_test::TempDir work;
  std::string image = product_catalogue();
  ASSERT_FALSE(image.empty());
  program.write("vxsetup_linux.msg", image);
  // An empty catalogue in the working directory (formerly taken first, so
  // that it stopped every run started there) plays no part.
  work.write("vxsetup_linux.msg", "");
  int status = run_setup_in(program.program(), work.path());
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
}

TEST(Startup, ACatalogueInTheWorkingDirectoryIsNeverRead) {
  ProgramDirectory program;
  texts_test::TempDir work;
  work.write("vxsetup_linux.msg", product_catalogue());
  // No catalogue beside the program and no payload: the program has no
  // texts and cannot run, and says so.
  int status = run_setup_in(program.program(), work.path(), work.path() + "/err");
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(work.path() + "/err");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("vxsetup-bare: cannot start: the message catalogue vxsetup_linux.msg is not there: this "
                       "program holds no payload it can read",
                       0),
            0u)
      << line;
}

struct BadCatalogue {
  const char* name;
  std::string (*make)();
};

class StartupAbort : public testing::TestWithParam<BadCatalogue> {};

TEST_P(StartupAbort, BadCatalogueEndsTheProgramBeforeMainWithItsReason) {
  ProgramDirectory program;
  texts_test::TempDir work;
  program.write("vxsetup_linux.msg", GetParam().make());
  int status = run_setup_in(program.program(), "/", work.path() + "/err");
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(work.path() + "/err");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("vxsetup-bare: cannot start: the message catalogue vxsetup_linux.msg is damaged", 0), 0u)
      << line;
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
