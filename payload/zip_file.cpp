/*
 * Reads a ZIP archive that may sit at the end of another file. zip_file finds the end record,
 * copies the whole central directory into one buffer, and works out how far whatever precedes the
 * archive shifts the offsets it records. zip_iterator walks the headers inside that buffer,
 * counting down the entries the end record announced. Identifiers and member streams point into
 * the same buffer, so they belong to the zip_file that made them. file_in_zip checks the local
 * header against the central one, reads stored or raw-deflated data from the shared ri_file, and
 * checks the CRC after the last byte. ZIP64 archives and members are refused.
 */
#include "payload/zip_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "payload/zip_format.h"

namespace Common {

namespace {

using namespace zip_format;

// Little-endian, as every ZIP field is: bytes 0x50 0x4B read as 0x4B50.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Central-directory header fields.
uint16_t cd_method(const uint8_t* h) { return get16(h + central_header::kMethod); }
uint32_t cd_crc(const uint8_t* h) { return get32(h + central_header::kCrc); }
uint32_t cd_compressed(const uint8_t* h) { return get32(h + central_header::kCompressedSize); }
uint32_t cd_uncompressed(const uint8_t* h) { return get32(h + central_header::kUncompressedSize); }
uint16_t cd_name_length(const uint8_t* h) { return get16(h + central_header::kNameLength); }
uint16_t cd_extra_length(const uint8_t* h) { return get16(h + central_header::kExtraLength); }
// Fixed part plus name, extra block and comment. The next central header starts right after, which
// is how next_header steps.
uint32_t cd_header_length(const uint8_t* h) {
  return kCentralHeaderSize + cd_name_length(h) + cd_extra_length(h) + get16(h + central_header::kCommentLength);
}
uint32_t cd_local_offset(const uint8_t* h) { return get32(h + central_header::kLocalHeaderOffset); }
// Low 32 bits first, as ZIP64 fields store them.
uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// The data of the ZIP64 extended-information field (id 1) in an extra
// block, or null; `size` receives its length. Fields are walked by their
// lengths and one that does not fit ends the walk.
const uint8_t* find_zip64_field(const uint8_t* extra, size_t length, uint16_t& size) {
  size_t at = 0;
  // Each field is a 2-byte id, a 2-byte length and that many bytes. Example: a 20-byte block holds
  // id 10 of length 8, then id 1 of length 4. The walk skips 12 bytes and returns the pointer at
  // offset 16 with size 4.
  while (length - at >= 4) {
    uint16_t id = get16(extra + at);
    uint16_t n = get16(extra + at + 2);
    // A length reaching past the block ends the walk without a result, so nothing beyond the block
    // is read.
    if (length - at - 4 < n) return nullptr;
    if (id == kZip64ExtraId) {
      size = n;
      return extra + at + 4;
    }
    at += 4 + static_cast<size_t>(n);
  }
  return nullptr;
}

// A member whose central-directory sizes or offset need ZIP64.
bool needs_zip64(const uint8_t* h) {
  // True only when one of the three 32-bit fields holds the marker and the extra block also
  // carries a ZIP64 field. A marker without that field is read as an ordinary value.
  if (cd_compressed(h) != kZip64Marker && cd_uncompressed(h) != kZip64Marker && cd_local_offset(h) != kZip64Marker) {
    return false;
  }
  uint16_t size = 0;
  return find_zip64_field(h + kCentralHeaderSize + cd_name_length(h), cd_extra_length(h), size) != nullptr;
}

// ASCII letters only, so "A.TXT" matches "a.txt", but letters outside a..z must be equal exactly.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// Requested names use "\" and "/" alike; a stored "\" matches nothing, so an
// entry written with Windows separators is never opened by accident.
bool name_matches(const uint8_t* header, const std::u16string& wanted) {
  const uint8_t* name = header + kCentralHeaderSize;
  size_t length = cd_name_length(header);
  // Both names read as 0 past their ends, so a match needs equal lengths: the names are equal at
  // the first index where both give 0. Stored bytes are widened one by one, without decoding.
  for (size_t i = 0;; ++i) {
    char16_t w = i < wanted.size() ? wanted[i] : 0;
    char16_t e = i < length ? static_cast<char16_t>(name[i]) : 0;
    if (w == u'\\') w = u'/';
    if (e == u'\\') return false;
    if (fold(w) != fold(e)) return false;
    if (w == 0) return true;
  }
}

// The underlying file is shared by the archive and all its member streams;
// its error state only describes the last operation, so every user starts
// from a clean state instead of inheriting another stream's failure.
bool seek_to(ri_file& file, uint64_t position) {
  file.clear_error();
  return file.seek_set(static_cast<int64_t>(position)) == static_cast<int64_t>(position);
}

}  // namespace


// ---------------------------------------------------------------- zip_file

zip_file::zip_file(ri_file& file) : file_(file) { read_directory(); }

// Used by clone_directory. The copy shares the ri_file but owns its own directory bytes, so
// headers, iterators and identifiers of one copy do not fit the other. The bool is not read.
zip_file::zip_file(const zip_file& source, bool)
    : file_(source.file_),
      archive_offset_(source.archive_offset_),
      entry_count_(source.entry_count_),
      has_directory_(source.has_directory_) {
  set_error(source.error());
  try {
    directory_ = source.directory_;
  } catch (const std::bad_alloc&) {
    has_directory_ = false;
    set_error(FE_NO_MEMORY);
  }
}

zip_file::~zip_file() = default;

bool zip_file::find_end_record(uint64_t& position) {
  file_.clear_error();
  uint64_t size = file_.size();
  if (file_.in_error()) {
    set_error(FE_READ);
    return false;
  }
  // Files under 24 bytes end in BAD_FORMAT, either here or below, because limit then stays at most
  // 4 and the loop never runs.
  if (size <= 18) {
    set_error(FE_BAD_FORMAT);
    return false;
  }
  // Blocks of up to 1024 bytes from the end backwards, overlapping by 4 so a
  // signature across a block boundary is still seen; only positions
  // max(1, S - 65535) .. S - 22 are examined, which covers any comment.
  const uint64_t end = size - 18;
  const uint64_t limit = std::min<uint64_t>(size - 19, 65517);
  uint64_t back = 4;
  uint8_t block[1024];
  // Example: a 2000-byte file has end 1982 and limit 1981. The first block reads 1024 bytes from
  // 958 and tests positions 1978 down to 958. The second block, with back capped at 1981, reads
  // 1024 bytes from 1 and tests 1021 down to 1.
  while (back < limit) {
    back = std::min<uint64_t>(back + 1020, limit);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(back, sizeof block));
    uint32_t got = 0;
    if (!seek_to(file_, end - back)) {
      set_error(FE_READ);
      return false;
    }
    read_fully(file_, block, n, got);
    if (file_.in_error()) {
      set_error(FE_READ);
      return false;
    }
    // The short read is put on the file as END_OF_DATA, so the file's error explains the archive's
    // FE_READ.
    if (got < n) {
      file_.set_error(FE_END_OF_DATA);
      set_error(FE_READ);
      return false;
    }
    // Offsets are scanned from the last one with four bytes left down to 0, so the signature
    // nearest the end of the file wins.
    for (uint32_t offset = n - 4 + 1; offset-- > 0;) {
      if (get32(block + offset) == kEndSignature) {
        position = end - back + offset;
        return true;
      }
    }
  }
  set_error(FE_BAD_FORMAT);
  return false;
}

