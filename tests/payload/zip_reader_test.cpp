// The ZIP reader over in-memory fixture archives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/memory_file.h"
#include "common/ustring.h"
#include "payload/zip_file.h"
#include "zip_fixture.h"

using Common::MemoryFile;
using Common::zip_file;
using zip_fixture::End;
using zip_fixture::Entry;

namespace {

// Reads a stream to its end in small steps; returns the bytes and leaves the
// stream's state for the caller to inspect.
std::string read_all(Common::si_file& stream, uint32_t step = 7) {
  std::string out;
  std::string buffer(step, '\0');
  // The guard caps the loop at a million reads, so a stream that never returns zero cannot hang
  // the test. A read of zero bytes, at the end or after an error, stops the loop.
  for (int guard = 0; guard < 1000000; ++guard) {
    uint32_t got = 0;
    stream.read(buffer.data(), step, got);
    if (got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

struct Archive {
  // zip is built over file, so file must be declared first: members are constructed in declaration
  // order.
  explicit Archive(std::string bytes) : file(std::move(bytes)), zip(file) {}
  MemoryFile file;
  zip_file zip;
};

const std::string kText = "The quick brown fox jumps over the lazy dog. 0123456789\n";

TEST(ZipReader, ListsAndReadsEveryMember) {
  Archive a(zip_fixture::build({{.name = "macros", .data = kText},
                                {.name = "stored.bin", .data = "abc", .method = 0},
                                {.name = "empty", .data = ""}}));
  ASSERT_FALSE(a.zip.in_error());
  EXPECT_EQ(a.zip.archive_offset(), 0u);
  EXPECT_EQ(a.zip.entry_count(), 3);
  auto it = a.zip.begin();
  ASSERT_TRUE(it);
  std::vector<std::u16string> names;
  // The walk ends when the iterator goes into error. FE_END_OF_DATA below tells a clean end apart
  // from a failure.
  for (; !it->in_error(); it->next()) {
    names.push_back(it->name());
    EXPECT_FALSE(it->is_dir());
  }
  EXPECT_EQ(it->error().code(), Common::FE_END_OF_DATA);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"macros", u"stored.bin", u"empty"}));

  // The empty member is deflated too, because method 8 is the default, so a zero-length stream is
  // inflated and checked.
  for (const auto& [name, data] : std::vector<std::pair<std::u16string, std::string>>{
           {u"macros", kText}, {u"stored.bin", "abc"}, {u"empty", ""}}) {
    auto stream = a.zip.open_file(name);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), data.size());
    EXPECT_EQ(read_all(*stream), data);
    EXPECT_FALSE(stream->in_error()) << Common::to_utf8(name);
    // Member streams only go forward: rewinding fails with FE_NOT_SUPPORTED and does not restart
    // the stream.
    EXPECT_FALSE(stream->rewind());
    EXPECT_EQ(stream->error().code(), Common::FE_NOT_SUPPORTED);
  }
}

TEST(ZipReader, IteratorReportsSizesAndIdentifiers) {
  std::string big(5000, 'z');
  // 5000 repeated bytes deflate to far under 100 bytes, so size and stored_size differ for the
  // first member, while the stored second member has both equal to 2.
  Archive a(zip_fixture::build({{.name = "a", .data = big}, {.name = "b", .data = "xy", .method = 0}}));
  auto it = a.zip.begin();
  ASSERT_TRUE(it);
  EXPECT_EQ(it->size(), 5000u);
  EXPECT_LT(it->stored_size(), 100u);
  auto first = it->identifier();
  it->next();
  EXPECT_EQ(it->size(), 2u);
  EXPECT_EQ(it->stored_size(), 2u);
  auto second = it->identifier();

  // A clone compares as 0 with its source, and two different members compare as 1.
  EXPECT_EQ(a.zip.compare_ids(first.get(), first->clone().get()), 0);
  EXPECT_EQ(a.zip.compare_ids(first.get(), second.get()), 1);
  auto again = a.zip.iterator_for(first.get());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name(), u"a");
  auto stream = a.zip.open_file_by_id(second.get());
  ASSERT_TRUE(stream);
  EXPECT_EQ(read_all(*stream), "xy");

  // The two null cases report different codes: a lookup leaves FE_NOT_FOUND and an open leaves
  // FE_INVALID_ARGUMENT.
  EXPECT_FALSE(a.zip.iterator_for(nullptr));
  EXPECT_EQ(a.zip.error().code(), Common::FE_NOT_FOUND);
  EXPECT_FALSE(a.zip.open_file_by_id(nullptr));
  EXPECT_EQ(a.zip.error().code(), Common::FE_INVALID_ARGUMENT);
}

