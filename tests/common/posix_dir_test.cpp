/*
 * Exercises posix_dir, the directory object that opens, creates, lists and changes entries below a
 * base path, converting UTF-16 names to bytes. Each fixture test gets a fresh TempDir with a
 * posix_dir on it. Parameterized suites cover lock contention between processes, the error code of
 * each directory operation, splitting a path at its parent, and special folder lookup. After each
 * call the outcome is read back through error(), and the tests rely on every operation either
 * setting or resetting that state. Readers share a lock, writers hold an exclusive one, and locks
 * go away with their descriptors.
 */
#include "common/posix_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "child_process.h"
#include "common/file_names.h"
#include "temp_dir.h"

using namespace Common;

namespace {

// Names are converted with the locale's character set; these tests run in
// the C locale, as a daemon started without a login environment would.
[[maybe_unused]] const bool c_locale = [] {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  ::unsetenv("LANG");
  // The lambda runs during static initialization, so the variables are gone before any test runs.
  return true;
}();

// Reads in 4096-byte blocks until a read comes back short. A file whose size is an exact multiple
// of the block costs one more read, which returns zero.
std::string read_all(si_file& file) {
  std::string out;
  char buffer[4096];
  uint32_t count = 0;
  do {
    file.read(buffer, sizeof buffer, count);
    out.append(buffer, count);
  } while (count == sizeof buffer);
  return out;
}

// One write call only: success means every byte went out and the file did not enter its error
// state.
bool write_all(o_file& file, const std::string& bytes) {
  uint32_t count = 0;
  file.write(bytes.data(), static_cast<uint32_t>(bytes.size()), count);
  return count == bytes.size() && !file.in_error();
}

// tmp is declared before dir, so the directory exists when dir is built from its path and is
// removed only after dir is destroyed.
class PosixDir : public ::testing::Test {
 protected:
  TempDir tmp;
  posix_dir dir{tmp.path()};
};

}  // namespace

TEST_F(PosixDir, CreateWriteAndReadBack) {
  auto file = dir.create_file(u"data.bin");
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_all(*file, "hello world"));
  EXPECT_TRUE(file->flush());
  // Resetting closes the file before the stat and the reopen below.
  file.reset();
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "data.bin").c_str(), &st), 0);

  auto in = dir.open_file(u"data.bin");
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), "hello world");
  EXPECT_EQ(in->size(), 11u);
  in.reset();

  // open_write does not truncate: one byte written over "hello world" leaves "Jello world".
  auto out = dir.open_write(u"data.bin");
  ASSERT_TRUE(out);
  EXPECT_TRUE(write_all(*out, "J"));
  out.reset();
  EXPECT_EQ(read_bytes(tmp / "data.bin"), "Jello world");

  // create_file truncates an existing file.
  ASSERT_TRUE(dir.create_file(u"data.bin"));
  EXPECT_EQ(read_bytes(tmp / "data.bin"), "");
}

TEST_F(PosixDir, CreatedFileHasTheRequestedPermissionBits) {
  // The umask is cleared so the mode seen by stat is exactly the one requested, and restored at
  // once so later tests keep the old mask.
  mode_t old_mask = ::umask(0);
  auto file = dir.create_file(u"private", false, 0600);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The descriptor is also opened close-on-exec.
  EXPECT_NE(::fcntl(static_cast<posix_file&>(*file).descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PosixDir, ByteCarryingNameListsAndOpensAgain) {
  // 0xE9 is not a character in the C locale's set, so the entry lists as U+F8E9, and that same
  // string must open it again.
  write_bytes(tmp / "a\xE9", "latin");
  auto it = dir.begin();
  ASSERT_TRUE(it);
  std::optional<std::u16string> listed;
  // The loop keeps the last name seen; the temp dir holds only this one entry.
  for (; !it->in_error(); it->next()) listed = it->name();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, u"a\uF8E9");

  auto in = dir.open_file(*listed);
  ASSERT_TRUE(in) << dir.error().description();
  EXPECT_EQ(read_all(*in), "latin");
  EXPECT_TRUE(dir.find(*listed));

  // And the other way: a carried byte in a new name is written as the byte.
  ASSERT_TRUE(dir.create_file(u"b\uF8FF"));
  EXPECT_TRUE(exists(tmp / "b\xFF"));
}

TEST_F(PosixDir, ListsEntriesWithAttributes) {
  write_bytes(tmp / "three", "abc");
  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (tmp / "link").c_str()), 0);
  std::map<std::u16string, std::pair<uint64_t, bool>> seen;
  auto it = dir.begin();
  ASSERT_TRUE(it);
  for (; !it->in_error(); it->next()) seen[it->name()] = {it->size(), it->is_dir()};
  // The end of a listing shows up as the iterator's error FE_END_OF_DATA, not as a separate flag.
  EXPECT_EQ(it->error().code(), FE_END_OF_DATA);
  ASSERT_EQ(seen.size(), 3u);  // no "." and ".."
  EXPECT_EQ(seen[u"three"], std::make_pair(uint64_t{3}, false));
  EXPECT_TRUE(seen[u"sub"].second);
  EXPECT_FALSE(seen[u"link"].second);  // a link is described, not followed
}