void zip_file::read_directory() {
  uint64_t position = 0;
  if (!find_end_record(position)) return;

  uint8_t record[kEndRecordSize];
  uint32_t got = 0;
  if (!seek_to(file_, position)) {
    set_error(FE_READ);
    return;
  }
  read_fully(file_, record, kEndRecordSize, got);
  if (file_.in_error()) {
    set_error(FE_READ);
    return;
  }
  if (got < kEndRecordSize) {
    file_.set_error(FE_END_OF_DATA);
    set_error(FE_READ);
    return;
  }
  // is_zip64 sets the archive's error itself, both for a ZIP64 archive and for a failed read.
  if (is_zip64(record, position)) return;
  const uint16_t this_disk = get16(record + end_record::kThisDisk);
  const uint16_t directory_disk = get16(record + end_record::kDirectoryDisk);
  const uint16_t on_this_disk = get16(record + end_record::kEntriesOnDisk);
  const uint16_t total = get16(record + end_record::kEntries);
  const uint32_t directory_size = get32(record + end_record::kDirectorySize);
  const uint32_t directory_offset = get32(record + end_record::kDirectoryOffset);
  // Only a single-disk archive is accepted. Its count must be nonzero and agree on both fields,
  // and its directory must end before the end record. An archive with no entries is refused here.
  if (this_disk != 0 || directory_disk != 0 || on_this_disk != total || on_this_disk == 0 ||
      position < static_cast<uint64_t>(directory_offset) + directory_size) {
    set_error(FE_BAD_FORMAT);
    return;
  }
  // Whatever precedes the archive (the program itself) shifts every offset
  // the archive records by the same amount.
  archive_offset_ = position - directory_size - directory_offset;
  // The announced count is not checked against the headers. begin, find and next stop at whichever
  // runs out first: the count, or the headers that fit.
  entry_count_ = on_this_disk;

  try {
    // The size comes from the file, up to 2^32-1 bytes. If the buffer cannot be had, the archive
    // stays without a directory.
    directory_.resize(directory_size);
  } catch (const std::bad_alloc&) {
    set_error(FE_NO_MEMORY);
    return;
  }
  // The directory is taken to end exactly where the end record begins.
  if (!seek_to(file_, position - directory_size)) {
    directory_.clear();
    set_error(FE_READ);
    return;
  }
  read_fully(file_, directory_.data(), directory_size, got);
  // A failed read frees the buffer and has_directory_ stays false, so begin and find report no
  // entries.
  if (file_.in_error() || got < directory_size) {
    directory_.clear();
    directory_.shrink_to_fit();
    set_error(FE_READ);
    return;
  }
  has_directory_ = true;
}