TEST(ZipReader, DirectoryOperationsOfAFlatArchive) {
  Archive a(zip_fixture::build({{.name = "one", .data = "1"}}));
  std::u16string path = u"sub/one";
  // open_parent leaves the path as given and returns another zip_file over the same archive.
  // Because the archive is flat, that parent still opens "one" by its bare name.
  auto parent = a.zip.open_parent(path);
  ASSERT_TRUE(parent);
  EXPECT_EQ(path, u"sub/one");
  auto* copy = dynamic_cast<zip_file*>(parent.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->archive_offset(), a.zip.archive_offset());
  auto stream = copy->open_file(u"one");
  ASSERT_TRUE(stream);
  EXPECT_EQ(read_all(*stream), "1");
  // compare gives 2 for the copy and 0 only for the very same object.
  EXPECT_EQ(a.zip.compare(*copy), 2);
  EXPECT_EQ(a.zip.compare(a.zip), 0);

  // Only "." opens as a directory. A named subdirectory fails with FE_NOT_SUPPORTED, and self() is
  // empty.
  EXPECT_TRUE(a.zip.open_dir(u"."));
  EXPECT_FALSE(a.zip.open_dir(u"sub"));
  EXPECT_EQ(a.zip.error().code(), Common::FE_NOT_SUPPORTED);
  EXPECT_FALSE(a.zip.self());
}

// The archive inside a larger file: the program before it, the section
// tables after it.
struct Surrounding {
  // Filler bytes before the archive; when the archive is found, archive_offset must equal this.
  size_t before;
  // Bytes of 'y' after the end record, which the reader has to search back across.
  size_t after;
  // Whether the end record still lies inside the range the reader searches.
  bool found;
};

class ZipReaderSurrounded : public testing::TestWithParam<Surrounding> {};

TEST_P(ZipReaderSurrounded, FindsTheArchiveAndItsOffset) {
  const Surrounding& s = GetParam();
  std::string archive = zip_fixture::build({{.name = "install.xml", .data = kText}});
  Archive a(zip_fixture::filler(s.before) + archive + zip_fixture::filler(s.after, 'y'));
  // Out of range, the reader reports FE_BAD_FORMAT and every operation that needs the directory
  // fails.
  if (!s.found) {
    EXPECT_EQ(a.zip.error().code(), Common::FE_BAD_FORMAT);
    EXPECT_FALSE(a.zip.begin());
    EXPECT_FALSE(a.zip.open_file(u"install.xml"));
    return;
  }
  ASSERT_FALSE(a.zip.in_error());
  EXPECT_EQ(a.zip.archive_offset(), s.before);
  auto stream = a.zip.open_file(u"install.xml");
  ASSERT_TRUE(stream);
  // A 4096-byte step reads the member in one or two calls, unlike the 7-byte default.
  EXPECT_EQ(read_all(*stream, 4096), kText);
}

// The end record must start within the last 65535 bytes: 22 bytes of record
// plus at most 65513 bytes after it.
INSTANTIATE_TEST_SUITE_P(Cases, ZipReaderSurrounded,
                         testing::Values(Surrounding{0, 0, true}, Surrounding{1000, 0, true},
                                         Surrounding{123456, 1, true}, Surrounding{10, 1021, true},
                                         Surrounding{10, 1022, true}, Surrounding{4096, 40000, true},
                                         Surrounding{4096, 65513, true}, Surrounding{4096, 65514, false},
                                         Surrounding{0, 200000, false}));

