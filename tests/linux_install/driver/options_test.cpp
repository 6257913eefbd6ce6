// The command line, parsed through the helper library's option parser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/setup_state.h"
#include "linux_install/driver/options.h"

// popt hands every string argument out as a copy the application must free,
// and drops the earlier copy when an option repeats (--id twice): that is
// the library's documented behaviour, not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:poptGetNextOpt\n"; }

namespace {

struct OptionCase {
  const char* what;
  std::vector<const char*> words;  // after the program name
  int exit_status;                 // -1: parsing succeeds
  const char* error_line;          // exact standard error, when it fails
  SetupState expected;
};

SetupState with(int SetupState::*field) {
  SetupState s;
  s.*field = 1;
  return s;
}

SetupState with(std::initializer_list<int SetupState::*> fields, const char* ids = nullptr) {
  SetupState s;
  for (auto f : fields) s.*f = 1;
  s.component_ids = ids;
  return s;
}

SetupState with_result(std::initializer_list<int SetupState::*> fields, const char* path) {
  SetupState s = with(fields);
  s.result_file = path;
  return s;
}

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, FillTheStateOrEndTheRun) {
  const OptionCase& c = GetParam();
  SetupState& state = setup_state();
  state = SetupState();
  state.helper_library_path = VX_BINARY_DIR "/helper/libvxsetup_helper.so";
  state.program_name = "vxsetup";
  std::vector<char*> argv = {const_cast<char*>("/opt/vxsetup")};
  for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
  argv.push_back(nullptr);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    parse_options(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const ExitError& e) {
    status = e.status;
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, c.exit_status) << c.what;
  if (c.exit_status >= 0) {
    EXPECT_EQ(err, c.error_line) << c.what;
    EXPECT_EQ(out.rfind("Usage: vxsetup", 0), 0u) << out;
    EXPECT_NE(out.find("[-v|--version]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--check]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--list-components]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--result-file=FILE]"), std::string::npos) << out;
    return;
  }
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(state.show_version, c.expected.show_version) << c.what;
  EXPECT_EQ(state.unattended, c.expected.unattended) << c.what;
  EXPECT_EQ(state.no_deps, c.expected.no_deps) << c.what;
  EXPECT_EQ(state.uninstall, c.expected.uninstall) << c.what;
  EXPECT_EQ(state.no_rpm, c.expected.no_rpm) << c.what;
  EXPECT_EQ(state.debug, c.expected.debug) << c.what;
  EXPECT_EQ(state.check_payload, c.expected.check_payload) << c.what;
  EXPECT_EQ(state.list_components, c.expected.list_components) << c.what;
  if (c.expected.result_file) {
    ASSERT_NE(state.result_file, nullptr) << c.what;
    EXPECT_STREQ(state.result_file, c.expected.result_file) << c.what;
  } else {
    EXPECT_EQ(state.result_file, nullptr) << c.what;
  }
  if (c.expected.component_ids) {
    ASSERT_NE(state.component_ids, nullptr);
    EXPECT_STREQ(state.component_ids, c.expected.component_ids) << c.what;
  } else {
    EXPECT_EQ(state.component_ids, nullptr) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    testing::Values(
        OptionCase{"nothing", {}, -1, "", SetupState()},
        OptionCase{"version", {"--version"}, -1, "", with(&SetupState::show_version)},
        OptionCase{"short version", {"-v"}, -1, "", with(&SetupState::show_version)},
        OptionCase{"separate", {"-a", "-d"}, -1, "", with({&SetupState::unattended, &SetupState::debug})},
        OptionCase{"grouped", {"-ad"}, -1, "", with({&SetupState::unattended, &SetupState::debug})},
        OptionCase{"long names",
                   {"--auto", "--nodeps", "--uninstall", "--norpm", "--debug"},
                   -1,
                   "",
                   with({&SetupState::unattended, &SetupState::no_deps, &SetupState::uninstall,
                         &SetupState::no_rpm, &SetupState::debug})},
        OptionCase{"short names", {"-n", "-u", "-c"}, -1, "",
                   with({&SetupState::no_deps, &SetupState::uninstall, &SetupState::no_rpm})},
        OptionCase{"id", {"-a", "--id", "agent,console"}, -1, "", with({&SetupState::unattended}, "agent,console")},
        OptionCase{"id twice keeps the last", {"--id", "first", "-i", "second"}, -1, "", with({}, "second")},
        OptionCase{"id with =", {"--id=x"}, -1, "", with({}, "x")},
        OptionCase{"check", {"--check"}, -1, "", with(&SetupState::check_payload)},
        OptionCase{"check has no short form", {"-k"}, 1, "vxsetup: bad argument -k: unknown option\n", {}},
        OptionCase{"list components", {"--list-components"}, -1, "", with(&SetupState::list_components)},
        OptionCase{"result file", {"-a", "--result-file", "/r.json"}, -1, "",
                   with_result({&SetupState::unattended}, "/r.json")},
        OptionCase{"result file with =", {"--result-file=r.json"}, -1, "", with_result({}, "r.json")},
        OptionCase{"result file without its name", {"--result-file"}, 1,
                   "vxsetup: bad argument --result-file: missing argument\n", {}},
        OptionCase{"unknown long option", {"--bogus"}, 1, "vxsetup: bad argument --bogus: unknown option\n", {}},
        OptionCase{"unknown short option", {"-a", "-z"}, 1, "vxsetup: bad argument -z: unknown option\n", {}},
        OptionCase{"missing argument", {"--id"}, 1, "vxsetup: bad argument --id: missing argument\n", {}},
        OptionCase{"stray word", {"-a", "stray"}, 1, "vxsetup: bad argument stray\n", {}}));

// --help prints each option with its own description: the descriptions are
// set by the options' names, and a description on the wrong option would
// tell the user something false. The library ends the process after the
// help, so it runs in a child.
TEST(OptionsHelp, DescribesEachOptionOnItsOwnLine) {
  SetupState& state = setup_state();
  state = SetupState();
  state.helper_library_path = VX_BINARY_DIR "/helper/libvxsetup_helper.so";
  state.program_name = "vxsetup";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    std::vector<char*> argv = {const_cast<char*>("/opt/vxsetup"), const_cast<char*>("--help"), nullptr};
    parse_options(2, argv.data());
    _exit(100);  // the help did not end the process
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  const std::pair<const char*, const char*> described[] = {
      {"--version", "show version information"},
      {"--auto", "automatic (unattended) setup"},
      {"--nodeps", "ignore dependencies during unattended setup"},
      {"--uninstall", "uninstall"},
      {"--norpm", "use this to install on the system without RPM"},
      {"--debug", "verbose log information"},
      {"--id=", "specifies component to install"},  // the rest on the next line
  };
  for (const auto& [option, text] : described) {
    size_t at = out.find(std::string(option));
    ASSERT_NE(at, std::string::npos) << option << "\n" << out;
    size_t line_end = out.find('\n', at);
    EXPECT_NE(out.substr(at, line_end - at).find(text), std::string::npos) << option << "\n" << out;
  }
}

}  // namespace
