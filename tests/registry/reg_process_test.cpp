// The registry between processes: counting from two processes at once, a
// writer killed half-way, a full disk, and a lock that cannot be had.
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <thread>

#include "registry/reg_file.h"
#include "tests/registry/reg_test_util.h"

using Common::RegData;
using Common::RegKey;
using Common::RegValue;
using namespace regtest;

namespace {

using RegProcessTest = RegistrySandbox;

const std::u16string kSuite = u"Software\\Norvane\\HarborSuite";
const std::string kSuiteFile = "/etc/Norvane/HarborSuite.config";

int add_references(int n) {
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<RegKey> machine, key;
    std::unique_ptr<RegValue> value;
    if (Common::open_root_key(Common::HKEY_LOCAL_MACHINE, machine).failed()) return 2;
    if (Common::create_key_path(*machine, kSuite, key).failed()) return 3;
    if (key->create_value(u"Counter", value).failed()) return 4;
  }
  return Common::take_registry_write_error().failed() ? 5 : 0;
}

uint32_t refcount_of(const std::u16string& name) {
  auto key = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  uint32_t count = 0;
  if (!key || key->open_value(name, value).failed() || value->get_refcount(count).failed()) return 0;
  return count;
}

void store(const std::u16string& text) {
  auto key = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(key->create_value(u"Big", value).failed());
  ASSERT_FALSE(value->set(RegData::string(text)).failed());
}

// The data of "Big" as a fresh tree reads it; "" when it cannot be read.
std::u16string stored() {
  auto key = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  RegData data;
  if (!key || key->open_value(u"Big", value).failed() || value->get(data).failed()) return u"";
  auto* text = std::get_if<std::u16string>(&data.payload);
  return text ? *text : u"";
}

TEST_F(RegProcessTest, TwoProcessesCountEveryReference) {
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) _exit(add_references(500));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(refcount_of(u"Counter"), 1000u);
}

TEST_F(RegProcessTest, WriterKilledHalfWayLeavesOldOrNewDocument) {
  const std::u16string old_text(400000, u'o'), new_text(400000, u'n');
  store(old_text);
  // How long an undisturbed writer takes, to kill the others all along it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_in_child([&] {
              store(new_text);
              return 0;
            }),
            0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(stored(), new_text);
  store(old_text);

  int saw_old = 0, saw_new = 0;
  // The write comes at the end of a writer's life: kill from a third of the
  // way on, in fine steps, into the span and a little past it. On a loaded
  // machine a writer can take longer than the one measured, so the steps go
  // on further (at most three times as many) until a kill has landed on
  // either side of the replacement.
  const int rounds = 60;
  for (int i = 0; i < 3 * rounds && (i < rounds || saw_old == 0 || saw_new == 0); ++i) {
    pid_t child = fork();
    if (child == 0) {
      store(new_text);
      _exit(0);
    }
    std::this_thread::sleep_for(span / 3 + span * i / rounds);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::u16string now = stored();
    ASSERT_TRUE(now == old_text || now == new_text) << "after a kill at step " << i;
    (now == new_text ? saw_new : saw_old)++;
    store(old_text);
  }
  // Kills landed before and after the replacement.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
  // Whatever temporary files the killed writers left are not keys, and the
  // next load of the file, under its lock, removes them.
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  int keys = 0;
  for (auto it = norvane->subkeys(); it->valid(); it->next()) ++keys;
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(stored(), old_text);
  int temporaries = 0;
  for (auto& e : std::filesystem::directory_iterator(kNorvane))
    temporaries += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(temporaries, 0);
}

TEST_F(RegProcessTest, FullDiskKeepsTheOldFileAndReportsTheFailure) {
  std::filesystem::create_directories(kNorvane);
  ASSERT_EQ(mount("vx-full", kNorvane, "tmpfs", 0, "size=128k"), 0) << strerror(errno);
  struct Unmount {
    ~Unmount() { umount2(kNorvane, MNT_DETACH); }
  } unmount;
  store(u"small");
  std::string before = read_file(kSuiteFile);
  ASSERT_FALSE(before.empty());
  store(std::u16string(300000, u'x'));
  Common::Error error = Common::take_registry_write_error();
  EXPECT_EQ(error.code(), Common::FE_DISK_FULL);
  EXPECT_EQ(read_file(kSuiteFile), before);
  EXPECT_EQ(stored(), u"small");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(kNorvane)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // no temporary file, no lock file left
}

TEST_F(RegProcessTest, LockHeldElsewhereIsAnErrorAfterABoundedWait) {
  store(u"x");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(key ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Common::Registry::set_lock_timeout_ms(200);
  uint32_t code = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(find_key(Common::HKEY_LOCAL_MACHINE, kSuite, &code));
  EXPECT_EQ(code, Common::RE_CANNOT_LOCK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Common::error_code_words(code), "cannot lock the registry file");
  // Other files are not held.
  EXPECT_TRUE(make_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Other"));

  Common::Registry::set_lock_timeout_ms(10000);
  (void)!write(done[1], "d", 1);
  EXPECT_TRUE(find_key(Common::HKEY_LOCAL_MACHINE, kSuite));
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegProcessTest, TwoTreesOfOneProcessShareTheLock) {
  store(u"x");
  Common::Registry::set_lock_timeout_ms(200);
  auto first = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  auto second = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  EXPECT_TRUE(first && second);
  first.reset();
  // Still held for the second tree.
  EXPECT_EQ(run_in_child([] {
              uint32_t code = 0;
              find_key(Common::HKEY_LOCAL_MACHINE, kSuite, &code);
              return code == Common::RE_CANNOT_LOCK ? 0 : 1;
            }),
            0);
  second.reset();
  Common::Registry::set_lock_timeout_ms(10000);
}

}  // namespace