TEST(ZipReader, TheLastEndRecordInTheFileWins) {
  std::string first = zip_fixture::build({{.name = "old", .data = "1"}});
  std::string second = zip_fixture::build({{.name = "new", .data = "2"}});
  // The second archive's offsets count from its own start, so the reader uses the last end record
  // and places the archive at first.size(); the first archive's members are then out of reach.
  Archive a(first + second);
  ASSERT_FALSE(a.zip.in_error());
  EXPECT_EQ(a.zip.archive_offset(), first.size());
  EXPECT_TRUE(a.zip.open_file(u"new"));
  EXPECT_FALSE(a.zip.open_file(u"old"));
}

TEST(ZipReader, TooSmallOrUnsignedFilesAreNotArchives) {
  // Empty, 18 bytes (shorter than an end record), exactly 22 bytes with no signature, and 5000
  // bytes with none.
  for (const std::string& bytes : {std::string(), std::string(18, 'x'), std::string(22, 'x'), std::string(5000, 'q')}) {
    Archive a(bytes);
    EXPECT_EQ(a.zip.error().code(), Common::FE_BAD_FORMAT) << bytes.size();
    EXPECT_FALSE(a.zip.begin());
  }
}

// A requested name and the stored name it should resolve to.
struct LookupCase {
  std::u16string request;
  const char* found;  // entry name, or null
};

class ZipReaderLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ZipReaderLookup, MatchesNamesTheWayResourcesAreAsked) {
  // The stored names cover a slash, a backslash, a trailing slash and a non-ASCII byte.
  Archive a(zip_fixture::build({{.name = "install.xml", .data = "i"},
                                {.name = "a/b", .data = "ab"},
                                {.name = "c\\d", .data = "cd"},
                                {.name = "dir/", .data = "dir"},
                                {.name = "\xE9t\xE9", .data = "ete"}}));
  const LookupCase& c = GetParam();
  auto it = a.zip.find(c.request);
  if (!c.found) {
    EXPECT_FALSE(it);
    // A failed find leaves FE_END_OF_DATA on the archive, the same code a finished iteration
    // gives.
    EXPECT_EQ(a.zip.error().code(), Common::FE_END_OF_DATA);
    EXPECT_FALSE(a.zip.open_file(c.request));
    return;
  }
  ASSERT_TRUE(it);
  EXPECT_EQ(Common::narrow(it->name()), c.found);
}

// Case is ignored for ASCII letters and a request's backslash stands for a slash. A stored
// backslash matches neither form, and a trailing slash must be given. The byte 0xE9 is matched by
// U+00E9 but not by U+00C9, and the empty name matches nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ZipReaderLookup,
                         testing::Values(LookupCase{u"install.xml", "install.xml"},
                                         LookupCase{u"INSTALL.XML", "install.xml"},
                                         LookupCase{u"Install.Xml", "install.xml"},
                                         LookupCase{u"install.xm", nullptr},
                                         LookupCase{u"install.xmlx", nullptr},
                                         LookupCase{u"a\\b", "a/b"}, LookupCase{u"A/B", "a/b"},
                                         LookupCase{u"c\\d", nullptr}, LookupCase{u"c/d", nullptr},
                                         LookupCase{u"dir/", "dir/"}, LookupCase{u"dir", nullptr},
                                         LookupCase{u"\u00E9t\u00E9", "\xE9t\xE9"},
                                         LookupCase{u"\u00C9T\u00C9", nullptr}, LookupCase{u"", nullptr}));

// One damaged case: its label and the end-record fields to write.
struct BadEnd {
  const char* what;
  End end;
};

class ZipReaderBadEnd : public testing::TestWithParam<BadEnd> {};