TEST_F(PosixDir, EmptyAndMissingDirectories) {
  auto it = dir.begin();
  ASSERT_TRUE(it);
  // An empty directory gives an iterator that is already at its end.
  EXPECT_EQ(it->error().code(), FE_END_OF_DATA);

  // open_dir succeeds for a missing path; the failure appears only when begin() tries to list it.
  auto missing = dir.open_dir(u"missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->begin());
  EXPECT_EQ(missing->error().code(), FE_NOT_FOUND);
}

TEST_F(PosixDir, MissingDirectoryOpensAndCreateFileThenFailsNotFound) {
  // open_dir_rw does not check the path either. The failure comes with the first file created
  // there, and ENOENT is kept as the system errno.
  auto sub = dir.open_dir_rw(u"missing/deeper");
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->in_error());
  EXPECT_FALSE(sub->create_file(u"f"));
  EXPECT_EQ(sub->error().code(), FE_NOT_FOUND);
  EXPECT_EQ(sub->error().system_errno(), ENOENT);
}

TEST_F(PosixDir, OpenFailureWithoutMappingGivesTheOperationsDefault) {
  write_bytes(tmp / "regular", "x");
  // ENOTDIR has no code of its own.
  EXPECT_FALSE(dir.create_file(u"regular/x"));
  // The same errno maps to different codes per operation: ENOTDIR is FE_CANNOT_CREATE for
  // create_file but FE_INVALID_ARGUMENT for open_file, while ENOENT gives FE_NOT_FOUND.
  EXPECT_EQ(dir.error().code(), FE_CANNOT_CREATE);
  EXPECT_EQ(dir.error().system_errno(), ENOTDIR);
  EXPECT_FALSE(dir.open_file(u"regular/x"));
  EXPECT_EQ(dir.error().code(), FE_INVALID_ARGUMENT);
  EXPECT_FALSE(dir.open_write(u"absent"));
  EXPECT_EQ(dir.error().code(), FE_NOT_FOUND);
  // A successful open resets the directory's error state.
  EXPECT_TRUE(dir.open_file(u"regular"));
  EXPECT_FALSE(dir.in_error());
}

TEST_F(PosixDir, NameWithNulIsRefused) {
  write_bytes(tmp / "a", "x");
  // The explicit length 7 keeps the NUL inside the string. Cut at the NUL, the name would open
  // "a"; instead the whole name must be refused.
  EXPECT_FALSE(dir.open_file(std::u16string(u"a\0/../b", 7)));
  EXPECT_EQ(dir.error().code(), FE_INVALID_ARGUMENT);
}

TEST_F(PosixDir, ReadersShareAndWritersExclude) {
  write_bytes(tmp / "f", "content");
  auto reader1 = dir.open_file(u"f");
  auto reader2 = dir.open_file(u"f");
  EXPECT_TRUE(reader1 && reader2);
  // A writer is refused while readers hold the file, but no_lock opens it anyway.
  EXPECT_FALSE(dir.open_write(u"f"));
  EXPECT_EQ(dir.error().code(), FE_ACCESS_DENIED);
  EXPECT_TRUE(dir.open_write(u"f", /*no_lock=*/true));
  reader1.reset();
  reader2.reset();
  EXPECT_TRUE(dir.open_write(u"f"));  // the locks went with the descriptors
}

