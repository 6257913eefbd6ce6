/*
 * Keeps each failure as a heap record with an atomic reference count, linked to the record of its
 * cause, so an Error is a single pointer that copies by counting. Two static records, "no error"
 * and "out of memory", are never counted down or freed, which lets construction fall back to them
 * instead of failing. Releasing walks down the cause chain, freeing each record whose count
 * reaches zero. A system error becomes two records: the mapped code, whose cause carries the errno
 * under ERRNO_CAUSE; description joins the chain's parts with ": ".
 */
#include "common/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/ustring.h"

namespace Common {

// is_static marks the two shared records, which retain and release leave alone.
struct Error::Record {
  std::atomic<uint32_t> references;
  uint32_t code;
  Record* cause;
  SourceId source;
  int system_errno;
  std::u16string text;
  bool is_static;
};

namespace {
// strerror is not safe between threads; both strerror_r flavours are handled.
[[maybe_unused]] const char* pick_text(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }
[[maybe_unused]] const char* pick_text(const char* result, const char*) { return result; }
// Overload resolution picks whichever strerror_r the library declares: an int result means the
// text is in buffer only when it is 0, and a pointer result is the text itself.
std::string errno_text(int err) {
  char buffer[256] = {};
  return pick_text(strerror_r(err, buffer, sizeof buffer), buffer);
}

void retain(Error::Record* r) {
  if (r && !r->is_static) r->references.fetch_add(1, std::memory_order_relaxed);
}
// Iterative so that a long cause chain cannot exhaust the stack. A record whose count drops to
// zero is deleted and its reference on the cause is dropped next. Example: A (count 1) has cause B
// (count 2); releasing A deletes A, brings B to 1 and stops.
void release(Error::Record* r) {
  while (r && !r->is_static) {
    if (r->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    Error::Record* cause = r->cause;
    delete r;
    r = cause;
  }
}
// The shared "no error" record and the record used when a new one cannot be
// allocated. Both are never freed and never counted down to zero.
Error::Record* no_error_record() {
  static Error::Record record{{1}, 0, nullptr, {}, 0, {}, true};
  return &record;
}
Error::Record* out_of_memory_record() {
  static Error::Record record{{1}, FE_NO_MEMORY, nullptr, {}, 0, {}, true};
  return &record;
}
}  // namespace

Error::Error() noexcept : record_(no_error_record()) {}

Error::Error(uint32_t code, std::u16string text, const Error& cause, SourceId where) {
  // An empty request collapses to the shared record, so failed() stays false and nothing is
  // allocated.
  if (code == 0 && text.empty() && !cause.failed()) {
    record_ = no_error_record();
    return;
  }
  // If allocation fails, the out-of-memory record stands in, and the requested code, text and
  // cause are dropped.
  Record* r = new (std::nothrow) Record{{1}, code, nullptr, where, 0, {}, false};
  if (!r) {
    record_ = out_of_memory_record();
    return;
  }
  try {
    r->text = std::move(text);
  } catch (...) {
  }
  if (cause.failed()) {
    // The new record takes its own reference on the cause; the caller's Error keeps its own.
    retain(cause.record_);
    r->cause = cause.record_;
  }
  record_ = r;
}

Error::Error(const Error& other) noexcept : record_(other.record_) { retain(record_); }
// The source is left on the uncounted shared record, so its destructor releases nothing.
Error::Error(Error&& other) noexcept : record_(other.record_) { other.record_ = no_error_record(); }
Error& Error::operator=(const Error& other) noexcept {
  // The same record on both sides leaves the counts as they are.
  if (record_ != other.record_) {
    retain(other.record_);
    release(record_);
    record_ = other.record_;
  }
  return *this;
}
Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    release(record_);
    record_ = other.record_;
    other.record_ = no_error_record();
  }
  return *this;
}
Error::~Error() { release(record_); }

uint32_t Error::errno_code(int err, uint32_t default_code) noexcept {
  switch (err) {
    case ENOENT: return FE_NOT_FOUND;
    case ENOMEM: return FE_NO_MEMORY;
    case EACCES: return FE_ACCESS_DENIED;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM: return FE_DEVICE_NOT_READY;
    case EEXIST: return FE_ALREADY_EXISTS;
    case ENOSPC: return FE_DISK_FULL;
    case EROFS: return FE_READ_ONLY;
    default: return default_code;
  }
}