// Also returns true when the locator cannot be read, so read_directory then stops with FE_READ
// rather than NOT_SUPPORTED.
bool zip_file::is_zip64(const uint8_t* record, uint64_t position) {
  bool zip64 = get32(record + end_record::kDirectorySize) == kZip64Marker ||
               get32(record + end_record::kDirectoryOffset) == kZip64Marker;
  // The position test keeps the seek from going before the start of the file.
  if (!zip64 && position >= kZip64LocatorSize) {
    // A ZIP64 writer puts its own end record and a locator for it between
    // the central directory and this record; the offsets recorded here then
    // do not describe the archive (or are markers).
    uint8_t signature[4];
    uint32_t got = 0;
    if (!seek_to(file_, position - kZip64LocatorSize)) {
      set_error(FE_READ);
      return true;
    }
    read_fully(file_, signature, sizeof signature, got);
    if (file_.in_error() || got < sizeof signature) {
      if (!file_.in_error()) file_.set_error(FE_END_OF_DATA);
      set_error(FE_READ);
      return true;
    }
    // Only the locator's signature is looked at.
    zip64 = get32(signature) == kZip64LocatorSignature;
  }
  if (zip64) set_error(Error(FE_NOT_SUPPORTED, kZip64ArchiveText));
  return zip64;
}

