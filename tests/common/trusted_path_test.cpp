// Which files a root program may let steer it: trees of directories with
// owners and modes of every kind, built under /srv (root's, mode 0755) in the
// throwaway root, since a tree under /tmp would fail the rule at /tmp.
#include "common/trusted_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

#ifndef VX_IN_SANDBOX
#error "these tests change owners under /srv and /home: build them with vx_add_sandbox_tests"
#endif

// Used as both uid and gid of a user other than root, and quoted in the expected messages as
// "owned by user 65534".
constexpr uid_t kNobody = 65534;

enum class Kind { dir, file, link, fifo };

// One entry of a tree: a path below the tree's base, what it is, its owner
// and mode (for a link: where it points, BASE standing for the base).
struct Node {
  std::string path;
  Kind kind;
  // The defaults give a root-owned entry at 0755, which the trust rule accepts for a directory.
  uid_t owner = 0;
  mode_t mode = 0755;
  std::string target = {};
};

// Replaces every occurrence of BASE, so a target or message may name the base more than once. For
// example, "BASE/d/f is owned" becomes "/srv/vx-trust-4321-1/d/f is owned".
std::string with_base(std::string text, const std::string& base) {
  for (size_t at; (at = text.find("BASE")) != std::string::npos;) text.replace(at, 4, base);
  return text;
}

// A fresh base directory with the nodes in it, removed afterwards.
class Tree {
 public:
  explicit Tree(const std::vector<Node>& nodes) {
    // The pid plus a counter keeps trees apart across successive cases and concurrent test
    // processes; for example, pid 4321's second tree is /srv/vx-trust-4321-2.
    static int round = 0;
    base_ = "/srv/vx-trust-" + std::to_string(getpid()) + "-" + std::to_string(++round);
    std::filesystem::create_directories(base_);
    // The base itself lies on every checked path, so it is forced to 0755 whatever the umask gave
    // it.
    EXPECT_EQ(::chmod(base_.c_str(), 0755), 0);
    for (const Node& node : nodes) {
      std::string path = base_ + "/" + node.path;
      switch (node.kind) {
        case Kind::dir:
          // Nodes are made in list order, so a file's directory must be listed before the file, as
          // kDir comes before kFile.
          std::filesystem::create_directories(path);
          break;
        case Kind::file:
          vx_test::write_file(path, "contents");
          break;
        case Kind::link:
          std::filesystem::create_symlink(with_base(node.target, base_), path);
          continue;  // a link's own owner and mode are not looked at
        case Kind::fifo:
          EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
          break;
      }
      // Owner and group are both set to node.owner. The chown comes before the chmod because
      // changing an owner can clear mode bits set earlier.
      EXPECT_EQ(::chown(path.c_str(), node.owner, node.owner), 0) << path;
      EXPECT_EQ(::chmod(path.c_str(), node.mode), 0) << path;
    }
  }
  ~Tree() {
    // The error_code overload keeps the destructor from throwing; anything left behind is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  const std::string& base() const { return base_; }

 private:
  std::string base_;
};

struct TrustCase {
  const char* what;
  std::vector<Node> nodes;
  std::string path;     // BASE stands for the tree's base
  bool directory;       // a directory is asked for
  std::string problem;  // "" when trusted
  int error;            // errno after a refusal
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.what; }

class TrustedPath : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedPath, FileAndEveryDirectoryOnTheWay) {
  const TrustCase& c = GetParam();
  Tree tree(c.nodes);
  std::string path = with_base(c.path, tree.base());
  // problem is preset to "stale" so that a trusted path must set it to "". errno is cleared so
  // that a refusal's own errno is what gets compared.
  std::string problem = "stale";
  errno = 0;
  Common::unique_fd fd = Common::open_trusted(path, O_RDONLY | (c.directory ? O_DIRECTORY : 0), problem);
  // errno is saved at once, before the EXPECT macros below can change it.
  int error = errno;
  EXPECT_EQ(problem, with_base(c.problem, tree.base()));
  // A descriptor comes back exactly when no problem is reported.
  EXPECT_EQ(fd.valid(), c.problem.empty());
  if (!fd) {
    EXPECT_EQ(error, c.error);
  }
  if (fd && !c.directory) {
    // What was checked is what was opened, readable, and blocking again.
    char bytes[16] = {};
    // write_file gave every trusted file the 8 bytes "contents".
    EXPECT_EQ(::read(fd.get(), bytes, sizeof bytes), 8);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  }
  // The checking-only call must give the same verdict as open_trusted in every case.
  EXPECT_EQ(Common::trust_problem(path, c.directory), with_base(c.problem, tree.base()));
}