// What the parent tries while a child holds the file open through this layer.
struct ContentionCase {
  // Used as the test's name in the instantiation below.
  const char* name;
  bool child_writes;
  std::function<bool(posix_dir&)> parent_open;  // true when the open succeeded
  bool expect_open;
};
void PrintTo(const ContentionCase& c, std::ostream* os) { *os << c.name; }

class LockContention : public PosixDir, public ::testing::WithParamInterface<ContentionCase> {};

TEST_P(LockContention, BetweenProcesses) {
  const ContentionCase& c = GetParam();
  write_bytes(tmp / "shared", "precious contents");
  // The child opens the file through its own posix_dir, so the lock is held by another process.
  ChildProcess child([&](ChildProcess& self) {
    posix_dir own(tmp.path());
    // The child takes the write lock when child_writes is set, and a read lock otherwise.
    auto file = c.child_writes ? std::unique_ptr<file_object>(own.open_write(u"shared"))
                               : std::unique_ptr<file_object>(own.open_file(u"shared"));
    if (!file) return 2;
    self.signal();            // the lock is held
    self.wait_for_signal();   // until the parent has tried
    return 0;
  });
  // The parent tries only after the child signals that its lock is held.
  ASSERT_TRUE(child.wait_for_signal());
  bool opened = c.parent_open(dir);
  EXPECT_EQ(opened, c.expect_open);
  if (!c.expect_open) {
    EXPECT_EQ(dir.error().code(), FE_ACCESS_DENIED);
  }
  // Releasing the child lets it return 0 and exit, which drops its lock.
  child.signal();
  EXPECT_TRUE(exited_with(child.wait(), 0));
  // Truncation waits for the lock: a refused create_file destroyed nothing.
  EXPECT_EQ(read_bytes(tmp / "shared"), "precious contents");
  // With the child gone, its lock is gone.
  EXPECT_TRUE(dir.create_file(u"shared"));
}

// Only reading alongside a reader, or opening with no_lock, succeeds. create_file is refused even
// against a reader, and each refusal reports FE_ACCESS_DENIED.
INSTANTIATE_TEST_SUITE_P(
    Table, LockContention,
    ::testing::Values(
        ContentionCase{"ReadWhileWritten", true, [](posix_dir& d) { return bool(d.open_file(u"shared")); }, false},
        ContentionCase{"WriteWhileWritten", true, [](posix_dir& d) { return bool(d.open_write(u"shared")); },
                       false},
        ContentionCase{"CreateWhileWritten", true, [](posix_dir& d) { return bool(d.create_file(u"shared")); },
                       false},
        ContentionCase{"CreateWhileRead", false, [](posix_dir& d) { return bool(d.create_file(u"shared")); },
                       false},
        ContentionCase{"ReadWhileRead", false, [](posix_dir& d) { return bool(d.open_file(u"shared")); }, true},
        ContentionCase{"ReadWithoutLock", true,
                       [](posix_dir& d) { return bool(d.open_file(u"shared", /*no_lock=*/true)); }, true}),
    [](const ::testing::TestParamInfo<ContentionCase>& info) { return std::string(info.param.name); });

// Directory operations and their error codes.
struct DirOpCase {
  const char* name;
  std::function<bool(posix_dir&)> op;
  // The code that error() must show after the operation.
  uint32_t expected;  // 0: success
};
void PrintTo(const DirOpCase& c, std::ostream* os) { *os << c.name; }

// SetUp builds a file, an empty and a non-empty directory, and a symlink to the file. It then
// leaves a stale error on dir.
class DirOperation : public PosixDir, public ::testing::WithParamInterface<DirOpCase> {
 protected:
  void SetUp() override {
    write_bytes(tmp / "file", "x");
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp / "full").c_str(), 0755), 0);
    write_bytes(tmp / "full/inner", "y");
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    // Leftover error state must not matter: each operation sets or resets it.
    dir.set_error(FE_BAD_FORMAT);
  }
};