// A header fits when its address lies inside the directory buffer and its fixed part fits. Only
// then are its length fields read, to check that name, extra block and comment fit too. So no byte
// outside the buffer is read.
bool zip_file::header_fits(const uint8_t* header) const {
  // Compared as addresses: an identifier may come from another archive copy.
  auto begin = reinterpret_cast<uintptr_t>(directory_.data());
  auto where = reinterpret_cast<uintptr_t>(header);
  if (!has_directory_ || !header || where < begin) return false;
  size_t at = where - begin;
  // at > size catches a pointer past the end. A pointer at exactly the end fails the second test,
  // since fewer than kCentralHeaderSize bytes are left.
  if (at > directory_.size() || directory_.size() - at < kCentralHeaderSize) return false;
  return directory_.size() - at >= cd_header_length(header);
}

const uint8_t* zip_file::first_header() const {
  const uint8_t* first = directory_.data();
  return header_fits(first) ? first : nullptr;
}

const uint8_t* zip_file::next_header(const uint8_t* header) const {
  const uint8_t* next = header + cd_header_length(header);
  return header_fits(next) ? next : nullptr;
}

const zip_identifier* zip_file::own_identifier(const file_identifier* id) const {
  auto* zid = dynamic_cast<const zip_identifier*>(id);
  // remaining must lie in 1..entry_count_, so an iterator made from the identifier never counts
  // beyond the announced entries.
  if (!zid || !header_fits(zid->header) || zid->remaining == 0 || zid->remaining > entry_count_) return nullptr;
  return zid;
}

// A miss leaves find's END_OF_DATA on the archive.
std::unique_ptr<si_file> zip_file::open_file(const std::u16string& name, bool) {
  auto it = find(name);
  if (!it) return nullptr;
  return open_file_at(*it);
}

std::unique_ptr<si_file> zip_file::open_file_at(iterator& it, bool) {
  auto* zit = dynamic_cast<zip_iterator*>(&it);
  // Only an iterator of this archive type whose header lies in this archive's own buffer is
  // accepted.
  if (it.in_error() || !zit || !zit->header() || !header_fits(zit->header())) {
    set_error(FE_INVALID_ARGUMENT);
    return nullptr;
  }
  // The archive's error is cleared before the stream exists. A failure while opening the member
  // shows on the returned stream, not here, so callers must test the stream's in_error.
  clear_error();
  return std::make_unique<file_in_zip>(*this, zit->header());
}

std::unique_ptr<si_file> zip_file::open_file_by_id(const file_identifier* id, bool) {
  const zip_identifier* zid = own_identifier(id);
  if (!zid) {
    set_error(FE_INVALID_ARGUMENT);
    return nullptr;
  }
  clear_error();
  return std::make_unique<file_in_zip>(*this, zid->header);
}

std::unique_ptr<zip_file> zip_file::clone_directory() {
  // nothrow new covers only the object. If copying the directory bytes fails inside the
  // constructor, the clone has no directory and carries FE_NO_MEMORY.
  std::unique_ptr<zip_file> copy(new (std::nothrow) zip_file(*this, true));
  if (!copy) {
    set_error(FE_NO_MEMORY);
    return nullptr;
  }
  clear_error();
  return copy;
}

std::unique_ptr<i_dir> zip_file::open_dir(const std::u16string& name) {
  // Only "." opens, as a copy of the archive; the archive has no subdirectories.
  if (name == u".") return clone_directory();
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}

std::unique_ptr<i_dir> zip_file::open_dir_at(iterator&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}

std::unique_ptr<i_dir> zip_file::open_dir_by_id(const file_identifier*) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}

// The archive is flat: the parent of every path is the archive itself.
std::unique_ptr<i_dir> zip_file::open_parent(std::u16string&) { return clone_directory(); }

std::unique_ptr<i_dir> zip_file::duplicate() { return clone_directory(); }

// The first header is not checked here: zip_iterator's constructor turns an empty or unfitting
// directory into an iterator already at END_OF_DATA.
std::unique_ptr<i_dir::iterator> zip_file::begin() {
  if (!has_directory_) {
    set_error(FE_BAD_FORMAT);
    return nullptr;
  }
  return std::make_unique<zip_iterator>(*this, directory_.data(), entry_count_);
}