TEST_P(ZipReaderBadEnd, NoMemberCanBeOpened) {
  const BadEnd& c = GetParam();
  std::vector<Entry> entries;
  // Only "no entries" builds an empty archive; the other cases keep two members, so the end record
  // is the only fault.
  if (std::string(c.what) != "no entries") entries = {{.name = "a", .data = "1"}, {.name = "b", .data = "2"}};
  Archive a(zip_fixture::build(entries, c.end));
  EXPECT_EQ(a.zip.error().code(), Common::FE_BAD_FORMAT) << c.what;
  EXPECT_FALSE(a.zip.begin());
  EXPECT_FALSE(a.zip.open_file(u"a"));
}

// Each of these makes the archive unreadable: a nonzero disk number, a per-disk count that differs
// from the total, a zero entry count, or a directory size of 100000 bytes, which is beyond the
// archive.
INSTANTIATE_TEST_SUITE_P(Cases, ZipReaderBadEnd,
                         testing::Values(BadEnd{"spanning disks", End{.this_disk = 1}},
                                         BadEnd{"directory on another disk", End{.directory_disk = 1}},
                                         BadEnd{"count mismatch", End{.on_this_disk = 1, .total = 2}},
                                         BadEnd{"no entries", End{}},
                                         BadEnd{"directory larger than the file", End{.directory_size = 100000}}));

TEST(ZipReader, ReadingExactlyToTheSizeThenOnceMore) {
  std::string data(100000, '\0');
  // Bits 5 to 12 of i*7919 give varied bytes that depend only on i modulo 8192.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  for (uint16_t method : {0, 8}) {
    Archive a(zip_fixture::build({{.name = "m", .data = data, .method = method}}));
    auto stream = a.zip.open_file(u"m");
    ASSERT_TRUE(stream);
    std::string out(data.size(), '\0');
    uint32_t got = 0;
    // read_fully asks for the whole size in one call, which the reader has to fill across its own
    // internal chunks.
    Common::read_fully(*stream, out.data(), static_cast<uint32_t>(out.size()), got);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(out, data);
    char extra[16];
    // One more read past the end returns nothing and, because the CRC is correct, sets no error.
    stream->read(extra, sizeof extra, got);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(stream->in_error()) << method;
  }
}

TEST(ZipReader, AWrongCrcShowsOnlyOnTheReadAfterTheLastByte) {
  for (uint16_t method : {0, 8}) {
    // central_crc replaces the CRC in both headers, so the local header agrees with the directory
    // and only the check on the data can fail.
    Archive a(zip_fixture::build({{.name = "m", .data = kText, .method = method, .central_crc = 0x12345678}}));
    auto stream = a.zip.open_file(u"m");
    ASSERT_TRUE(stream);
    std::string out(kText.size(), '\0');
    uint32_t got = 0;
    Common::read_fully(*stream, out.data(), static_cast<uint32_t>(out.size()), got);
    EXPECT_EQ(out, kText);
    EXPECT_FALSE(stream->in_error());
    char extra[4];
    // Every byte arrives without error; the mismatch shows only on this read past the last byte,
    // which returns 0 with FE_BAD_FORMAT.
    stream->read(extra, sizeof extra, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT) << method;
  }
}

TEST(ZipReader, UnsupportedMethodsOpenInError) {
  // None of these is 0 or 8, so the fixture stores kText unchanged under each method value.
  for (uint16_t method : {12, 14, 9, 1}) {
    Archive a(zip_fixture::build({{.name = "m", .data = kText, .method = method}}));
    auto stream = a.zip.open_file(u"m");
    // open_file still returns a stream, but one that is already in FE_NOT_SUPPORTED.
    ASSERT_TRUE(stream) << method;
    EXPECT_EQ(stream->error().code(), Common::FE_NOT_SUPPORTED);
    char buffer[16];
    // got starts at 1 so the check proves that the read sets it to 0.
    uint32_t got = 1;
    stream->read(buffer, sizeof buffer, got);
    EXPECT_EQ(got, 0u);
  }
}

// A label, an entry whose local header may be damaged, and whether the member should still read
// back as kText.
struct LocalCase {
  const char* what;
  Entry entry;
  bool readable;
};