TEST_P(DirOperation, GivesItsCode) {
  const DirOpCase& c = GetParam();
  bool ok = c.op(dir);
  EXPECT_EQ(ok, c.expected == 0);
  // On success the code must be 0, which shows that the operation cleared the stale FE_BAD_FORMAT.
  EXPECT_EQ(dir.error().code(), c.expected) << dir.error().description();
}

// An empty name is FE_INVALID_ARGUMENT everywhere except remove_file, which gives
// FE_CANNOT_REMOVE. set_mode on a symlink is FE_NOT_SUPPORTED, while set_owner on one succeeds. A
// directory with entries cannot be removed, and a directory cannot be renamed onto a file.
INSTANTIATE_TEST_SUITE_P(
    Table, DirOperation,
    ::testing::Values(
        DirOpCase{"RemoveFile", [](posix_dir& d) { return d.remove_file(u"file"); }, 0},
        DirOpCase{"RemoveFileEmptyName", [](posix_dir& d) { return d.remove_file(u""); }, FE_CANNOT_REMOVE},
        DirOpCase{"RemoveFileMissing", [](posix_dir& d) { return d.remove_file(u"missing"); }, FE_NOT_FOUND},
        DirOpCase{"RemoveFileOnDirectory", [](posix_dir& d) { return d.remove_file(u"sub"); }, FE_CANNOT_REMOVE},
        DirOpCase{"RemoveDir", [](posix_dir& d) { return d.remove_dir(u"sub"); }, 0},
        DirOpCase{"RemoveDirEmptyName", [](posix_dir& d) { return d.remove_dir(u""); }, FE_INVALID_ARGUMENT},
        DirOpCase{"RemoveDirNotEmpty", [](posix_dir& d) { return d.remove_dir(u"full"); }, FE_CANNOT_REMOVE},
        DirOpCase{"CreateDir", [](posix_dir& d) { return d.create_dir(u"new"); }, 0},
        DirOpCase{"CreateDirEmptyName", [](posix_dir& d) { return d.create_dir(u""); }, FE_INVALID_ARGUMENT},
        DirOpCase{"CreateDirExisting", [](posix_dir& d) { return d.create_dir(u"sub"); }, FE_ALREADY_EXISTS},
        DirOpCase{"CreateDirBelowFile", [](posix_dir& d) { return d.create_dir(u"file/x"); }, FE_CANNOT_CREATE},
        DirOpCase{"Rename", [](posix_dir& d) { return d.rename(u"file", u"sub/moved"); }, 0},
        DirOpCase{"RenameEmptyName", [](posix_dir& d) { return d.rename(u"", u"y"); }, FE_INVALID_ARGUMENT},
        DirOpCase{"RenameMissing", [](posix_dir& d) { return d.rename(u"missing", u"y"); }, FE_NOT_FOUND},
        DirOpCase{"RenameDirOntoFile", [](posix_dir& d) { return d.rename(u"sub", u"file"); }, FE_CANNOT_RENAME},
        DirOpCase{"SetMode", [](posix_dir& d) { return d.set_mode(u"file", 0600); }, 0},
        DirOpCase{"SetModeEmptyName", [](posix_dir& d) { return d.set_mode(u"", 0600); }, FE_INVALID_ARGUMENT},
        DirOpCase{"SetModeMissing", [](posix_dir& d) { return d.set_mode(u"missing", 0600); }, FE_NOT_FOUND},
        DirOpCase{"SetModeOnLink", [](posix_dir& d) { return d.set_mode(u"link", 0600); }, FE_NOT_SUPPORTED},
        DirOpCase{"SetOwner", [](posix_dir& d) { return d.set_owner(u"link", ::getuid(), ::getgid()); }, 0},
        DirOpCase{"SetOwnerEmptyName", [](posix_dir& d) { return d.set_owner(u"", 0, 0); }, FE_INVALID_ARGUMENT},
        DirOpCase{"SetOwnerMissing", [](posix_dir& d) { return d.set_owner(u"missing", 0, 0); }, FE_NOT_FOUND}),
    [](const ::testing::TestParamInfo<DirOpCase>& info) { return std::string(info.param.name); });

