// Tiny ZIP archives built in memory for the reader's tests, with knobs to
// damage exactly one field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zip_fixture {

// One member to write. The local_ fields change only the local header, and the central_ fields
// other than central_crc change only the directory entry, so one field can disagree with its
// counterpart while everything else stays true.
struct Entry {
  std::string name;
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 deflate; anything else is stored as is
  uint16_t local_flags = 0;
  std::optional<uint32_t> central_crc = std::nullopt;  // overrides the true CRC everywhere
  std::optional<uint32_t> local_crc = std::nullopt;
  std::optional<uint32_t> local_compressed = std::nullopt;
  std::optional<uint32_t> local_uncompressed = std::nullopt;
  std::optional<uint16_t> local_method = std::nullopt;
  std::optional<uint32_t> local_signature = std::nullopt;
  // When set, these bytes are written whatever the method. The compressed size is taken from their
  // length, while the uncompressed size and the CRC still come from data: "abc" over kText gives a
  // compressed size of 3 and an uncompressed size of kText's length.
  std::optional<std::string> compressed_override = std::nullopt;  // raw member data
  // Central-directory sizes and local-header offset as written (the true
  // ones by default) and the central extra field.
  std::optional<uint32_t> central_compressed = std::nullopt;
  std::optional<uint32_t> central_uncompressed = std::nullopt;
  std::optional<uint32_t> central_offset = std::nullopt;
  std::string central_extra = {};
  std::string local_extra = {};
};

// Unset optionals take the entry count or the real directory size, and both disk numbers default
// to zero.
struct End {
  uint16_t this_disk = 0;
  uint16_t directory_disk = 0;
  std::optional<uint16_t> on_this_disk = std::nullopt;
  std::optional<uint16_t> total = std::nullopt;
  std::optional<uint32_t> directory_size = std::nullopt;
  std::string comment = {};
};

// Appends v low byte first and drops bits above 16, so put16(out, 0x1234) appends 0x34 and then
// 0x12.
inline void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, so all four bytes come out least significant first.
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The negative window bits make zlib emit raw deflate, with no header or trailer. deflateBound
// sizes the buffer so that one Z_FINISH call can hold the whole stream, and the string is then cut
// to total_out.
inline std::string raw_deflate(const std::string& data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// CRC-32 of the uncompressed bytes, starting from an initial value of zero.
inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The archive bytes; offsets are relative to its own start.
inline std::string build(const std::vector<Entry>& entries, const End& end = {}) {
  std::string body;
  std::string directory;
  for (const Entry& e : entries) {
    // Only method 8 deflates; method 0 and every other value write the data unchanged.
    std::string stored = e.compressed_override ? *e.compressed_override
                         : e.method == 8        ? raw_deflate(e.data)
                                                : e.data;
    // One CRC feeds both headers unless local_crc replaces the local copy.
    uint32_t crc = e.central_crc ? *e.central_crc : crc_of(e.data);
    // Each local header sits where the body ends so far, so the first member is at offset 0.
    auto offset = static_cast<uint32_t>(body.size());
    auto csize = static_cast<uint32_t>(stored.size());
    auto usize = static_cast<uint32_t>(e.data.size());

    // Local header: signature, version 20, flags, method, zero time and date, CRC and both sizes,
    // then the name and extra lengths, followed by the name, the extra field and the member bytes.
    put32(body, e.local_signature.value_or(0x04034B50));
    put16(body, 20);
    put16(body, e.local_flags);
    put16(body, e.local_method.value_or(e.method));
    put32(body, 0);
    put32(body, e.local_crc.value_or(crc));
    put32(body, e.local_compressed.value_or(csize));
    put32(body, e.local_uncompressed.value_or(usize));
    put16(body, static_cast<uint32_t>(e.name.size()));
    put16(body, static_cast<uint32_t>(e.local_extra.size()));
    body += e.name;
    body += e.local_extra;
    body += stored;

    put32(directory, 0x02014B50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, e.local_flags);
    // The directory always records e.method, so local_method makes only the local header disagree.
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, e.central_compressed.value_or(csize));
    put32(directory, e.central_uncompressed.value_or(usize));
    put16(directory, static_cast<uint32_t>(e.name.size()));
    put16(directory, static_cast<uint32_t>(e.central_extra.size()));
    // The comment length, disk number and internal attributes are zero, followed by four zero
    // bytes of external attributes.
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, e.central_offset.value_or(offset));
    directory += e.name;
    directory += e.central_extra;
  }
  // Layout: all local records, then the directory, then a 22-byte end record (4+2+2+2+2+4+4+2).
  std::string out = body + directory;
  // The count is cut to 16 bits, the width of the record's fields.
  auto count = static_cast<uint16_t>(entries.size());
  put32(out, 0x06054B50);
  put16(out, end.this_disk);
  put16(out, end.directory_disk);
  put16(out, end.on_this_disk.value_or(count));
  put16(out, end.total.value_or(count));
  put32(out, end.directory_size.value_or(static_cast<uint32_t>(directory.size())));
  // The directory offset is the body length counted from the archive's own start, so filler placed
  // before the archive shifts every stored offset by the same amount.
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, static_cast<uint32_t>(end.comment.size()));
  out += end.comment;
  return out;
}

// A ZIP64 extended-information extra field holding the given 64-bit values.
inline std::string zip64_field(std::initializer_list<uint64_t> values) {
  std::string out;
  // Header ID 1, then the data length at eight bytes per value: two values give 16 bytes of data
  // after the 4-byte header.
  put16(out, 1);
  put16(out, static_cast<uint32_t>(values.size() * 8));
  for (uint64_t v : values) {
    // Each value is written low 32 bits first.
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
  }
  return out;
}

// Bytes that never contain "PK": for data around an archive.
inline std::string filler(size_t n, char c = 'x') { return std::string(n, c); }

}  // namespace zip_fixture
