// Default behaviour of the file-object interfaces: operations an object does
// not support answer FE_NOT_SUPPORTED and return nothing.
#include "common/file_object.h"

namespace Common {

file_object::~file_object() = default;

// Loops because a stream may deliver fewer bytes per call. Example: n = 10 with reads of 4 and 6
// gives count 10; with reads of 4 and then 0 it gives count 4, and the caller compares count with
// n.
void read_fully(i_file& stream, void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (count < n) {
    uint32_t got = 0;
    stream.read(out + count, n - count, got);
    count += got;
    if (got == 0 || stream.in_error()) return;
  }
}
file_identifier::~file_identifier() = default;

// A failed seek returns -1, so this is true only when the position really became 0.
bool raccess_file::rewind() { return seek_set(0) == 0; }

// Measures by seeking to the end and back. If the current position cannot be read, it answers 0
// before moving.
uint64_t raccess_file::size() {
  int64_t here = seek_cur(0);
  if (here < 0) return 0;
  int64_t end = seek_end(0);
  // Going back to where the file was: a failure stays in the error state.
  (void)seek_set(here);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool raccess_file::lock_read(uint64_t, uint64_t, bool) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool raccess_file::lock_write(uint64_t, uint64_t, bool) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool raccess_file::unlock(uint64_t, uint64_t) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool ro_file::truncate(uint64_t) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}

// Each default here marks the directory FE_NOT_SUPPORTED and returns nothing, so callers test the
// result and read the reason from the directory.
std::unique_ptr<si_file> i_dir::open_file_at(iterator&, bool) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<si_file> i_dir::open_file_by_id(const file_identifier*, bool) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<i_dir> i_dir::open_dir(const std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<i_dir> i_dir::open_dir_at(iterator&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<i_dir> i_dir::open_dir_by_id(const file_identifier*) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<i_dir> i_dir::open_parent(std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::optional<std::u16string> i_dir::special_folder(uint32_t) {
  set_error(FE_NOT_SUPPORTED);
  return std::nullopt;
}
// A linear scan that ends when the iterator reports an error, at the end or on a failure. In
// either case, and when begin gives nothing, the directory gets FE_END_OF_DATA. On a match the
// iterator itself goes to the caller, positioned on that entry.
std::unique_ptr<i_dir::iterator> i_dir::find(const std::u16string& name) {
  for (auto it = begin(); it && !it->in_error(); it->next()) {
    if (it->name() == name) return it;
  }
  set_error(FE_END_OF_DATA);
  return nullptr;
}
std::unique_ptr<i_dir::iterator> i_dir::iterator_for(const file_identifier*) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<i_dir::iterator> i_dir::self() {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
// Compares only identity: two separate identifier objects for the same file give 1 unless a
// subclass overrides this.
int i_dir::compare_ids(const file_identifier* a, const file_identifier* b) const { return a == b ? 0 : 1; }

// Write operations follow the same pattern: FE_NOT_SUPPORTED on the directory and false or null
// returned.
std::unique_ptr<ro_file> o_dir::open_write(const std::u16string&, bool) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
bool o_dir::remove_file(const std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool o_dir::rename(const std::u16string&, const std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool o_dir::create_dir(const std::u16string&, uint32_t) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool o_dir::remove_dir(const std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool o_dir::set_mode(const std::u16string&, uint32_t) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
bool o_dir::set_owner(const std::u16string&, uint32_t, uint32_t) {
  set_error(FE_NOT_SUPPORTED);
  return false;
}
std::unique_ptr<rio_file> o_dir::create_file(const std::u16string&, bool, uint32_t) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<rio_dir> o_dir::open_dir_rw(const std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}
std::unique_ptr<rio_dir> o_dir::open_parent_rw(std::u16string&) {
  set_error(FE_NOT_SUPPORTED);
  return nullptr;
}

}  // namespace Common