TEST_F(PosixDir, OperationsReachTheFileSystem) {
  write_bytes(tmp / "file", "x");
  ASSERT_TRUE(dir.set_mode(u"file", 0604));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_TRUE(dir.create_dir(u"d"));
  // A target path that passes through ".." still lands in d/moved.
  ASSERT_TRUE(dir.rename(u"file", u"d/../d/moved"));
  EXPECT_EQ(read_bytes(tmp / "d/moved"), "x");
  ASSERT_TRUE(dir.remove_file(u"d/moved"));
  ASSERT_TRUE(dir.remove_dir(u"d"));
  EXPECT_FALSE(exists(tmp / "d"));
}

// path is the input to split. parent is the expected base path of the opened parent, and rest is
// what path holds afterwards.
struct ParentCase {
  std::u16string path;
  std::string parent;  // relative to the directory unless it starts with "/"
  std::u16string rest;
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class OpenParent : public PosixDir, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(OpenParent, SplitsAtTheLastSlash) {
  const ParentCase& c = GetParam();
  std::u16string path = c.path;
  // open_posix_parent rewrites path in place, leaving only the part after the last slash.
  auto parent = dir.open_posix_parent(path);
  ASSERT_TRUE(parent);
  // Relative expectations are joined to the temp dir; an empty one stays the temp dir itself, as
  // join_path keeps the base for an empty name.
  std::string expected = c.parent.empty() || c.parent[0] != '/' ? join_path(tmp.path(), c.parent) : c.parent;
  EXPECT_EQ(parent->base_path(), expected);
  EXPECT_EQ(path, c.rest);
}

// A name without a slash keeps the directory itself as the parent, and a trailing slash leaves an
// empty last part.
INSTANTIATE_TEST_SUITE_P(Table, OpenParent,
                         ::testing::Values(ParentCase{u"a/b/c", "a/b", u"c"}, ParentCase{u"plain", "", u"plain"},
                                           ParentCase{u"/x", "/", u"x"}, ParentCase{u"/etc/passwd", "/etc", u"passwd"},
                                           ParentCase{u"a/", "a", u""}));

struct SpecialCase {
  uint32_t id;
  const char* home;  // nullptr: HOME unset
  bool ok;
  std::u16string path;
  // The error code after the lookup, 0 on success.
  uint32_t code;
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << "id " << c.id << " HOME " << (c.home ? c.home : "unset"); }

// HOME is saved in SetUp and restored in TearDown, since each row sets or removes it for the whole
// process.
class SpecialFolder : public PosixDir, public ::testing::WithParamInterface<SpecialCase> {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_home_;
};

TEST_P(SpecialFolder, Resolves) {
  const SpecialCase& c = GetParam();
  if (c.home) {
    ::setenv("HOME", c.home, 1);
  } else {
    ::unsetenv("HOME");
  }
  std::optional<std::u16string> path = dir.special_folder(c.id);
  EXPECT_EQ(path.has_value(), c.ok);
  EXPECT_EQ(dir.error().code(), c.code);
  EXPECT_EQ(path, c.ok ? std::optional<std::u16string>(c.path) : std::nullopt);
}

// Some ids resolve to a fixed path whatever HOME is, and others to HOME itself. HOME must then be
// set and absolute, or the lookup fails with FE_INVALID_ARGUMENT. An id not handled fails with
// FE_NOT_SUPPORTED.
INSTANTIATE_TEST_SUITE_P(Table, SpecialFolder,
                         ::testing::Values(SpecialCase{143, "/root", true, u"/var/lib", 0},
                                           SpecialCase{149, nullptr, true, u"/tmp", 0},
                                           SpecialCase{144, "/home/u", true, u"/home/u", 0},
                                           SpecialCase{145, "/home/u", true, u"/home/u", 0},
                                           SpecialCase{144, nullptr, false, u"", FE_INVALID_ARGUMENT},
                                           SpecialCase{145, "relative/home", false, u"", FE_INVALID_ARGUMENT},
                                           SpecialCase{150, "/root", false, u"", FE_NOT_SUPPORTED},
                                           SpecialCase{0, "/root", false, u"", FE_NOT_SUPPORTED}));

// An identifier taken from find and one taken from a listing compare equal when they name the same
// entry, and a clone equals its source.
TEST_F(PosixDir, IdentifiersCompareByEntry) {
  write_bytes(tmp / "one", "1");
  write_bytes(tmp / "two", "2");
  auto one = dir.find(u"one");
  auto two = dir.find(u"two");
  ASSERT_TRUE(one && two);
  auto id_one = one->identifier();
  auto id_two = two->identifier();
  auto listed = dir.begin();
  ASSERT_TRUE(listed);
  while (!listed->in_error() && listed->name() != u"one") listed->next();
  ASSERT_FALSE(listed->in_error());
  auto id_listed = listed->identifier();
  EXPECT_EQ(dir.compare_ids(id_one.get(), id_listed.get()), 0);
  EXPECT_NE(dir.compare_ids(id_one.get(), id_two.get()), 0);
  auto clone = id_two->clone();
  EXPECT_EQ(dir.compare_ids(clone.get(), id_two.get()), 0);

  // An identifier can also reopen the file or rebuild an iterator on its entry.
  auto by_id = dir.open_file_by_id(id_two.get());
  ASSERT_TRUE(by_id);
  EXPECT_EQ(read_all(*by_id), "2");
  auto again = dir.iterator_for(id_one.get());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name(), u"one");

