// The registry: keys with subkeys and typed, reference-counted values, reached
// from four root keys. Keys below the mount points live in XML files (see
// reg_storage.h); everything above them is a fixed table.
//
// Every operation returns a Common::Error record (the "no error" record on
// success) and never throws for registry conditions. Handles are owned by the
// caller; a key or value handle keeps its part of the tree (and the file it
// lives in) loaded until it is released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"

namespace Common {

// Root key ids.
enum RegRootId : uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_USERS = 0x80000003u,
};

// Registry error codes.
enum : uint32_t {
  RE_CANNOT_HOLD = 0xBE0060,        // the storage cannot hold the requested entry
  RE_UNKNOWN_ROOT = 0xBE0061,       // unknown root key id
  RE_VALUE_DELETED = 0xBE0062,      // the value has no storage any more
  RE_UNKNOWN_TYPE = 0xBE0063,       // stored type name unknown
  RE_KEY_DELETED = 0xBE0064,        // the key the operation works on has been deleted
  RE_ENTRY_DELETED = 0xBE0065,      // the entry being opened has been deleted
  RE_CANNOT_CREATE_DIR = 0xBE0066,  // a mounted directory could not be created
  RE_CANNOT_LOCK = 0xBE0067,        // another process holds the registry file
  RE_CANNOT_REMOVE_ELEMENT = 0xBE0068,
  RE_CANNOT_REMOVE_FILE = 0xBE0069,
  RE_KEY_NOT_FOUND = 0xBE006A,
  RE_VALUE_NOT_FOUND = 0xBE006B,
  RE_DAMAGED_FILE = 0xBE006C,   // a registry file cannot be read as a registry document
  RE_SYMBOLIC_LINK = 0xBE006D,  // a registry file's name is a symbolic link
  RE_EMPTY_PATH_COMPONENT = 0xBE0080,  // create_key_path: first component empty
};

// Value data: the kind is the index of the payload alternative.
struct RegData {
  enum Kind : int { TString = 0, TMultiString = 1, Tdword = 2, Tqword = 3, TBinaryValue = 4 };
  using MultiString = std::vector<std::u16string>;
  using Binary = std::vector<uint8_t>;
  using Payload = std::variant<std::u16string, MultiString, uint32_t, uint64_t, Binary>;

  Payload payload;

  Kind kind() const { return static_cast<Kind>(payload.index()); }

  static RegData string(std::u16string s) { return RegData{Payload(std::in_place_index<TString>, std::move(s))}; }
  static RegData multi_string(MultiString m) {
    return RegData{Payload(std::in_place_index<TMultiString>, std::move(m))};
  }
  static RegData dword(uint32_t v) { return RegData{Payload(std::in_place_index<Tdword>, v)}; }
  static RegData qword(uint64_t v) { return RegData{Payload(std::in_place_index<Tqword>, v)}; }
  static RegData binary(Binary b) { return RegData{Payload(std::in_place_index<TBinaryValue>, std::move(b))}; }

  bool operator==(const RegData&) const = default;
};

// The stored type name of a kind ("TString" ...), and back (nothing when the
// name is none of the five).
const char* reg_type_name(RegData::Kind kind);
[[nodiscard]] std::optional<RegData::Kind> reg_kind_from_name(const std::string& name);

// Whether a text can be kept in a registry file so that it reads back the
// same and other XML tools read the file: no lone surrogate, no U+FFFE or
// U+FFFF, no control character but TAB, LF and CR. FE_INVALID_ARGUMENT with
// a text naming the character and its position otherwise. RegValue::set and
// the creation of keys and values refuse such texts with this error.
Error check_registry_text(const std::u16string& text);
// The same for every text of `data` (numbers and bytes always pass).
Error check_registry_data(const RegData& data);