class ZipReaderLocalHeader : public testing::TestWithParam<LocalCase> {};

TEST_P(ZipReaderLocalHeader, ChecksTheLocalHeaderAgainstTheDirectory) {
  const LocalCase& c = GetParam();
  Archive a(zip_fixture::build({c.entry}));
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  if (c.readable) {
    EXPECT_FALSE(stream->in_error()) << c.what;
    EXPECT_EQ(read_all(*stream), kText);
    EXPECT_FALSE(stream->in_error());
  } else {
    // An inconsistent local header is reported as soon as the stream opens, before any read.
    EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT) << c.what;
    EXPECT_EQ(read_all(*stream), "");
  }
}

// With this local flag set, the reader accepts a zero CRC and zero sizes in the local header, as
// the cases below show, but the method must still match.
constexpr uint16_t kDescriptorFlag = 8;
// All 32 bits set: the value a 32-bit size or offset field holds when the real value is in a ZIP64
// field.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// A local header in ZIP64 form, as "zip -A" and Python's force_zip64 write
// it: both sizes are markers and a ZIP64 field holds them.
Entry zip64_local(uint64_t uncompressed, uint64_t compressed) {
  // Another field comes ahead of the ZIP64 one, so the reader has to step past it. The ZIP64 field
  // holds the uncompressed size first and then the compressed size.
  return {.name = "m", .data = kText, .local_compressed = kZip64Marker, .local_uncompressed = kZip64Marker,
          .local_extra = std::string("\x55\x54\x05\x00\x03\x01\x02\x03\x04", 9) +
                         zip_fixture::zip64_field({uncompressed, compressed})};
}

// A local ZIP64 field is accepted only when its sizes equal the directory's 32-bit ones. Values
// beyond 32 bits, markers without the field, or a differing CRC are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipReaderLocalHeader,
    testing::Values(
        LocalCase{"consistent", {.name = "m", .data = kText}, true},
        LocalCase{"compressed size differs", {.name = "m", .data = kText, .local_compressed = 1}, false},
        LocalCase{"uncompressed size differs", {.name = "m", .data = kText, .local_uncompressed = 0}, false},
        LocalCase{"crc differs", {.name = "m", .data = kText, .local_crc = 7}, false},
        LocalCase{"sizes in a descriptor",
                  {.name = "m", .data = kText, .local_flags = kDescriptorFlag, .local_crc = 0,
                   .local_compressed = 0, .local_uncompressed = 0},
                  true},
        LocalCase{"method differs even with a descriptor",
                  {.name = "m", .data = kText, .local_flags = kDescriptorFlag, .local_method = 0}, false},
        LocalCase{"bad signature", {.name = "m", .data = kText, .local_signature = 0x04034B51}, false},
        LocalCase{"sizes in a ZIP64 field", zip64_local(kText.size(), zip_fixture::raw_deflate(kText).size()), true},
        LocalCase{"ZIP64 field with other sizes", zip64_local(kText.size(), 1), false},
        LocalCase{"ZIP64 field with sizes beyond 32 bits",
                  zip64_local(kText.size() + (uint64_t{1} << 32), zip_fixture::raw_deflate(kText).size()), false},
        LocalCase{"ZIP64 markers without the field",
                  {.name = "m", .data = kText, .local_compressed = kZip64Marker, .local_uncompressed = kZip64Marker},
                  false},
        LocalCase{"ZIP64 field but the crc differs",
                  [] {
                    // The ZIP64 sizes are correct, so only the CRC is wrong.
                    Entry e = zip64_local(kText.size(), zip_fixture::raw_deflate(kText).size());
                    e.local_crc = 7;
                    return e;
                  }(),
                  false}));

