// The command line, parsed through the helper library's option parser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "payload/helper_library.h"
#include "linux_install/driver/options.h"

// popt hands every string argument out as a copy the application must free,
// and drops the earlier copy when an option repeats (--id twice): that is
// the library's documented behaviour, not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:poptGetNextOpt\n"; }

namespace {

// One command line and what it must give: either an exit status with its exact standard-error
// line, or, when the status is -1, the Options fields compared one by one.
struct OptionCase {
  const char* what;
  std::vector<const char*> words;  // after the program name
  int exit_status;                 // -1: parsing succeeds
  const char* error_line;          // exact standard error, when it fails
  ::Options expected;
};

::Options with(bool ::Options::*field) {
  ::Options o;
  // A pointer to member lets one helper set any bool flag; with(&::Options::debug) gives default
  // Options with only debug true.
  o.*field = true;
  return o;
}

::Options with(std::initializer_list<bool ::Options::*> fields, std::vector<std::string> ids = {}) {
  ::Options o;
  // Each listed flag becomes true and the rest keep their defaults; the given ids replace the
  // default component list.
  for (auto f : fields) o.*f = true;
  o.component_ids = std::move(ids);
  return o;
}

::Options with_result(std::initializer_list<bool ::Options::*> fields, const char* path) {
  ::Options o = with(fields);
  // The result path is set on top of the flags built by with().
  o.result_file = path;
  return o;
}

// Inside the tests the fixture's name hides the options struct, which is why the struct is always
// written ::Options.
class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, GiveTheirValueOrEndTheRun) {
  const OptionCase& c = GetParam();
  // The option parser comes from the helper library, so the library is bound before each case's
  // parse.
  bind_helper_library(VX_BINARY_DIR "/helper/libvxsetup_helper.so");
  // argv is laid out as main receives it: program name, the case's words, then a null, so argc is
  // the vector's size minus one.
  std::vector<char*> argv = {const_cast<char*>("/opt/vxsetup")};
  for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
  argv.push_back(nullptr);

  // Both streams are captured across the parse so the checks below see exactly what the parser
  // printed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = -1;
  ::Options options;
  // A refused command line ends in an ExitError carrying the status; status stays -1 only when
  // parsing returns.
  try {
    options = parse_options(static_cast<int>(argv.size() - 1), argv.data(), "vxsetup");
  } catch (const ExitError& e) {
    status = e.status;
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, c.exit_status) << c.what;
  // On a failure the usage goes to standard output after the error line on standard error; only
  // its start and a few option brackets are checked, not its whole text.
  if (c.exit_status >= 0) {
    EXPECT_EQ(err, c.error_line) << c.what;
    EXPECT_EQ(out.rfind("Usage: vxsetup", 0), 0u) << out;
    EXPECT_NE(out.find("[-v|--version]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--check]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--list-components]"), std::string::npos) << out;
    EXPECT_NE(out.find("[--result-file=FILE]"), std::string::npos) << out;
    return;
  }
  // A successful parse prints nothing to either stream.
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(options.show_version, c.expected.show_version) << c.what;
  EXPECT_EQ(options.unattended, c.expected.unattended) << c.what;
  EXPECT_EQ(options.no_deps, c.expected.no_deps) << c.what;
  EXPECT_EQ(options.uninstall, c.expected.uninstall) << c.what;
  EXPECT_EQ(options.no_rpm, c.expected.no_rpm) << c.what;
  EXPECT_EQ(options.debug, c.expected.debug) << c.what;
  EXPECT_EQ(options.check_payload, c.expected.check_payload) << c.what;
  EXPECT_EQ(options.list_components, c.expected.list_components) << c.what;
  EXPECT_EQ(options.result_file, c.expected.result_file) << c.what;
  EXPECT_EQ(options.component_ids, c.expected.component_ids) << c.what;
}

// For example "-ad" must set unattended and debug, as "-a -d" does; "-k" is refused because
// --check has no short name; and a second --id replaces the first list instead of adding to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    testing::Values(
        OptionCase{"nothing", {}, -1, "", ::Options()},
        OptionCase{"version", {"--version"}, -1, "", with(&::Options::show_version)},
        OptionCase{"short version", {"-v"}, -1, "", with(&::Options::show_version)},
        OptionCase{"separate", {"-a", "-d"}, -1, "", with({&::Options::unattended, &::Options::debug})},
        OptionCase{"grouped", {"-ad"}, -1, "", with({&::Options::unattended, &::Options::debug})},
        OptionCase{"long names",
                   {"--auto", "--nodeps", "--uninstall", "--norpm", "--debug"},
                   -1,
                   "",
                   with({&::Options::unattended, &::Options::no_deps, &::Options::uninstall,
                         &::Options::no_rpm, &::Options::debug})},
        OptionCase{"short names", {"-n", "-u", "-c"}, -1, "",
                   with({&::Options::no_deps, &::Options::uninstall, &::Options::no_rpm})},
        OptionCase{"id", {"-a", "--id", "agent,console"}, -1, "", with({&::Options::unattended}, {"agent", "console"})},
        OptionCase{"id twice keeps the last", {"--id", "first", "-i", "second"}, -1, "", with({}, {"second"})},
        OptionCase{"id with =", {"--id=x"}, -1, "", with({}, {"x"})},
        OptionCase{"check", {"--check"}, -1, "", with(&::Options::check_payload)},
        OptionCase{"check has no short form", {"-k"}, 1, "vxsetup: bad argument -k: unknown option\n", {}},
        OptionCase{"list components", {"--list-components"}, -1, "", with(&::Options::list_components)},
        OptionCase{"result file", {"-a", "--result-file", "/r.json"}, -1, "",
                   with_result({&::Options::unattended}, "/r.json")},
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
  // The library ends the process after printing the help, so the parse runs in a forked child
  // whose standard output is the pipe.
  bind_helper_library(VX_BINARY_DIR "/helper/libvxsetup_helper.so");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Flushed before the fork so text still buffered in the parent is not written a second time by
  // the child.
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    std::vector<char*> argv = {const_cast<char*>("/opt/vxsetup"), const_cast<char*>("--help"), nullptr};
    (void)parse_options(2, argv.data(), "vxsetup");
    // Status 100 marks that the parser returned instead of ending the process; the parent expects
    // 0.
    _exit(100);  // the help did not end the process
  }
  // The parent closes its write end; while it stays open, read never sees end of file and the loop
  // below never ends.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained, so a help text larger than the pipe's
  // buffer cannot block the child.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // Each option is paired with a text that must appear between the option's first occurrence and
  // the next line end, e.g. "--uninstall" must be followed on its line by "uninstall".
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
    // Without a newline after the option, line_end is npos and substr takes the text to the end.
    size_t line_end = out.find('\n', at);
    EXPECT_NE(out.substr(at, line_end - at).find(text), std::string::npos) << option << "\n" << out;
  }
}

}  // namespace