std::unique_ptr<i_dir::iterator> zip_file::find(const std::u16string& name) {
  if (has_directory_) {
    const uint8_t* header = first_header();
    // A linear walk, so with repeated names the first in the directory is found. next_header is
    // called only while more entries are announced. The returned iterator carries the count still
    // left, so next continues from there.
    for (uint32_t remaining = entry_count_; header && remaining > 0; --remaining) {
      if (name_matches(header, name)) return std::make_unique<zip_iterator>(*this, header, remaining);
      if (remaining > 1) header = next_header(header);
    }
  }
  set_error(FE_END_OF_DATA);
  return nullptr;
}

std::unique_ptr<i_dir::iterator> zip_file::iterator_for(const file_identifier* id) {
  // A null identifier gives NOT_FOUND; one from another archive, or out of range, gives
  // INVALID_ARGUMENT.
  if (!id) {
    set_error(FE_NOT_FOUND);
    return nullptr;
  }
  const zip_identifier* zid = own_identifier(id);
  if (!zid) {
    set_error(FE_INVALID_ARGUMENT);
    return nullptr;
  }
  return std::make_unique<zip_iterator>(*this, zid->header, zid->remaining);
}

std::unique_ptr<i_dir::iterator> zip_file::self() {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}

int zip_file::compare_ids(const file_identifier* a, const file_identifier* b) const {
  auto* za = dynamic_cast<const zip_identifier*>(a);
  auto* zb = dynamic_cast<const zip_identifier*>(b);
  // 0 only for two zip identifiers that compare equal; every other case gives 1. This tests
  // identity and gives no order.
  return (za && zb && *za == *zb) ? 0 : 1;
}

// ---------------------------------------------------------------- zip_iterator

zip_iterator::zip_iterator(const zip_file& archive, const uint8_t* header, uint32_t remaining)
    : archive_(archive), header_(header), remaining_(remaining) {
  // A directory whose first header does not fit has no entries at all.
  if (remaining_ == 0 || !archive_.header_fits(header_)) {
    header_ = nullptr;
    remaining_ = 0;
    set_error(FE_END_OF_DATA);
    return;
  }
  load_name();
}

void zip_iterator::load_name() {
  const uint8_t* name = header_ + kCentralHeaderSize;
  size_t length = cd_name_length(header_);
  name_.assign(length, u'\0');
  // Each stored byte becomes one char16_t, the same widening that name_matches compares against.
  for (size_t i = 0; i < length; ++i) name_[i] = static_cast<char16_t>(name[i]);
}

void zip_iterator::next() {
  if (in_error() || !header_) return;
  // The announced count ends the walk even when more headers would fit.
  const uint8_t* next = remaining_ > 1 ? archive_.next_header(header_) : nullptr;
  if (!next) {
    // At the end, header_ stays on the last entry. The error is what stops loops such as
    // check_archive's.
    set_error(FE_END_OF_DATA);
    return;
  }
  --remaining_;
  header_ = next;
  load_name();
}

std::unique_ptr<file_identifier> zip_iterator::identifier() {
  // The header address and remaining count let iterator_for and open_file_by_id resume at this
  // entry.
  return std::make_unique<zip_identifier>(header_, remaining_);
}

// Values come from the central directory; a ZIP64 marker is returned as it stands.
uint64_t zip_iterator::size() { return header_ ? cd_uncompressed(header_) : 0; }
uint16_t zip_iterator::method() const { return header_ ? cd_method(header_) : 0; }
uint64_t zip_iterator::stored_size() { return header_ ? cd_compressed(header_) : 0; }

// ---------------------------------------------------------------- file_in_zip

file_in_zip::file_in_zip(zip_file& archive, const uint8_t* header) : archive_(archive), header_(header) {
  // Errors while opening stay on the stream, and read then returns nothing.
  open_member();
}

