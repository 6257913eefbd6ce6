// The file-object family: every file and directory access of the framework
// goes through these interfaces. Objects carry a sticky error state instead of
// throwing; an object in error does nothing on further reads and writes.
// Everything a directory hands out is owned by the caller. Results that
// report success or hand out an object are [[nodiscard]]: a caller that lets
// the error state speak instead says so with a (void) cast.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace Common {

class file_object {
 public:
  file_object() = default;
  // A file object stands for an open file or a place in the file system: it
  // is handed around by pointer, never copied.
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();
  const Error& error() const noexcept { return error_; }
  bool in_error() const noexcept { return error_.failed(); }
  void set_error(const Error& e) noexcept { error_ = e; }
  void set_error(uint32_t code) { error_ = Error(code); }
  void clear_error() noexcept { error_ = Error(); }

 private:
  Error error_;
};

class i_file : public virtual file_object {
 public:
  // Reads up to n bytes; count receives what was delivered (0 at the end).
  virtual void read(void* buffer, uint32_t n, uint32_t& count) = 0;
};

class o_file : public virtual file_object {
 public:
  virtual void write(const void* buffer, uint32_t n, uint32_t& count) = 0;
  // True when the data reached its destination (posix: fsync).
  [[nodiscard]] virtual bool flush() { return !in_error(); }
};

class sized_file : public virtual file_object {
 public:
  [[nodiscard]] virtual bool rewind() = 0;
  virtual uint64_t size() = 0;
};

class raccess_file : public virtual sized_file {
 public:
  [[nodiscard]] bool rewind() override;
  uint64_t size() override;
  // Each returns the new position, or -1 with FE_SEEK in the error state.
  [[nodiscard]] virtual int64_t seek_set(int64_t offset) = 0;
  [[nodiscard]] virtual int64_t seek_cur(int64_t offset) = 0;
  [[nodiscard]] virtual int64_t seek_end(int64_t offset) = 0;
  [[nodiscard]] virtual bool lock_read(uint64_t start, uint64_t length, bool wait);
  [[nodiscard]] virtual bool lock_write(uint64_t start, uint64_t length, bool wait);
  [[nodiscard]] virtual bool unlock(uint64_t start, uint64_t length);
};

class si_file : public i_file, public virtual sized_file {};
class ri_file : public si_file, public virtual raccess_file {};
class ro_file : public o_file, public virtual raccess_file {
 public:
  [[nodiscard]] virtual bool truncate(uint64_t size);
};
class rio_file : public ri_file, public ro_file {};

class file_identifier {
 public:
  virtual ~file_identifier();
  virtual std::unique_ptr<file_identifier> clone() const = 0;
};

// The id of special_folder for the data all users share (/var/lib): the
// product's "common application data" folder. The ids are the product's,
// shared with its other components.
inline constexpr uint32_t kCommonAppDataFolder = 143;

class i_dir : public virtual file_object {
 public:
  class iterator : public virtual file_object {
   public:
    // Moves on; an exhausted iterator is in error state FE_END_OF_DATA.
    virtual void next() = 0;
    virtual std::unique_ptr<file_identifier> identifier() = 0;
    virtual const std::u16string& name() = 0;
    virtual uint64_t size() { return 0; }
    virtual uint64_t stored_size() { return size(); }
    virtual bool is_dir() { return false; }
  };

  [[nodiscard]] virtual std::unique_ptr<si_file> open_file(const std::u16string& name, bool no_lock = false) = 0;
  [[nodiscard]] virtual std::unique_ptr<si_file> open_file_at(iterator& it, bool no_lock = false);
  [[nodiscard]] virtual std::unique_ptr<si_file> open_file_by_id(const file_identifier* id, bool no_lock = false);
  [[nodiscard]] virtual std::unique_ptr<i_dir> open_dir(const std::u16string& name);
  [[nodiscard]] virtual std::unique_ptr<i_dir> open_dir_at(iterator& it);
  [[nodiscard]] virtual std::unique_ptr<i_dir> open_dir_by_id(const file_identifier* id);
  // The directory holding the path's last component; path is advanced to it.
  [[nodiscard]] virtual std::unique_ptr<i_dir> open_parent(std::u16string& path);
  [[nodiscard]] virtual std::unique_ptr<i_dir> duplicate() { return nullptr; }
  // Path of a special folder (143 /var/lib, 144/145 HOME, 149 /tmp); nothing,
  // with the error state set, for an unknown id or a HOME that is no path.
  [[nodiscard]] virtual std::optional<std::u16string> special_folder(uint32_t id);
  [[nodiscard]] virtual std::unique_ptr<iterator> begin() = 0;
  [[nodiscard]] virtual std::unique_ptr<iterator> find(const std::u16string& name);
  [[nodiscard]] virtual std::unique_ptr<iterator> iterator_for(const file_identifier* id);
  [[nodiscard]] virtual std::unique_ptr<iterator> self();
  virtual int compare(const i_dir& other) const { return this == &other ? 0 : 2; }
  virtual int compare_ids(const file_identifier* a, const file_identifier* b) const;
  virtual bool is_separator(char16_t c) const { return c == u'/' || c == u'\\'; }
  virtual char16_t separator() const { return u'\\'; }
};

class si_dir : public i_dir {};
class ri_dir : public si_dir {};

class rio_dir;

class o_dir : public virtual file_object {
 public:
  // An existing file, write only.
  [[nodiscard]] virtual std::unique_ptr<ro_file> open_write(const std::u16string& name, bool no_lock = false);
  [[nodiscard]] virtual bool remove_file(const std::u16string& name);
  [[nodiscard]] virtual bool rename(const std::u16string& from, const std::u16string& to);
  [[nodiscard]] virtual bool create_dir(const std::u16string& name, uint32_t mode = 0755);
  [[nodiscard]] virtual bool remove_dir(const std::u16string& name);
  [[nodiscard]] virtual bool set_mode(const std::u16string& name, uint32_t mode);
  [[nodiscard]] virtual bool set_owner(const std::u16string& name, uint32_t owner, uint32_t group);
  // Create or truncate (permission bits `mode`, before the umask).
  [[nodiscard]] virtual std::unique_ptr<rio_file> create_file(const std::u16string& name, bool no_lock = false,
                                                              uint32_t mode = 0644);
  [[nodiscard]] virtual std::unique_ptr<rio_dir> open_dir_rw(const std::u16string& name);
  [[nodiscard]] virtual std::unique_ptr<rio_dir> open_parent_rw(std::u16string& path);
};

class ro_dir : public o_dir {};
class rio_dir : public ri_dir, public ro_dir {};

// Reads until n bytes are there, the stream delivers nothing or it is in
// error; count receives what arrived (streams may deliver less per call).
void read_fully(i_file& stream, void* buffer, uint32_t n, uint32_t& count);

// The process-wide posix_dir on the working directory of the first call
// ("/" when it cannot be read).
rio_dir& file_system_root();

}  // namespace Common
