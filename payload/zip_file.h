// The ZIP reader of the payload: a read-only directory over one archive that
// may start anywhere inside a larger file (the program's ".zip" section).
// Single volume, methods stored (0) and deflate (8), 32-bit sizes. Errors are
// left in the objects' error states; nothing here prints or throws.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_object.h"

namespace Common {

class zip_file;

// ZIP64 is not read by design (the payload never needs it). Archives and
// members that depend on it are refused with FE_NOT_SUPPORTED and one of
// these texts, so that the refusal is not mistaken for damage:
// - the archive: a ZIP64 end-of-central-directory locator just before the
//   end record, or the end record's directory size or offset set to the
//   ZIP64 marker 0xFFFFFFFF; the archive has no directory;
// - a member: a central-directory size or local-header offset set to the
//   marker, with a ZIP64 extra field (id 1) beside it; the stream opens in
//   error.
// A local header that carries its sizes in a ZIP64 extra field (both sizes
// 0xFFFFFFFF, as "zip -A" and Python's force_zip64 write) is read when the
// field's sizes equal the central directory's 32-bit ones: the directory,
// not the local header, says what is read.
inline constexpr char16_t kZip64ArchiveText[] = u"ZIP64 archive not supported";
inline constexpr char16_t kZip64MemberText[] = u"ZIP64 member not supported";

// Names one central-directory header of one archive copy.
class zip_identifier : public file_identifier {
 public:
  zip_identifier(const uint8_t* header, uint32_t remaining) : header(header), remaining(remaining) {}
  std::unique_ptr<file_identifier> clone() const override {
    return std::make_unique<zip_identifier>(header, remaining);
  }
  bool operator==(const zip_identifier& other) const {
    return header == other.header && remaining == other.remaining;
  }

  const uint8_t* header;
  uint32_t remaining;  // entries left, this one included
};

class zip_iterator : public i_dir::iterator {
 public:
  // Positioned at `header` (which must fit in the directory copy).
  zip_iterator(const zip_file& archive, const uint8_t* header, uint32_t remaining);

  void next() override;
  std::unique_ptr<file_identifier> identifier() override;
  const std::u16string& name() override { return name_; }
  uint64_t size() override;
  uint64_t stored_size() override;
  bool is_dir() override { return false; }

  // Compression method of the current entry (0 stored, 8 deflate).
  uint16_t method() const;
  const uint8_t* header() const { return header_; }
  uint32_t remaining() const { return remaining_; }

 private:
  void load_name();
  const zip_file& archive_;
  const uint8_t* header_;
  uint32_t remaining_;
  std::u16string name_;
};

// One member opened for reading. Sequential only; the CRC-32 is verified by
// the first read after the last byte has been delivered.
class file_in_zip : public si_file {
 public:
  static constexpr uint32_t kInputBufferSize = 32768;

  file_in_zip(zip_file& archive, const uint8_t* header);
  ~file_in_zip() override;
  file_in_zip(const file_in_zip&) = delete;

  void read(void* buffer, uint32_t n, uint32_t& count) override;
  [[nodiscard]] bool rewind() override;
  uint64_t size() override { return size_; }

 private:
  void open_member();
  // Whether a local header whose sizes are both the ZIP64 marker carries,
  // in its ZIP64 extra field, the central directory's sizes. Sets FE_READ
  // when the extra field cannot be read.
  bool local_zip64_sizes_match(uint64_t extra_offset, uint16_t extra_length);
  void read_stored(uint8_t* out, uint32_t want, uint32_t& count);
  void read_deflated(uint8_t* out, uint32_t want, uint32_t& count);

  zip_file& archive_;
  const uint8_t* header_;
  uint64_t local_header_offset_ = 0;
  uint64_t position_ = 0;
  uint32_t crc_ = 0;
  uint32_t compressed_left_ = 0;
  uint32_t uncompressed_left_ = 0;
  uint64_t size_ = 0;
  uint16_t method_ = 0;
  bool inflating_ = false;
  z_stream stream_{};
  std::unique_ptr<uint8_t[]> input_;
};

class zip_file : public si_dir {
 public:
  // Reads the end record and the central directory of the archive in `file`.
  // The file is not owned and must outlive this object and everything opened
  // from it. A failed construction leaves the error state set; every lookup
  // then fails.
  explicit zip_file(ri_file& file);
  ~zip_file() override;

  [[nodiscard]] std::unique_ptr<si_file> open_file(const std::u16string& name, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<si_file> open_file_at(iterator& it, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<si_file> open_file_by_id(const file_identifier* id, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir(const std::u16string& name) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir_at(iterator& it) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir_by_id(const file_identifier* id) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_parent(std::u16string& path) override;
  [[nodiscard]] std::unique_ptr<i_dir> duplicate() override;
  [[nodiscard]] std::unique_ptr<iterator> begin() override;
  [[nodiscard]] std::unique_ptr<iterator> find(const std::u16string& name) override;
  [[nodiscard]] std::unique_ptr<iterator> iterator_for(const file_identifier* id) override;
  [[nodiscard]] std::unique_ptr<iterator> self() override;
  int compare(const i_dir& other) const override { return this == &other ? 0 : 2; }
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;
  virtual uint64_t archive_offset() const { return archive_offset_; }

  uint16_t entry_count() const { return entry_count_; }
  bool has_directory() const { return has_directory_; }
  ri_file& file() const { return file_; }

  // The header following `header`, or null when it would not fit in the
  // directory copy (a damaged or hostile archive ends there).
  const uint8_t* next_header(const uint8_t* header) const;
  // Whether a header starting at `header` lies wholly inside the copy.
  bool header_fits(const uint8_t* header) const;
  const uint8_t* first_header() const;

 private:
  zip_file(const zip_file& source, bool);  // shares the file, copies the directory
  std::unique_ptr<zip_file> clone_directory();
  void read_directory();
  // False with the error state set when the end record cannot be found.
  bool find_end_record(uint64_t& position);
  // True, with the error state set, when the end record at `position`
  // belongs to a ZIP64 archive (or the check could not read the file).
  bool is_zip64(const uint8_t* record, uint64_t position);
  const zip_identifier* own_identifier(const file_identifier* id) const;

  ri_file& file_;
  uint64_t archive_offset_ = 0;
  uint16_t entry_count_ = 0;
  std::vector<uint8_t> directory_;
  bool has_directory_ = false;
};

}  // namespace Common