class RegValue {
 public:
  virtual ~RegValue();
  // The stored data; `data` takes the stored kind whatever it held before.
  virtual Error get(RegData& data) = 0;
  virtual Error set(const RegData& data) = 0;
  virtual Error get_name(std::u16string& name) = 0;
  // How many installations hold the value (the stored "refcount").
  virtual Error get_refcount(uint32_t& count) = 0;
};

class RegKey {
 public:
  class Iterator {
   public:
    virtual ~Iterator();
    virtual void next() = 0;
    virtual bool valid() = 0;
    // The name of the entry the iterator stands on, as stored (also when
    // the entry cannot be opened); empty when not valid.
    virtual std::u16string name() = 0;
  };
  class KeyIterator : public Iterator {
   public:
    // A new handle on the subkey the iterator stands on, or null when it
    // cannot be opened. Both forms behave the same.
    virtual std::unique_ptr<RegKey> current() = 0;
    virtual std::unique_ptr<RegKey> current() const = 0;
    // current() with the reason when the subkey cannot be opened.
    virtual Error open(std::unique_ptr<RegKey>& key) = 0;
  };
  class ValueIterator : public Iterator {
   public:
    virtual std::unique_ptr<RegValue> current() = 0;
    virtual std::unique_ptr<RegValue> current() const = 0;
    virtual Error open(std::unique_ptr<RegValue>& value) = 0;
  };

  virtual ~RegKey();
  virtual Error get_name(std::u16string& name) = 0;
  // Null when the key has no storage any more.
  virtual std::unique_ptr<ValueIterator> values() = 0;
  virtual std::unique_ptr<KeyIterator> subkeys() = 0;
  // Creates the value (empty TString, one reference) or counts one more
  // reference to the existing one.
  virtual Error create_value(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
  virtual Error open_value(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
  // Drops one reference; the value goes with its last one.
  virtual Error delete_value(const std::u16string& name) = 0;
  // The direct subkey `name` (taken whole: a backslash is an ordinary
  // character), created when absent.
  virtual Error create_key(const std::u16string& name, std::unique_ptr<RegKey>& key) = 0;
  // An existing key by a backslash-separated path.
  virtual Error open_key(const std::u16string& path, std::unique_ptr<RegKey>& key) = 0;
  // Deletes the key at the path with everything below it.
  virtual Error delete_key(const std::u16string& path) = 0;
  virtual Error delete_key(const char16_t* path) { return delete_key(std::u16string(path ? path : u"")); }
};

// A handle on a root key of a new, independent node tree.
Error open_root_key(uint32_t id, std::unique_ptr<RegKey>& key);
// Opens the key at `path` below `base`, creating every missing key on the way.
Error create_key_path(RegKey& base, const std::u16string& path, std::unique_ptr<RegKey>& key);

// Registry files are written back when their last handle goes away, where no
// caller can be told of a failure; such failures are logged and the first one
// is kept here. Returns it and forgets it ("no error" when there was none).
Error take_registry_write_error();

// What happens to a registry file that exists but cannot be read as a
// registry document (or, in the binary form, holds what a text file cannot).
enum class DamagedFiles {
  // Opening its key fails with RE_DAMAGED_FILE; the file is left as it is.
  // The default: a program must not lose what such a file holds without
  // somebody being told, and only a caller that tells can choose otherwise.
  refuse,
  // Its key reads as empty. Should anything be stored in it, the file is
  // first linked to "<file>.damaged-<time>" and then replaced. Every such
  // file met is noted (take_damaged_file_notices) for the caller to report.
  replace_keeping_copy,
};
// Process-wide; applies to files loaded afterwards.
void set_damaged_file_policy(DamagedFiles policy);

struct DamagedFileNotice {
  std::string path;     // the registry file
  int line = 0;         // where reading failed (0: the binary form held
  int column = 0;       // what a text file cannot)
  std::string kept_as;  // where the old contents went; empty: not replaced
};
// The damaged files met since the last call, in the order met, and forgets
// them. A file met twice is noted twice.
std::vector<DamagedFileNotice> take_damaged_file_notices();

}  // namespace Common