file_in_zip::~file_in_zip() {
  if (inflating_) inflateEnd(&stream_);
}

void file_in_zip::open_member() {
  // Example: an entry recorded at offset 0, in an archive that starts after a 1,000,000-byte
  // program, has its local header at 1,000,000.
  local_header_offset_ = archive_.archive_offset() + cd_local_offset(header_);
  size_ = cd_uncompressed(header_);
  method_ = cd_method(header_);
  // Only stored and deflated members can be read.
  if (method_ != kStored && method_ != kDeflated) {
    set_error(FE_NOT_SUPPORTED);
    return;
  }
  if (needs_zip64(header_)) {
    set_error(Error(FE_NOT_SUPPORTED, kZip64MemberText));
    return;
  }
  ri_file& file = archive_.file();
  uint8_t local[kLocalHeaderSize];
  uint32_t got = 0;
  if (!seek_to(file, local_header_offset_)) {
    set_error(FE_READ);
    return;
  }
  read_fully(file, local, kLocalHeaderSize, got);
  if (file.in_error()) {
    set_error(FE_READ);
    return;
  }
  if (got < kLocalHeaderSize) {
    file.set_error(FE_END_OF_DATA);
    set_error(FE_READ);
    return;
  }
  // With this flag the local CRC and sizes may be zero, the real ones following the data. The
  // comparison below is then skipped and the central values are used.
  const bool sizes_follow_data = (get16(local + local_header::kFlags) & kFlagSizesFollowData) != 0;
  // The local name and extra lengths can differ from the central ones, so the data start comes
  // from the local header.
  const uint64_t extra_offset = local_header_offset_ + kLocalHeaderSize + get16(local + local_header::kNameLength);
  const uint16_t extra_length = get16(local + local_header::kExtraLength);
  if (get32(local + local_header::kSignature) != kLocalSignature || get16(local + local_header::kMethod) != method_) {
    set_error(FE_BAD_FORMAT);
    return;
  }
  if (!sizes_follow_data) {
    const uint32_t local_compressed = get32(local + local_header::kCompressedSize);
    const uint32_t local_uncompressed = get32(local + local_header::kUncompressedSize);
    // The local header may give both sizes as markers, with the real ones in its own ZIP64 field.
    // With a matching CRC, that field is compared with the central sizes before deciding.
    bool sizes_match = local_compressed == cd_compressed(header_) && local_uncompressed == cd_uncompressed(header_);
    if (get32(local + local_header::kCrc) == cd_crc(header_) && !sizes_match && local_compressed == kZip64Marker &&
        local_uncompressed == kZip64Marker) {
      sizes_match = local_zip64_sizes_match(extra_offset, extra_length);
      if (in_error()) return;
    }
    if (get32(local + local_header::kCrc) != cd_crc(header_) || !sizes_match) {
      set_error(FE_BAD_FORMAT);
      return;
    }
  }
  // position_ is the absolute file offset of the member's next unread stored byte.
  position_ = extra_offset + extra_length;

  if (method_ == kDeflated) {
    input_.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
    // Negative window bits select raw deflate, without the zlib header and trailer, as ZIP stores
    // it.
    if (!input_ || inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      input_.reset();
      set_error(FE_NO_MEMORY);
      return;
    }
    inflating_ = true;
  }
  // These central-directory counts, not the deflate end marker, decide how much is read. crc_
  // starts at 0, the initial value crc32 expects.
  compressed_left_ = cd_compressed(header_);
  uncompressed_left_ = cd_uncompressed(header_);
  crc_ = 0;
}

