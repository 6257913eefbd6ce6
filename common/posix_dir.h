// posix_dir: a directory of the local file system, named by a base path of
// bytes. Names handed to it are joined to the base path (see join_path) and
// converted to bytes with the file-name convention of file_names.h.
//
// Files opened through a posix_dir carry an advisory flock lock for as long
// as the file object lives: shared for reading, exclusive for writing, never
// waited for (a busy file fails at once with FE_ACCESS_DENIED).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/file_object.h"
#include "common/handles.h"
#include "common/posix_file.h"

namespace Common {

class posix_dir : public rio_dir {
 public:
  // Trailing "/" are dropped ("/" itself stays).
  explicit posix_dir(std::string base_path);
  const std::string& base_path() const noexcept { return base_; }

  // An entry's identity: its full byte path and, when it could be looked at,
  // its device and inode.
  class the_identifier : public file_identifier {
   public:
    the_identifier(std::string path, dev_t device, ino_t inode, bool known)
        : path_(std::move(path)), device_(device), inode_(inode), known_(known) {}
    std::unique_ptr<file_identifier> clone() const override;
    const std::string& path() const noexcept { return path_; }
    bool same_entry(const the_identifier& other) const noexcept;

   private:
    std::string path_;
    dev_t device_;
    ino_t inode_;
    bool known_;
  };

  // Entry attributes shared by the iterators; looked up (lstat: a symbolic
  // link is described itself, not followed) on first use.
  class entry_iterator : public i_dir::iterator {
   public:
    std::unique_ptr<file_identifier> identifier() override;
    const std::u16string& name() override { return name_; }
    uint64_t size() override;
    bool is_dir() override;
    bool is_link();
    // The entry's name and full path as bytes.
    const std::string& byte_name() const noexcept { return byte_name_; }
    const std::string& path() const noexcept { return path_; }

   protected:
    void describe(std::string byte_name, std::string path);
    bool look();

    std::string byte_name_;
    std::string path_;
    std::u16string name_;
    bool looked_ = false;
    bool look_ok_ = false;
    int look_errno_ = 0;
    struct Attributes {
      uint64_t size = 0;
      uint32_t mode = 0;
      dev_t device = 0;
      ino_t inode = 0;
    } attributes_;
  };

  // The entries of the directory in the order the file system returns them,
  // without "." and "..". Exhausted: error state FE_END_OF_DATA.
  class iterator : public entry_iterator {
   public:
    // Use posix_dir::begin(); a directory that cannot be opened leaves the
    // iterator in error.
    explicit iterator(const std::string& base);
    ~iterator() override;
    iterator(const iterator&) = delete;
    iterator& operator=(const iterator&) = delete;
    void next() override;

   private:
    unique_dir stream_;
    std::string base_;
  };

  // One named entry (find, iterator_for); next() ends it.
  class stat_iterator : public entry_iterator {
   public:
    stat_iterator(std::string byte_name, std::string path);
    void next() override { set_error(FE_END_OF_DATA); }
    bool exists() { return look(); }
    int look_errno() const noexcept { return look_errno_; }
  };

  // The directory itself.
  class self_iterator : public entry_iterator {
   public:
    explicit self_iterator(const std::string& base);
    void next() override { set_error(FE_END_OF_DATA); }
  };

  // i_dir
  [[nodiscard]] std::unique_ptr<si_file> open_file(const std::u16string& name, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<si_file> open_file_at(i_dir::iterator& it, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<si_file> open_file_by_id(const file_identifier* id, bool no_lock = false) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir(const std::u16string& name) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir_at(i_dir::iterator& it) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_dir_by_id(const file_identifier* id) override;
  [[nodiscard]] std::unique_ptr<i_dir> open_parent(std::u16string& path) override;
  [[nodiscard]] std::unique_ptr<i_dir> duplicate() override;
  [[nodiscard]] std::optional<std::u16string> special_folder(uint32_t id) override;
  [[nodiscard]] std::unique_ptr<i_dir::iterator> begin() override;
  [[nodiscard]] std::unique_ptr<i_dir::iterator> find(const std::u16string& name) override;
  [[nodiscard]] std::unique_ptr<i_dir::iterator> iterator_for(const file_identifier* id) override;
  [[nodiscard]] std::unique_ptr<i_dir::iterator> self() override;
  int compare(const i_dir& other) const override;
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;
  bool is_separator(char16_t c) const override { return c == u'/'; }
  char16_t separator() const override { return u'/'; }

  // o_dir
  [[nodiscard]] std::unique_ptr<ro_file> open_write(const std::u16string& name, bool no_lock = false) override;
  [[nodiscard]] bool remove_file(const std::u16string& name) override;
  [[nodiscard]] bool rename(const std::u16string& from, const std::u16string& to) override;
  [[nodiscard]] bool create_dir(const std::u16string& name, uint32_t mode = 0755) override;
  [[nodiscard]] bool remove_dir(const std::u16string& name) override;
  [[nodiscard]] bool set_mode(const std::u16string& name, uint32_t mode) override;
  [[nodiscard]] bool set_owner(const std::u16string& name, uint32_t owner, uint32_t group) override;
  [[nodiscard]] std::unique_ptr<rio_file> create_file(const std::u16string& name, bool no_lock = false,
                                                      uint32_t mode = 0644) override;
  [[nodiscard]] std::unique_ptr<rio_dir> open_dir_rw(const std::u16string& name) override;
  [[nodiscard]] std::unique_ptr<rio_dir> open_parent_rw(std::u16string& path) override;

  // The same operations with their concrete types.
  [[nodiscard]] std::unique_ptr<posix_dir> open_posix_dir(const std::u16string& name);
  [[nodiscard]] std::unique_ptr<posix_dir> open_posix_parent(std::u16string& path);
  // The byte path a name stands for; false (FE_NO_MEMORY, or
  // FE_INVALID_ARGUMENT for a name with a NUL) when it has none.
  [[nodiscard]] bool path_of(const std::u16string& name, std::string& path);

 private:
  [[nodiscard]] std::unique_ptr<posix_file> open_path(const std::string& path, int flags, uint32_t mode,
                                                      bool no_lock, bool creating);
  [[nodiscard]] std::unique_ptr<posix_file> open_named(const std::u16string& name, int flags, uint32_t mode,
                                                       bool no_lock, bool creating);

  std::string base_;
};

}  // namespace Common
