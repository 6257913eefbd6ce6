/*
 * Writes a ZIP archive by streaming each source file through raw deflate straight into the output
 * file, keeping only the central directory in memory. Each add_file writes a local header with
 * zero CRC and sizes, compresses the source in 64 KiB chunks while computing its CRC, then seeks
 * back to patch those fields and appends the matching central record to directory_. finish writes
 * directory_ and the end record and closes the file. The first error is kept in error_, and after
 * it ok() is false, so later add_file and finish calls do nothing and return false. Offsets and
 * sizes use 32-bit fields and the member count a 16-bit field, so there is no ZIP64 support.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "payload/zip_format.h"

using namespace Common::zip_format;

namespace {
// Size of both the input and the output buffer: 65536 bytes.
constexpr size_t kChunk = 1 << 16;
}  // namespace

ZipWriter::ZipWriter(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) error_ = path + ": " + std::strerror(errno);
}

ZipWriter::~ZipWriter() {
  if (file_) std::fclose(file_);
}

// Keeps only the first message, so a later failure does not hide its cause; returns false so
// callers can write "return fail(...)".
bool ZipWriter::fail(const std::string& text) {
  if (error_.empty()) error_ = text;
  return false;
}

bool ZipWriter::write(const void* data, size_t n) {
  if (n && std::fwrite(data, 1, n, file_) != n) return fail(std::string("write failed: ") + std::strerror(errno));
  return true;
}

// Little-endian: 0x1234 becomes the bytes 0x34 then 0x12.
void ZipWriter::put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first: 0x00210000 gives the bytes 00 00 21 00.
void ZipWriter::put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

bool ZipWriter::add_file(const std::string& name, const std::string& source) {
  if (!ok()) return false;
  if (name.empty() || name.size() > 0xFFFF) return fail("bad member name \"" + name + "\"");
  // The end record stores the count in 16 bits, so 65535 members is the limit.
  if (entries_ == 0xFFFF) return fail("too many members");
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return fail(source + ": " + std::strerror(errno));

  // The central record stores this offset in 32 bits.
  const off_t local_offset = ftello(file_);
  if (local_offset < 0 || local_offset > std::numeric_limits<uint32_t>::max()) {
    std::fclose(in);
    return fail("archive larger than 4 GiB");
  }
  // The local header is written with zero sizes and CRC and patched once
  // the member is compressed.
  std::string header;
  put32(header, kLocalSignature);
  put16(header, kVersionDeflate);
  put16(header, 0);
  put16(header, kDeflated);
  put32(header, 0x00210000);  // time 00:00, date 1980-01-01
  put32(header, 0);
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<uint32_t>(name.size()));
  put16(header, 0);
  header += name;
  if (!write(header.data(), header.size())) {
    std::fclose(in);
    return false;
  }

  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, which is what ZIP method
  // 8 holds.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fclose(in);
    return fail("deflateInit2 failed");
  }
  std::vector<unsigned char> input(kChunk), output(kChunk);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  uint64_t stored = 0;
  bool good = true;
  int flush = Z_NO_FLUSH;
  do {
    size_t got = std::fread(input.data(), 1, input.size(), in);
    if (std::ferror(in)) {
      good = fail(source + ": read error");
      break;
    }
    // A short read that reaches end of file marks the last chunk. An empty source gives a first
    // read of 0 bytes with eof set, so Z_FINISH still produces a valid empty deflate stream.
    flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
    crc = crc32(crc, input.data(), static_cast<uInt>(got));
    size += got;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    // A completely filled output buffer means deflate may have more to give, so it is called
    // again; a partly filled one means this chunk's input is consumed, or the stream is finished.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      deflate(&z, flush);
      size_t produced = output.size() - z.avail_out;
      stored += produced;
      if (!write(output.data(), produced)) {
        good = false;
        break;
      }
    } while (z.avail_out == 0);
  } while (good && flush != Z_FINISH);
  deflateEnd(&z);
  std::fclose(in);
  if (!good) return false;
  if (size > std::numeric_limits<uint32_t>::max() || stored > std::numeric_limits<uint32_t>::max()) {
    return fail(source + ": larger than 4 GiB");
  }

  std::string sizes;
  put32(sizes, static_cast<uint32_t>(crc));
  put32(sizes, static_cast<uint32_t>(stored));
  put32(sizes, static_cast<uint32_t>(size));
  const off_t end = ftello(file_);
  // CRC, compressed size and uncompressed size sit next to each other in this order from kCrc, so
  // one 12-byte write patches all three. Seeking back to the end lets the next member append after
  // this one.
  if (fseeko(file_, local_offset + local_header::kCrc, SEEK_SET) != 0 || !write(sizes.data(), sizes.size()) ||
      fseeko(file_, end, SEEK_SET) != 0) {
    return fail(std::string("cannot patch a local header: ") + std::strerror(errno));
  }

  // The central record repeats the local fields and adds the local header's offset; it stays in
  // memory until finish.
  put32(directory_, kCentralSignature);
  put16(directory_, (uint32_t{kMadeByUnix} << 8) | kVersionDeflate);  // made on Unix: the attributes below mean a mode
  put16(directory_, kVersionDeflate);
  put16(directory_, 0);
  put16(directory_, kDeflated);
  put32(directory_, 0x00210000);
  directory_ += sizes;
  put16(directory_, static_cast<uint32_t>(name.size()));
  put16(directory_, 0);  // extra
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk
  put16(directory_, 0);  // internal attributes
  // The octal Unix mode 0100644 (a regular file, rw-r--r--) goes in the high 16 bits.
  put32(directory_, 0100644u << 16);  // external attributes: a regular file
  put32(directory_, static_cast<uint32_t>(local_offset));
  directory_ += name;
  ++entries_;
  return true;
}

bool ZipWriter::finish() {
  if (!ok()) return false;
  // Both the directory's offset and its end must fit the end record's 32-bit fields.
  const off_t directory_offset = ftello(file_);
  if (directory_offset < 0 ||
      static_cast<uint64_t>(directory_offset) + directory_.size() > std::numeric_limits<uint32_t>::max()) {
    return fail("archive larger than 4 GiB");
  }
  std::string end;
  put32(end, kEndSignature);
  put16(end, 0);
  put16(end, 0);
  // Entries on this disk, then entries in total; they are the same because the archive is a single
  // disk.
  put16(end, entries_);
  put16(end, entries_);
  put32(end, static_cast<uint32_t>(directory_.size()));
  put32(end, static_cast<uint32_t>(directory_offset));
  put16(end, 0);
  if (!write(directory_.data(), directory_.size()) || !write(end.data(), end.size())) return false;
  // fclose can fail to flush data that fwrite buffered. Clearing file_ keeps the destructor from
  // closing it again and makes ok() false.
  int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc != 0) return fail(std::string("close failed: ") + std::strerror(errno));
  return true;
}