// ZIP64 is refused by design: a member whose directory entry needs it opens
// in FE_NOT_SUPPORTED with words that say so, not as damage.
TEST(ZipReader, AMemberNeedingZip64IsRefused) {
  // One 8-byte value, which is all each of the marked entries below needs.
  const std::string field = zip_fixture::zip64_field({kText.size()});
  // Each entry marks a different directory field, so each one is refused on its own.
  const Entry needing_zip64[] = {
      {.name = "m", .data = kText, .central_uncompressed = kZip64Marker, .central_extra = field},
      {.name = "m", .data = kText, .central_compressed = kZip64Marker, .central_extra = field},
      {.name = "m", .data = kText, .central_offset = kZip64Marker, .central_extra = field},
  };
  for (const Entry& e : needing_zip64) {
    Archive a(zip_fixture::build({e}));
    // The archive itself opens; only opening the member is refused.
    ASSERT_FALSE(a.zip.in_error());
    auto stream = a.zip.open_file(u"m");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->error().code(), Common::FE_NOT_SUPPORTED);
    EXPECT_EQ(stream->error().text(), Common::kZip64MemberText);
    EXPECT_EQ(read_all(*stream), "");
  }
  // A marker value without a ZIP64 field is only a size: a member of
  // 4 GiB - 1 bytes, here one whose local header disagrees.
  Archive a(zip_fixture::build({{.name = "m", .data = kText, .central_uncompressed = kZip64Marker}}));
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT);
}

TEST(ZipReader, DamagedDeflateDataIsABadFormat) {
  // 200 bytes of 0xFF as deflate data. The compressed size becomes 200, while the uncompressed
  // size stays kText's length.
  std::string garbage(200, '\xFF');
  Archive a(zip_fixture::build({{.name = "m", .data = kText, .compressed_override = garbage}}));
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  // The bytes returned do not matter; decoding has to stop with FE_BAD_FORMAT.
  read_all(*stream);
  EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT);
}

TEST(ZipReader, ShortDeflateStreamIsABadFormat) {
  std::string data(50000, 'k');
  // Every third byte takes the low byte of its index, so the data does not shrink to a few bytes
  // and 100 deflated bytes cover only part of it.
  for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<char>(i);
  std::string deflated = zip_fixture::raw_deflate(data);
  // Both headers agree on 100 stored bytes and 50000 uncompressed ones, so the shortfall shows
  // only while inflating.
  Archive a(zip_fixture::build({{.name = "m", .data = data, .compressed_override = deflated.substr(0, 100)}}));
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  std::string out = read_all(*stream, 4096);
  EXPECT_LT(out.size(), data.size());
  EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT);
}

TEST(ZipReader, StoredMemberShorterThanItsSizeIsABadFormat) {
  // The stored bytes are "abc" while the uncompressed size is kText's length. The reader hands
  // back the three bytes it has, then reports FE_BAD_FORMAT.
  Archive a(zip_fixture::build({{.name = "m", .data = kText, .method = 0, .compressed_override = "abc"}}));
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  EXPECT_EQ(read_all(*stream), "abc");
  EXPECT_EQ(stream->error().code(), Common::FE_BAD_FORMAT);
}

// An end record that promises more entries than the directory holds, or a
// header whose name runs past the directory: the walk stops at the end of
// the copy instead of reading beyond it.
TEST(ZipReader, TruncatedCentralDirectoryEndsTheEntries) {
  std::string archive = zip_fixture::build({{.name = "first", .data = "1"}, {.name = "second", .data = "2"}});
  // Claim three entries.
  size_t end = archive.size() - 22;
  // In the end record, the per-disk count sits at +8 and the total at +10, after the 4-byte
  // signature and two 2-byte disk numbers. Setting both low bytes to 3 keeps the two counts equal.
  archive[end + 8] = 3;
  archive[end + 10] = 3;
  // Stretch the second header's name length past the directory's end.
  Archive promised(archive);
  // Only two directory entries exist, so the walk stops after them and "third" is not found, while
  // the archive stays usable.
  ASSERT_FALSE(promised.zip.in_error());
  std::vector<std::u16string> names;
  auto it = promised.zip.begin();
  for (; it && !it->in_error(); it->next()) names.push_back(it->name());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_FALSE(promised.zip.find(u"third"));

  std::string stretched = archive;
  // Searches back from the end record for the last directory-header signature, which belongs to
  // the second entry.
  size_t second_header = stretched.rfind(std::string("PK\x01\x02", 4), end);
  // The name length sits 28 bytes into a directory header (signature 4, two versions 4, flags 2,
  // method 2, time and date 4, CRC 4, two sizes 8). 0x7F makes the name 127 bytes long, running
  // past the directory.
  stretched[second_header + 28] = '\x7F';
  Archive damaged(stretched);
  names.clear();
  it = damaged.zip.begin();
  for (; it && !it->in_error(); it->next()) names.push_back(it->name());
  // The damaged second entry ends the walk, yet the first member stays readable.
  EXPECT_EQ(names, std::vector<std::u16string>{u"first"});
  EXPECT_FALSE(damaged.zip.find(u"second"));
  EXPECT_TRUE(damaged.zip.open_file(u"first"));
}