Error Error::from_errno(int err, uint32_t default_code, SourceId where) {
  Error cause(ERRNO_CAUSE, {}, Error(), where);
  // If allocating the cause record failed, the static out-of-memory record came back and must not
  // be written, so the errno is lost. Example: ENOSPC with FE_WRITE gives FE_DISK_FULL, whose
  // cause holds ENOSPC; EIO has no mapping and gives FE_WRITE.
  if (!cause.record_->is_static) cause.record_->system_errno = err;
  return Error(errno_code(err, default_code), {}, cause, where);
}

uint32_t Error::code() const noexcept { return record_->code; }
int Error::system_errno() const noexcept {
  // The first ERRNO_CAUSE record down the chain wins.
  for (Record* r = record_; r; r = r->cause)
    if (r->code == ERRNO_CAUSE) return r->system_errno;
  return 0;
}
Error Error::cause() const noexcept {
  if (!record_->cause) return Error();
  // The private constructor adopts the pointer without counting, so the reference is taken here.
  retain(record_->cause);
  return Error(record_->cause);
}
SourceId Error::source() const noexcept { return record_->source; }
const std::u16string& Error::text() const noexcept { return record_->text; }
uint32_t Error::use_count() const noexcept { return record_->references.load(); }

// Example: from_errno(ENOSPC, FE_WRITE) without text gives "no space left on the device: "
// followed by the system's text for ENOSPC. Records without text whose code has no words add
// nothing.
std::string Error::description() const {
  std::string out;
  for (Record* r = record_; r; r = r->cause) {
    std::string part;
    if (r->code == ERRNO_CAUSE) {
      part = errno_text(r->system_errno);
    } else if (!r->text.empty()) {
      part = to_utf8(r->text);
    } else {
      part = error_code_words(r->code);
    }
    if (part.empty()) continue;
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

std::string error_code_words(uint32_t code) {
  switch (code) {
    case 0: return "";
    case FE_READ: return "read failure";
    case FE_END_OF_DATA: return "end of data";
    case FE_WRITE: return "write failure";
    case FE_DISK_FULL: return "no space left on the device";
    case FE_SEEK: return "seek failure";
    case FE_NO_MEMORY: return "out of memory";
    case FE_INVALID_ARGUMENT: return "invalid argument";
    case FE_CANNOT_REMOVE: return "cannot remove";
    case FE_CANNOT_RENAME: return "cannot rename";
    case FE_CANNOT_CREATE: return "cannot create";
    case FE_DEVICE_NOT_READY: return "device not ready";
    case FE_READ_ONLY: return "read-only file system";
    case FE_BAD_FORMAT: return "data corrupt or in an unexpected format";
    case FE_NOT_SUPPORTED: return "operation not supported";
    case FE_NOT_FOUND: return "not found";
    case FE_ALREADY_EXISTS: return "already exists";
    case FE_ACCESS_DENIED: return "access denied";
    case 0xBE0060: return "the registry storage cannot hold this entry";
    case 0xBE0061: return "unknown registry root key";
    case 0xBE0062: return "the registry value has no storage any more";
    case 0xBE0063: return "unknown registry value type";
    case 0xBE0064: return "the registry key has been deleted";
    case 0xBE0065: return "the registry entry has been deleted";
    case 0xBE0066: return "cannot create the registry directory";
    case 0xBE0067: return "cannot lock the registry file";
    case 0xBE0068: return "cannot remove the registry element";
    case 0xBE0069: return "cannot remove the registry file";
    case 0xBE006A: return "registry key not found";
    case 0xBE006B: return "registry value not found";
    case 0xBE006C: return "the registry file cannot be read as a registry document";
    case 0xBE006D: return "the registry file is a symbolic link, which the registry does not follow";
    case 0xBE0080: return "empty first component in a registry key path";
    default: return "";
  }
}

}  // namespace Common