bool file_in_zip::local_zip64_sizes_match(uint64_t extra_offset, uint16_t extra_length) {
  ri_file& file = archive_.file();
  std::unique_ptr<uint8_t[]> extra(new (std::nothrow) uint8_t[extra_length + 1]);
  if (!extra) {
    set_error(FE_NO_MEMORY);
    return false;
  }
  uint32_t got = 0;
  if (!seek_to(file, extra_offset)) {
    set_error(FE_READ);
    return false;
  }
  read_fully(file, extra.get(), extra_length, got);
  if (file.in_error() || got < extra_length) {
    if (!file.in_error()) file.set_error(FE_END_OF_DATA);
    set_error(FE_READ);
    return false;
  }
  // In a local header the field holds both sizes, uncompressed first.
  uint16_t size = 0;
  const uint8_t* field = find_zip64_field(extra.get(), extra_length, size);
  // Two 8-byte values need at least 16 bytes of field.
  return field && size >= 16 && get64(field) == cd_uncompressed(header_) && get64(field + 8) == cd_compressed(header_);
}

void file_in_zip::read_stored(uint8_t* out, uint32_t want, uint32_t& count) {
  // Bounded by the stored bytes left. If they run out before the declared size, the count of 0
  // makes read report BAD_FORMAT.
  uint32_t n = std::min(compressed_left_, want);
  if (n == 0) return;
  ri_file& file = archive_.file();
  // Seeks again before every read, because other streams of the same archive may have moved the
  // shared file.
  if (!seek_to(file, position_)) {
    set_error(FE_READ);
    return;
  }
  read_fully(file, out, n, count);
  if (file.in_error()) set_error(FE_READ);
  position_ += count;
  compressed_left_ -= count;
}

void file_in_zip::read_deflated(uint8_t* out, uint32_t want, uint32_t& count) {
  ri_file& file = archive_.file();
  stream_.next_out = out;
  stream_.avail_out = want;
  while (stream_.avail_out > 0) {
    // Input is refilled only after inflate has used up the last block, one chunk of at most
    // kInputBufferSize bytes at a time, from position_.
    if (stream_.avail_in == 0 && compressed_left_ > 0) {
      uint32_t n = std::min(compressed_left_, kInputBufferSize);
      uint32_t got = 0;
      if (!seek_to(file, position_)) {
        set_error(FE_READ);
        break;
      }
      read_fully(file, input_.get(), n, got);
      if (file.in_error()) {
        set_error(FE_READ);
        break;
      }
      position_ += got;
      compressed_left_ -= got;
      stream_.next_in = input_.get();
      stream_.avail_in = got;
    }
    // Z_STREAM_END, Z_BUF_ERROR (no input left) and real errors all end
    // this read; a shortfall then shows as a zero count on a later call.
    if (inflate(&stream_, Z_SYNC_FLUSH) != Z_OK) break;
  }
  // The count is what inflate wrote into out, at most want.
  count = want - stream_.avail_out;
}

void file_in_zip::read(void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (n == 0 || in_error()) return;
  if (uncompressed_left_ > 0) {
    auto* out = static_cast<uint8_t*>(buffer);
    // want never exceeds the declared size, so extra output from a stream longer than declared is
    // never delivered.
    uint32_t want = std::min(uncompressed_left_, n);
    if (method_ == kStored) {
      read_stored(out, want, count);
    } else {
      read_deflated(out, want, count);
    }
    uncompressed_left_ -= count;
    // No bytes while some are still declared means the data ends early. BAD_FORMAT is set unless a
    // read error already explains it.
    if (count == 0) {
      if (!in_error()) set_error(FE_BAD_FORMAT);
      return;
    }
    // The CRC runs over each chunk as it is handed out.
    crc_ = static_cast<uint32_t>(crc32(crc_, out, count));
    return;
  }
  // The CRC can only be judged once every byte went through it: a reader that
  // stops at size() never asks, the one that reads on to the end does.
  if (crc_ != cd_crc(header_)) set_error(FE_BAD_FORMAT);
}

// A member can be read only once, from its start; open it again to reread.
bool file_in_zip::rewind() {
  set_error(FE_NOT_SUPPORTED);
  return false;
}

}  // namespace Common