  // A missing name gives no iterator and FE_NOT_FOUND.
  EXPECT_FALSE(dir.find(u"three"));
  EXPECT_EQ(dir.error().code(), FE_NOT_FOUND);
}

TEST_F(PosixDir, SelfDuplicateAndCompare) {
  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  auto self = dir.self();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_dir());
  // self() names the directory by the last part of its path, converted the same way as listed
  // names.
  EXPECT_EQ(self->name(), file_name_from_bytes(tmp.path().substr(tmp.path().rfind('/') + 1)));
  auto copy = dir.duplicate();
  ASSERT_TRUE(copy);
  EXPECT_EQ(dir.compare(*copy), 0);
  auto sub = dir.open_dir(u"sub");
  ASSERT_TRUE(sub);
  EXPECT_NE(dir.compare(*sub), 0);
  // Opening ".." from sub gives a directory that compares equal to dir.
  auto back = sub->open_dir(u"..");
  EXPECT_EQ(dir.compare(*back), 0);
  EXPECT_TRUE(dir.is_separator(u'/'));
  EXPECT_FALSE(dir.is_separator(u'\\'));
  EXPECT_EQ(dir.separator(), u'/');
}

TEST_F(PosixDir, OpensThroughIterators) {
  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  write_bytes(tmp / "sub/f", "inside");
  auto it = dir.find(u"sub");
  ASSERT_TRUE(it);
  // open_dir_at and open_file_at open what an iterator points at, without going through a name.
  auto sub = dir.open_dir_at(*it);
  ASSERT_TRUE(sub);
  auto entry = sub->begin();
  ASSERT_TRUE(entry);
  ASSERT_FALSE(entry->in_error());
  auto file = sub->open_file_at(*entry);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_all(*file), "inside");
}

// The test expects the root's base path to equal the current directory, so the working directory
// must be the same as at the first call to file_system_root.
TEST(FileSystemRoot, IsTheWorkingDirectoryOfTheFirstCall) {
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  rio_dir& root = file_system_root();
  // Repeated calls return the same object.
  EXPECT_EQ(&root, &file_system_root());
  // A dynamic_cast to a reference throws if the root is not a posix_dir, which fails the test.
  auto& posix_root = dynamic_cast<posix_dir&>(root);
  EXPECT_EQ(posix_root.base_path(), cwd);
  EXPECT_EQ(root.special_folder(kCommonAppDataFolder), u"/var/lib");
}
