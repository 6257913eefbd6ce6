// The vxreg tool, run as a separate program.
#include <spawn.h>

#include <vector>

#include "tests/registry/reg_test_util.h"

// Runs the vxreg command-line tool as a child process and checks its exit code, its standard
// output and error, and the config files it leaves under /etc. The vxreg helper builds argv and an
// environment from this process's environ, with HOME optionally dropped or replaced. It sends the
// child's output into two files and reads them back after waitpid. Each test runs inside the
// RegistrySandbox fixture, and the order of calls matters: later calls see what earlier ones
// stored, counted or deleted.
extern char** environ;

using namespace regtest;

namespace {

// Outcome of one vxreg run: the exit code, or -1 when the child did not start or did not exit
// normally, plus all it wrote to stdout and stderr.
struct ToolRun {
  int status;
  std::string out, err;
};

// Runs vxreg with `args`; `unset_home` runs it without HOME, `home` with
// that HOME.
ToolRun vxreg(std::vector<std::string> args, bool unset_home = false, const char* home = nullptr) {
  std::string tool = VX_BINARY_DIR "/tools/vxreg";
  // argv[0] is the tool's own path. The pointers refer into `tool` and `args`, which outlive the
  // spawn, and posix_spawn needs the null entry pushed below.
  std::vector<char*> argv{tool.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if ((!unset_home && !home) || std::string(*e).rfind("HOME=", 0) != 0) env_strings.push_back(*e);
  if (home) env_strings.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Outputs go one directory above kHome. O_TRUNC on each run keeps a previous run's text out of
  // this run's result.
  std::string out_path = std::string(kHome) + "/../vxreg.out", err_path = std::string(kHome) + "/../vxreg.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  ToolRun run{-1, "", ""};
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, just like a failed spawn.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

using VxregTest = RegistrySandbox;

const std::string kKey = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\HarborSuite";

TEST_F(VxregTest, SetGetListDelete) {
  EXPECT_EQ(vxreg({"set", kKey + "\\Sub", "Path", "/opt/x"}).status, 0);
  // The key path and value name differ from the first set only in case. The get below finds one
  // value with refcount 2 holding the second data, so names match without regard to case and a
  // repeated set raises a count instead of adding a value.
  EXPECT_EQ(vxreg({"set", "hkey_local_machine\\SOFTWARE\\norvane\\harborsuite\\sub", "path", "/opt/y"}).status, 0);
  ToolRun get = vxreg({"get", kKey + "\\Sub", "PATH"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "TString refcount 2\n/opt/y\n");

  EXPECT_EQ(vxreg({"set", kKey, "List", "--type", "TMultiString", "a", "b"}).status, 0);
  // --type also accepts the joined --type=TYPE form.
  EXPECT_EQ(vxreg({"set", kKey, "Count", "--type=Tdword", "42"}).status, 0);
  EXPECT_EQ(vxreg({"set", kKey, "Blob", "--type", "TBinaryValue", "00ff10"}).status, 0);
  ToolRun list = vxreg({"list", kKey});
  EXPECT_EQ(list.status, 0) << list.err;
  // Subkey lines come first, then one line per value in the order they were set: name, type,
  // refcount and data, tab-separated. Multi-string parts are joined by " | " and binary data is
  // shown as hex.
  EXPECT_EQ(list.out,
            "key\tSub\n"
            "value\tList\tTMultiString\t1\ta | b\n"
            "value\tCount\tTdword\t1\t42\n"
            "value\tBlob\tTBinaryValue\t1\t00ff10\n");

  // Each delete lowers the refcount by one, here from 2 to 1. Only the second delete removes the
  // value, after which get exits 1 with the not-found error.
  EXPECT_EQ(vxreg({"delete", kKey + "\\Sub", "Path"}).status, 0);
  EXPECT_EQ(vxreg({"get", kKey + "\\Sub", "Path"}).out, "TString refcount 1\n/opt/y\n");
  EXPECT_EQ(vxreg({"delete", kKey + "\\Sub", "Path"}).status, 0);
  ToolRun gone = vxreg({"get", kKey + "\\Sub", "Path"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("registry value not found (0xBE006B)"), std::string::npos) << gone.err;

  // delete-key on the top key removes its whole config file, and later access reports that key as
  // not found.
  EXPECT_EQ(vxreg({"delete-key", kKey}).status, 0);
  EXPECT_FALSE(exists("/etc/Norvane/HarborSuite.config"));
  ToolRun missing = vxreg({"list", kKey});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("registry key not found (0xBE006A)"), std::string::npos) << missing.err;
}

TEST_F(VxregTest, UsageAndRefusals) {
  ToolRun help = vxreg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("vxreg set KEY NAME [--type TYPE] DATA..."), std::string::npos);
  // Each case gives the arguments, the expected exit code (2 for usage and argument errors, 1 for
  // a refusal by the registry) and text that stderr must contain.
  struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "Usage"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"list", "HKEY_NOWHERE\\x"}, 2, "KEY must start with"},
      {{"set", kKey, "n", "--type", "TFloat", "1"}, 2, "unknown type"},
      {{"set", kKey, "n", "--type", "Tdword", "4294967296"}, 2, "number too large"},
      {{"set", kKey, "n", "--type", "TBinaryValue", "xyz"}, 2, "even number"},
      {{"set", "HKEY_LOCAL_MACHINE\\Software\\Other", "n", "v"}, 1, "the registry storage cannot hold this entry"},
      {{"delete-key", "HKEY_LOCAL_MACHINE"}, 2, "root key"},
  };
  // 4294967296 is one past the 32-bit maximum, so Tdword rejects it. A key under Software\Other is
  // refused by the storage (status 1), not by argument parsing.
  for (const auto& c : cases) {
    ToolRun run = vxreg(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(VxregTest, CharactersBeyondTheBmpAndRefusedTexts) {
  // The note mixes a BMP and a non-BMP character. The file must hold the same UTF-8 bytes with a
  // CRLF line end, and get returns them unchanged.
  ToolRun set = vxreg({"set", kKey + "\\Agent", "Note", "backup \xE2\x9C\x93 done \xF0\x9F\x98\x80"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(read_file("/etc/Norvane/HarborSuite.config").find("backup \xE2\x9C\x93 done \xF0\x9F\x98\x80\r\n"),
            std::string::npos);
  EXPECT_EQ(vxreg({"get", kKey + "\\Agent", "Note"}).out, "TString refcount 1\nbackup \xE2\x9C\x93 done \xF0\x9F\x98\x80\n");
  // Snapshot compared after each refused set, so a refusal must not rewrite, count or partly apply
  // anything.
  const std::string before = read_file("/etc/Norvane/HarborSuite.config");
  struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      // A lone surrogate, spelled as an earlier writer would have.
      {{"set", kKey + "\\Agent", "Note", "a\xED\xA0\x80"}, "U+D800"},
      {{"set", kKey + "\\Agent", "Note", "--type", "TMultiString", "ok", "bell\x07"}, "U+0007"},
      {{"set", kKey + "\\Agent", "N\x01", "x"}, "U+0001"},
      {{"set", kKey + "\\New\x1b", "N", "x"}, "U+001B"},
      {{"set", "HKEY_LOCAL_MACHINE\\Software\\Norvane\\\xC5\x81", "N", "x"}, "U+0141"},
  };
  // Each refusal names the offending code point in U+XXXX form, wherever it sits: data, a
  // multi-string part, a value name, a subkey name, or the name that becomes a key's file.
  for (const auto& c : refused) {
    ToolRun run = vxreg(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Nothing was made or counted.
    EXPECT_EQ(read_file("/etc/Norvane/HarborSuite.config"), before) << c.message;
  }
  // Only the one config file may exist afterwards; the refused new key would otherwise have made a
  // second file.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator("/etc/Norvane")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(VxregTest, DamagedFileIsNamedAndFailsUnlessForced) {
  std::filesystem::create_directories("/etc/Norvane");
  // Cut-off XML 49 characters long, so the reported column 50 is just past its end.
  const std::string garbage = "<registry name=\"Bad\"><value name=\"v\">unterminated";
  const std::string bad = "/etc/Norvane/Bad.config";
  write_file(bad, garbage);
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\Bad";
  // Reading a damaged file exits 1 with no output, names the file and position, and leaves the
  // file untouched.
  ToolRun list = vxreg({"list", key});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_NE(list.err.find("the registry file " + bad + " cannot be read (error in line 1, column 50); its key reads as empty"),
            std::string::npos)
      << list.err;
  EXPECT_EQ(read_file(bad), garbage);

  // Without --force a write still exits 1, yet it replaces the file, keeps the old bytes in
  // exactly one Bad.config.damaged-* copy, and leaves the new value readable.
  ToolRun set = vxreg({"set", key, "v", "new"});
  EXPECT_EQ(set.status, 1);
  std::vector<std::string> kept;
  for (auto& e : std::filesystem::directory_iterator("/etc/Norvane"))
    if (e.path().filename().string().rfind("Bad.config.damaged-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), garbage);
  EXPECT_NE(set.err.find("it has been replaced, and its old contents are kept as " + kept[0]), std::string::npos)
      << set.err;
  EXPECT_EQ(vxreg({"get", key, "v"}).out, "TString refcount 1\nnew\n");

  // Restores the damage so the forced run meets the same file. With --force the replacement exits
  // 0 and still reports where the old contents went.
  write_file(bad, garbage);
  ToolRun forced = vxreg({"--force", "set", key, "v", "newer"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("kept as " + bad + ".damaged-"), std::string::npos) << forced.err;
}

TEST_F(VxregTest, ListNamesASubkeyItCannotOpenAndSaysWhy) {
  EXPECT_EQ(vxreg({"set", kKey, "v", "1"}).status, 0);
  // The link's target need not exist, since the tool refuses the link itself.
  ASSERT_EQ(symlink("/tmp/elsewhere.config", "/etc/Norvane/Linked.config"), 0);
  // Listing the parent still prints every subkey, the unopenable one included. It then exits 1
  // with the reason and code on stderr.
  ToolRun list = vxreg({"list", "HKEY_LOCAL_MACHINE\\Software\\Norvane"});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.out.find("key\tHarborSuite\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("key\tLinked\n"), std::string::npos) << list.out;
  EXPECT_NE(list.err.find("vxreg: cannot open the key HKEY_LOCAL_MACHINE\\Software\\Norvane\\Linked: the registry "
                          "file is a symbolic link, which the registry does not follow: /etc/Norvane/Linked.config "
                          "(0xBE006D)"),
            std::string::npos)
      << list.err;
}

// HKEY_CURRENT_USER lives in the home directory of the user who runs the
// tool: without HOME, or with a HOME that belongs to someone else, that is
// the passwd entry's (root's here). (Formerly HOME unset meant "/home".)
TEST_F(VxregTest, CurrentUserWithoutAHomeOfItsOwnUsesThePasswdHome) {
  const std::string other = "/home/vx-other-user";
  std::filesystem::create_directories(other);
  // Gives the directory another owner, so a HOME pointing there is not the runner's own.
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  // Tries HOME unset, HOME owned by someone else and HOME=/tmp. Each must put the file for
  // HKEY_CURRENT_USER\a in /root and nowhere else.
  for (const char* home : {static_cast<const char*>(nullptr), other.c_str(), "/tmp"}) {
    // Removed first so each iteration proves that its own run made the file.
    std::filesystem::remove("/root/.hkcu_a.config");
    // home == nullptr makes the first iteration run with HOME removed from the environment.
    ToolRun run = vxreg({"set", "HKEY_CURRENT_USER\\a", "n", "--type", "Tqword", "7"}, home == nullptr, home);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists("/root/.hkcu_a.config")) << (home ? home : "HOME unset");
    EXPECT_FALSE(exists("/home/.hkcu_a.config"));
    EXPECT_FALSE(exists(other + "/.hkcu_a.config"));
    EXPECT_FALSE(exists("/tmp/.hkcu_a.config"));
    // The get uses the same HOME setting, so it must resolve to the same file.
    EXPECT_EQ(vxreg({"get", "HKEY_CURRENT_USER\\a", "n"}, home == nullptr, home).out, "Tqword refcount 1\n7\n");
  }
  std::filesystem::remove("/root/.hkcu_a.config");
  std::filesystem::remove_all(other);
}

}  // namespace
