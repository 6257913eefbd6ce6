// Common::Error: the framework's shared, reference-counted error record.
//
// Framework operations (files, archive, registry) never throw; they return an
// empty result and leave one of these records in the object's error state.
// The installer turns a failed registry result into an exception by throwing
// the record itself (it is a small value type: copying it counts a reference).
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// File-object error codes.
enum : uint32_t {
  FE_READ = 0x40001,
  FE_END_OF_DATA = 0x40002,
  FE_WRITE = 0x40003,
  FE_DISK_FULL = 0x40004,
  FE_SEEK = 0x40005,
  FE_NO_MEMORY = 0x40006,
  FE_INVALID_ARGUMENT = 0x40007,
  FE_CANNOT_REMOVE = 0x40008,
  FE_CANNOT_RENAME = 0x40009,
  FE_CANNOT_CREATE = 0x4000A,
  FE_DEVICE_NOT_READY = 0x4000B,
  FE_READ_ONLY = 0x4000C,
  FE_BAD_FORMAT = 0x4000D,
  FE_NOT_SUPPORTED = 0x4000E,
  FE_NOT_FOUND = 0x40011,
  FE_ALREADY_EXISTS = 0x40013,
  FE_ACCESS_DENIED = 0x40014,
};

// Code carried by the cause record of a system error: the errno value is the
// record's "value", the code is ERRNO_CAUSE.
inline constexpr uint32_t ERRNO_CAUSE = 0x7E0001;

// Two words naming the place that made a record.
struct SourceId {
  uint32_t file = 0;
  uint32_t line = 0;
};

// A record that is returned must be looked at: dropping one unseen would
// lose a failure. Where a caller ignores one on purpose it says so with a
// (void) cast and a comment.
class [[nodiscard]] Error {
 public:
  // The shared "no error" record (code 0).
  Error() noexcept;
  Error(uint32_t code, std::u16string text = {}, const Error& cause = Error(), SourceId where = {});
  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  // A system error: the mapped code (see errno_code) with a cause record that
  // carries the errno value.
  static Error from_errno(int err, uint32_t default_code, SourceId where = {});
  // errno -> file-object code; default_code for values without a mapping.
  static uint32_t errno_code(int err, uint32_t default_code) noexcept;

  uint32_t code() const noexcept;
  bool failed() const noexcept { return code() != 0; }
  // The errno value of a system error's cause record, or 0.
  int system_errno() const noexcept;
  Error cause() const noexcept;
  SourceId source() const noexcept;
  const std::u16string& text() const noexcept;
  // Text for people: the record's text, or words for its code, followed by
  // the cause chain (for a system error, strerror of its errno).
  std::string description() const;
  // References held on the record (for tests of the counting).
  uint32_t use_count() const noexcept;
  bool same_record(const Error& other) const noexcept { return record_ == other.record_; }

  struct Record;  // defined in error.cpp

 private:
  explicit Error(Record* r) noexcept : record_(r) {}
  Record* record_;
};

// Words for a framework code (file-object and registry codes); empty when the
// code is unknown.
std::string error_code_words(uint32_t code);

}  // namespace Common