TEST(ZipReader, LocalHeaderBeyondTheFileIsAReadError) {
  std::string archive = zip_fixture::build({{.name = "ok", .data = "fine"}, {.name = "m", .data = kText}});
  // Point the last member's local header 1 MB further.
  size_t header = archive.rfind(std::string("PK\x01\x02", 4));
  // The local-header offset fills bytes 42 to 45 of a directory header. Byte 44 holds bits 16 to
  // 23, so writing 0x10 there adds 0x100000 (1048576) to an offset whose upper bytes were zero.
  archive[header + 44] = 0x10;
  Archive a(archive);
  auto stream = a.zip.open_file(u"m");
  ASSERT_TRUE(stream);
  // The failure already shows when the member is opened.
  EXPECT_TRUE(stream->in_error());
  EXPECT_EQ(read_all(*stream), "");
  // The shared file is not poisoned for the other members.
  auto ok = a.zip.open_file(u"ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_all(*ok), "fine");
  EXPECT_FALSE(ok->in_error());
}

}  // namespace

// A member of the payload's largest size goes through a fixed buffer: the
// process's peak memory hardly moves while all of it is read and checked.
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "payload/payload.h"
#include "temp_dir.h"

namespace {

// ru_maxrss is the process's peak resident size and only grows, so the difference between two
// readings bounds what was added in between; Linux reports it in kilobytes.
long peak_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ZipReaderLarge, NinetyMegabyteMemberStreamsInBoundedMemory) {
  TempDir dir;
  // 90 MiB, written below in 1 MiB chunks.
  const size_t size = 90u << 20;
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    uint32_t x = 1;
    for (size_t written = 0; written < size; written += chunk.size()) {
      for (char& c : chunk) {
        // A linear congruential step whose top byte, modulo 16, picks a letter from 'a' to 'p', so
        // the data compresses only partly.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 24) % 16);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  // Needs the zip tool on the PATH; -1 asks for the fastest deflate and -q keeps it quiet.
  std::string command = "cd " + dir.path() + " && zip -q -1 big.zip big.bin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // From here on, the data exists only inside big.zip.
  std::filesystem::remove(dir / "big.bin");

  auto file = open_archive_file(Common::widen(dir / "big.zip"));
  ASSERT_TRUE(file);
  Common::zip_file archive(*file);
  auto member = archive.open_file(u"big.bin");
  ASSERT_TRUE(member);
  ASSERT_EQ(member->size(), size);

  // Measured after the member is opened, so only the reading loop is weighed.
  const long before = peak_kib();
  // A 64 KiB buffer, so the 90 MiB member takes many reads.
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    member->read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    if (got == 0) break;
    total += got;
  }
  EXPECT_FALSE(member->in_error());  // CRC checked by the last read
  EXPECT_EQ(total, size);
  // Growth must stay under 8 MiB, a small part of the 90 MiB member, which rules out holding the
  // member whole.
  EXPECT_LT(peak_kib() - before, 8 * 1024);
}

}  // namespace