// The trusted baseline that most cases change in one way: root's directory d at 0755 and root's
// file d/f at 0644.
const Node kDir{"d", Kind::dir};
const Node kFile{"d/f", Kind::file, 0, 0644};

INSTANTIATE_TEST_SUITE_P(
    Trees, TrustedPath,
    ::testing::Values(
        TrustCase{"root's file in root's directories", {kDir, kFile}, "BASE/d/f", false, "", 0},
        TrustCase{"doubled slashes and dots say nothing", {kDir, kFile}, "BASE//d/./f", false, "", 0},
        TrustCase{"root's directory", {kDir}, "BASE/d", true, "", 0},
        TrustCase{"a file of another user", {kDir, {"d/f", Kind::file, kNobody, 0644}}, "BASE/d/f", false,
                  "BASE/d/f is owned by user 65534", EACCES},
        TrustCase{"a file writable by its group", {kDir, {"d/f", Kind::file, 0, 0664}}, "BASE/d/f", false,
                  "BASE/d/f is writable by its group", EACCES},
        TrustCase{"a file writable by others", {kDir, {"d/f", Kind::file, 0, 0646}}, "BASE/d/f", false,
                  "BASE/d/f is writable by others", EACCES},
        TrustCase{"a directory of another user on the way", {{"d", Kind::dir, kNobody, 0755}, kFile}, "BASE/d/f",
                  false, "BASE/d is owned by user 65534", EACCES},
        TrustCase{"a group-writable directory on the way", {{"d", Kind::dir, 0, 0775}, kFile}, "BASE/d/f", false,
                  "BASE/d is writable by its group", EACCES},
        TrustCase{"a sticky world-writable directory (like /tmp)", {{"d", Kind::dir, 0, 01777}, kFile}, "BASE/d/f",
                  false, "BASE/d is writable by others", EACCES},
        TrustCase{"the real /tmp", {}, "/tmp", true, "/tmp is writable by others", EACCES},
        TrustCase{"a link at the file's name", {kDir, {"d/f", Kind::link, 0, 0, "/etc/passwd"}}, "BASE/d/f", false,
                  "BASE/d/f is a symbolic link", EACCES},
        TrustCase{"a link on the way", {kDir, kFile, {"l", Kind::link, 0, 0, "BASE/d"}}, "BASE/l/f", false,
                  "BASE/l is a symbolic link", EACCES},
        TrustCase{"a FIFO where a file should be", {kDir, {"d/f", Kind::fifo, 0, 0644}}, "BASE/d/f", false,
                  "BASE/d/f is not a regular file", EACCES},
        TrustCase{"a file where a directory is asked for", {kDir, kFile}, "BASE/d/f", true,
                  "BASE/d/f is not a directory", EACCES},
        TrustCase{"a file on the way", {kDir, kFile}, "BASE/d/f/g", false, "BASE/d/f is not a directory", EACCES},
        TrustCase{"a missing file", {kDir}, "BASE/d/f", false, "BASE/d/f: No such file or directory", ENOENT},
        TrustCase{"a missing directory on the way", {}, "BASE/d/f", false, "BASE/d: No such file or directory",
                  ENOENT},
        TrustCase{"\"..\" in the path", {kDir, kFile}, "BASE/d/../d/f", false, "BASE/d/../d/f contains \"..\"",
                  EACCES},
        TrustCase{"a relative path", {}, "d/f", false, "\"d/f\" is not an absolute path", EACCES}));

// "Owned by root or by the running user": a process of another user trusts
// its own files beside root's, and no third user's. In a process of its own
// that gives up root.
int check_as_nobody(const std::string& base) {
  // The gid is dropped before the uid, since once root's uid is given up the gid can no longer be
  // changed. A failure here returns 10, apart from the check codes 1 to 3.
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) return 10;
  if (Common::trust_problem(base + "/d/own", false) != "") return 1;
  if (Common::trust_problem(base + "/d/root", false) != "") return 2;
  // User 1000 owns d/other in this test's tree, a third user whose file is refused even to this
  // unprivileged process.
  if (Common::trust_problem(base + "/d/other", false) != base + "/d/other is owned by user 1000") return 3;
  return 0;
}

