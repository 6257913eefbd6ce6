// The ZIP reader on archives written by other tools (Info-ZIP zip 3.0,
// Python's zipfile, OpenJDK's jar), committed under fixtures/foreign/; its
// README.txt says how each was made and what is odd about it. The table
// below states the members each must show; where unzip is installed, the
// listing, the sizes and every member's bytes are also compared with what
// unzip makes of the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "common/memory_file.h"
#include "common/ustring.h"
#include "payload/payload.h"
#include "payload/zip_file.h"

extern char** environ;

namespace {

const std::string kDir = VX_SOURCE_DIR "/tests/payload/fixtures/foreign/";

enum class Outcome {
  kRead,            // every member lists and reads as unzip gives it
  kRefusedAsZip64,  // no directory: FE_NOT_SUPPORTED, kZip64ArchiveText
};

struct Foreign {
  const char* file;
  // The members in central-directory order, names as bytes (unzip -Z1).
  std::vector<std::string> names;
  Outcome outcome = Outcome::kRead;
  // Where the archive starts in the file (the reader's archive_offset()).
  uint64_t archive_offset = 0;
};

void PrintTo(const Foreign& f, std::ostream* os) { *os << f.file; }

// The stub that make.sh puts in front of the prefixed archives.
constexpr uint64_t kStubSize = 62;

const std::vector<std::string> kThree = {"lorem.txt", "table.txt", "hi.txt"};

const Foreign kFixtures[] = {
    {"infozip_deflated.zip", kThree},
    {"infozip_stored.zip", kThree},
    {"infozip_descriptors.zip", {"lorem.txt", "table.txt", "empty.txt"}},
    {"infozip_stream_stdin.zip", {"-"}},
    {"infozip_stream_stdin_zip64local.zip", {"-"}},
    {"infozip_stream_files.zip", {"hi.txt", "lorem.txt", "empty.txt", "dir/inner.txt"}},
    {"infozip_comment.zip", {"lorem.txt", "hi.txt"}},
    {"infozip_dirs.zip", {"empty.txt", "dir/", "dir/inner.txt", "dir/sub/"}},
    {"infozip_zip64.zip", {"lorem.txt", "hi.txt"}, Outcome::kRefusedAsZip64},
    {"infozip_stream_to_file.zip", {"-"}, Outcome::kRefusedAsZip64},
    // unzip warns "62 extra bytes at beginning or within zipfile" and reads
    // it; the reader finds the archive behind the stub from the end record.
    {"prefix_unadjusted.zip", kThree, Outcome::kRead, kStubSize},
    {"prefix_adjusted.zip", kThree},
    {"prefix_adjusted_streamed.zip", {"hi.txt", "lorem.txt", "empty.txt", "dir/inner.txt"}},
    {"prefix_adjusted_stdin.zip", {"-"}},
    {"python_mixed.zip", {"stored.txt", "deflated.txt", "empty_deflated", "dir/", "caf\xC3\xA9.txt"}},
    {"python_unseekable.zip", {"stored.txt", "deflated.txt"}},
    {"python_zip64_local.zip", {"forced.txt", "plain.txt"}},
    {"java_jar.zip", {"lorem.txt", "hi.txt", "empty.txt", "dir/", "dir/inner.txt", "dir/sub/"}},
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::u16string widen_bytes(const std::string& bytes) {
  std::u16string out;
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

std::string narrow_units(const std::u16string& units) {
  std::string out;
  for (char16_t c : units) out.push_back(static_cast<char>(c));
  return out;
}

// Reads a stream to its end, including the read after the last byte that
// checks the CRC; the stream's state is left for the caller.
std::string read_all(Common::si_file& stream) {
  std::string out;
  char buffer[100];
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t got = 0;
    stream.read(buffer, sizeof buffer, got);
    if (got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

// An archive opened the way the program opens its payload: a file through
// the file-system root.
struct Opened {
  explicit Opened(const std::string& path)
      : file(open_archive_file(Common::file_name_from_bytes(path))),
        zip(file ? std::make_unique<Common::zip_file>(*file) : nullptr) {}
  std::unique_ptr<Common::ri_file> file;
  std::unique_ptr<Common::zip_file> zip;
};

struct Run {
  int status = -1;
  std::string out;
};

// Runs a program found in PATH with its standard output captured, standard
// error discarded (unzip's warning about the prefixed archive goes there).
std::optional<Run> run(std::vector<std::string> args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Run result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
  close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  result.status = WEXITSTATUS(status);
  return result;
}

bool have_unzip() {
  static const bool found = [] {
    auto r = run({"unzip", "-v"});
    return r && r->status == 0;
  }();
  return found;
}

// unzip's exit status 1 is a warning (the prefixed archive); the output is
// still the archive's.
bool unzip_succeeded(const std::optional<Run>& r) { return r && (r->status == 0 || r->status == 1); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Name -> length from "unzip -l": the lines between the two dashed rules,
// "LENGTH  DATE TIME   NAME".
std::vector<std::pair<std::string, uint64_t>> unzip_lengths(const std::string& listing) {
  std::vector<std::pair<std::string, uint64_t>> out;
  int rules = 0;
  for (const std::string& line : lines(listing)) {
    if (line.rfind("---------", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::istringstream fields(line);
    uint64_t length = 0;
    std::string date, time;
    fields >> length >> date >> time;
    std::string name;
    std::getline(fields, name);
    name.erase(0, name.find_first_not_of(' '));
    out.emplace_back(name, length);
  }
  return out;
}

std::string fixture_name(const testing::TestParamInfo<Foreign>& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ForeignZip : public testing::TestWithParam<Foreign> {
 protected:
  std::string path() const { return kDir + GetParam().file; }
};

TEST_P(ForeignZip, ListsAndReadsWhatTheTableSays) {
  const Foreign& f = GetParam();
  Opened a(path());
  ASSERT_TRUE(a.file) << path();

  if (f.outcome == Outcome::kRefusedAsZip64) {
    EXPECT_FALSE(a.zip->has_directory());
    EXPECT_EQ(a.zip->error().code(), Common::FE_NOT_SUPPORTED);
    EXPECT_EQ(a.zip->error().text(), Common::kZip64ArchiveText);
    EXPECT_EQ(a.zip->error().description(), "ZIP64 archive not supported");
    EXPECT_FALSE(a.zip->begin());
    EXPECT_FALSE(a.zip->open_file(widen_bytes(f.names.front())));
    return;
  }

  ASSERT_TRUE(a.zip->has_directory()) << a.zip->error().description();
  EXPECT_FALSE(a.zip->in_error());
  EXPECT_EQ(a.zip->archive_offset(), f.archive_offset);
  EXPECT_EQ(a.zip->entry_count(), f.names.size());

  std::vector<std::string> names;
  auto it = a.zip->begin();
  ASSERT_TRUE(it);
  for (; !it->in_error(); it->next()) {
    const std::string name = narrow_units(it->name());
    names.push_back(name);
    // Names ending in "/" are ordinary entries of no bytes.
    EXPECT_FALSE(it->is_dir()) << name;
    auto stream = a.zip->open_file_at(*it);
    ASSERT_TRUE(stream) << name;
    EXPECT_FALSE(stream->in_error()) << name << ": " << stream->error().description();
    EXPECT_EQ(stream->size(), it->size()) << name;
    const std::string data = read_all(*stream);
    EXPECT_FALSE(stream->in_error()) << name << ": " << stream->error().description();
    EXPECT_EQ(data.size(), it->size()) << name;
    if (name.back() == '/') {
      EXPECT_EQ(data, "") << name;
    }
    // Looked up by name, the same entry.
    auto found = a.zip->find(widen_bytes(name));
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(a.zip->compare_ids(found->identifier().get(), it->identifier().get()), 0) << name;
  }
  EXPECT_EQ(it->error().code(), Common::FE_END_OF_DATA);
  EXPECT_EQ(names, f.names);
}

TEST_P(ForeignZip, AgreesWithUnzip) {
  if (!have_unzip()) GTEST_SKIP() << "unzip is not installed (scripts/bootstrap installs it)";
  const Foreign& f = GetParam();

  // unzip reads every fixture, also those the reader refuses by design.
  auto listed = run({"unzip", "-Z1", path()});
  ASSERT_TRUE(unzip_succeeded(listed)) << path();
  EXPECT_EQ(lines(listed->out), f.names) << "the table disagrees with unzip -Z1";
  auto lengths = run({"unzip", "-l", path()});
  ASSERT_TRUE(unzip_succeeded(lengths));
  const auto unzip_sizes = unzip_lengths(lengths->out);
  ASSERT_EQ(unzip_sizes.size(), f.names.size()) << lengths->out;
  if (f.outcome != Outcome::kRead) return;

  Opened a(path());
  ASSERT_TRUE(a.file && a.zip->has_directory());
  auto it = a.zip->begin();
  ASSERT_TRUE(it);
  for (size_t i = 0; i < unzip_sizes.size(); ++i, it->next()) {
    ASSERT_FALSE(it->in_error()) << "entry " << i;
    const std::string name = narrow_units(it->name());
    EXPECT_EQ(name, unzip_sizes[i].first);
    EXPECT_EQ(it->size(), unzip_sizes[i].second) << name;
    auto content = run({"unzip", "-p", path(), name});
    ASSERT_TRUE(unzip_succeeded(content)) << name;
    auto stream = a.zip->open_file_at(*it);
    ASSERT_TRUE(stream);
    EXPECT_EQ(read_all(*stream), content->out) << name;
    EXPECT_FALSE(stream->in_error()) << name << ": " << stream->error().description();
  }
  EXPECT_TRUE(it->in_error()) << "the reader lists more entries than unzip";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ForeignZip, testing::ValuesIn(kFixtures), fixture_name);

// Every committed fixture is in the table (and is small).
TEST(ForeignZipFolder, EveryFixtureIsInTheTable) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
    if (entry.path().extension() == ".zip") files.push_back(entry.path().filename().string());
  }
  std::vector<std::string> in_table;
  for (const Foreign& f : kFixtures) in_table.push_back(f.file);
  std::sort(in_table.begin(), in_table.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, in_table);
  for (const std::string& file : files) EXPECT_LT(file_bytes(kDir + file).size(), 4096u) << file;
}

// The archive behind a stub reads the same with or without "zip -A": the
// reader takes the archive's start from the end record either way.
TEST(ForeignZipPrefix, AdjustedOrNotTheMembersAreThoseOfTheSourceArchive) {
  Opened source(kDir + "infozip_deflated.zip");
  ASSERT_TRUE(source.zip && source.zip->has_directory());
  for (const char* file : {"prefix_unadjusted.zip", "prefix_adjusted.zip"}) {
    Opened prefixed(kDir + file);
    ASSERT_TRUE(prefixed.zip && prefixed.zip->has_directory()) << file;
    for (const std::string& name : kThree) {
      auto a = source.zip->open_file(widen_bytes(name));
      auto b = prefixed.zip->open_file(widen_bytes(name));
      ASSERT_TRUE(a && b) << file << " " << name;
      EXPECT_EQ(read_all(*b), read_all(*a)) << file << " " << name;
      EXPECT_FALSE(b->in_error()) << file << " " << name;
    }
  }
}

// A local header in ZIP64 form (Python's force_zip64) is read only while
// its ZIP64 field agrees with the directory.
TEST(ForeignZipZip64, ALocalZip64FieldThatDisagreesIsABadFormat) {
  std::string bytes = file_bytes(kDir + "python_zip64_local.zip");
  // Local header at 0, name "forced.txt", then the ZIP64 field: id, size,
  // uncompressed size (8 bytes), compressed size (8 bytes).
  const size_t field = 30 + 10;
  ASSERT_GT(bytes.size(), field + 20);
  ASSERT_EQ(bytes.substr(30, 10), "forced.txt");
  ASSERT_EQ(bytes.substr(field, 2), std::string("\x01\x00", 2));
  for (size_t at : {field + 4, field + 12}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    Common::MemoryFile file(damaged);
    Common::zip_file zip(file);
    auto stream = zip.open_file(u"forced.txt");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT) << at;
    auto plain = zip.open_file(u"plain.txt");
    ASSERT_TRUE(plain);
    EXPECT_EQ(read_all(*plain), "plain\n");
  }
}

// vxzip tells a ZIP64 archive apart from a damaged one.
TEST(ForeignZipVxzip, SaysThatZip64IsNotSupported) {
  for (const char* file : {"infozip_zip64.zip", "infozip_stream_to_file.zip"}) {
    std::string out = testing::TempDir() + "vxzip.err";
    auto r =
        run({"sh", "-c", std::string("'" VX_BINARY_DIR "/tools/vxzip' list '") + kDir + file + "' 2>'" + out + "'"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->out, "");
    const std::string err = file_bytes(out);
    EXPECT_NE(err.find(std::string(file) + ": ZIP64 archive not supported"), std::string::npos) << err;
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
  }
  auto r = run({VX_BINARY_DIR "/tools/vxzip", "check", kDir + "python_zip64_local.zip"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "forced.txt: OK\nplain.txt: OK\n");
}

}  // namespace