TEST(TrustedPathOfAnotherUser, OwnFilesAndRootsCount) {
  Tree tree({kDir, {"d/own", Kind::file, kNobody, 0644}, {"d/root", Kind::file, 0, 0644},
             {"d/other", Kind::file, 1000, 0644}});
  // The parent stays root while the child drops privileges. The child leaves through _exit, so no
  // atexit handlers or gtest teardown run there.
  pid_t pid = ::fork();
  if (pid == 0) _exit(check_as_nobody(tree.base()));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- trusted_home

struct HomeCase {
  const char* what;
  const char* home;  // null: HOME unset; BASE stands for a tree's base
  std::vector<Node> nodes;
  std::string expected;
  std::string note;  // "" when HOME was used
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.what; }

class TrustedHome : public ::testing::TestWithParam<HomeCase> {};

// Every refused HOME note ends with this, because root's passwd home /root is used in its place.
const char* const kPasswdHome = "; using the home directory of the passwd entry, /root";

TEST_P(TrustedHome, HomeOfTheEffectiveUser) {
  const HomeCase& c = GetParam();
  Tree tree(c.nodes);
  std::string home = c.home ? with_base(c.home, tree.base()) : std::string();
  // HOME is set for this case only, or unset when the case's home is null.
  vx_test::ScopedEnv env("HOME", c.home ? home.c_str() : nullptr);
  // note is preset to "stale" so that a case where HOME is used must clear it to "".
  std::string note = "stale";
  EXPECT_EQ(Common::trusted_home(&note), with_base(c.expected, tree.base()));
  EXPECT_EQ(note, with_base(c.note, tree.base()));
}

INSTANTIATE_TEST_SUITE_P(
    Homes, TrustedHome,
    ::testing::Values(
        HomeCase{"root's own", "/root", {}, "/root", ""},
        HomeCase{"the canonical form", "/root/", {}, "/root", ""},
        HomeCase{"a link in root's directory, followed once", "BASE/home", {{"home", Kind::link, 0, 0, "/root"}},
                 "/root", ""},
        HomeCase{"a directory of root's elsewhere", "BASE/h", {{"h", Kind::dir, 0, 0700}}, "BASE/h", ""},
        HomeCase{"not set", nullptr, {}, "/root", std::string("HOME is not used: it is not set") + kPasswdHome},
        HomeCase{"another user's (sudo -E, su -m)", "BASE/u", {{"u", Kind::dir, kNobody, 0755}}, "/root",
                 std::string("HOME (BASE/u) is not used: BASE/u is owned by user 65534") + kPasswdHome},
        HomeCase{"root's, below another user's", "BASE/u/h",
                 {{"u", Kind::dir, kNobody, 0755}, {"u/h", Kind::dir, 0, 0700}}, "/root",
                 std::string("HOME (BASE/u/h) is not used: BASE/u is owned by user 65534") + kPasswdHome},
        HomeCase{"/tmp", "/tmp", {}, "/root",
                 std::string("HOME (/tmp) is not used: /tmp is writable by others") + kPasswdHome},
        HomeCase{"relative", "home/u", {}, "/root",
                 std::string("HOME (home/u) is not used: it is not an absolute path") + kPasswdHome},
        HomeCase{"missing", "/nonexistent-vx-home", {}, "/root",
                 std::string("HOME (/nonexistent-vx-home) is not used: /nonexistent-vx-home: No such file or "
                             "directory") +
                     kPasswdHome}));

// A user whose passwd home cannot be used either (nobody's is
// "/nonexistent") gets no home at all, and the note says so.
int check_home_as_nobody() {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) return 10;
  ::setenv("HOME", "/root", 1);
  std::string note;
  if (!Common::trusted_home(&note).empty()) return 1;
  if (note != "HOME (/root) is not used: /root: Permission denied; the home directory of the passwd entry cannot "
              "be used either (/nonexistent: No such file or directory): no home directory is used")
    return 2;
  return 0;
}

TEST(TrustedHomeOfAnotherUser, NoneWhenThePasswdHomeFailsToo) {
  // The expected note requires that the passwd home "/nonexistent" is missing, so the test stops
  // early if that path exists.
  ASSERT_FALSE(std::filesystem::exists("/nonexistent"));
  pid_t pid = ::fork();
  if (pid == 0) _exit(check_home_as_nobody());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
