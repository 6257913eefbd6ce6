// Storage items behind the registry's node tree: the levels of the mount
// table, mounted directories (one file per key), files and the elements
// inside them. Internal to the registry.
//
// Items are not thread-safe; the node that sits on an item holds its mutex
// while it uses the item or an entry iterator of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace Common {

class XmlElement;

namespace Registry {

enum class EntryKind { key, value };

// Attributes and text of an element entry. Changing them marks the file as
// changed.
class ItemProps {
 public:
  virtual ~ItemProps();
  virtual bool has_attribute(const std::string& name) const = 0;
  virtual std::u16string attribute(const std::string& name) const = 0;
  virtual void set_attribute(const std::string& name, const std::u16string& value) = 0;
  virtual std::u16string text() const = 0;
  virtual void set_text(const std::u16string& text) = 0;
};

class Item;

class ItemIterator {
 public:
  virtual ~ItemIterator();
  virtual void next() = 0;
  virtual bool valid() const = 0;
  virtual std::u16string name() const = 0;
  virtual EntryKind kind() const = 0;
  // The entry's item, or null with the reason in `error`.
  virtual std::shared_ptr<Item> open(Error& error) = 0;
  // Takes the entry out of the storage; the iterator then stands on the entry
  // that followed it.
  virtual Error remove() = 0;
};

class Item {
 public:
  virtual ~Item();
  virtual std::unique_ptr<ItemIterator> begin() = 0;
  // An iterator on the first entry of `kind` whose name is `name` by the
  // registry's name comparison, or null. Walks the entries unless the item
  // knows better.
  virtual std::unique_ptr<ItemIterator> find(EntryKind kind, const std::u16string& name);
  // Only elements (and files, through their root element) have properties.
  virtual ItemProps* properties() { return nullptr; }
  // The entry was removed from the storage: nothing of it is written again.
  virtual void mark_deleted() {}
  virtual std::shared_ptr<Item> create_child(EntryKind kind, const std::u16string& name, Error& error) = 0;
};

// Makes the item of a mount point when it is opened.
class ItemFab {
 public:
  virtual ~ItemFab();
  virtual std::shared_ptr<Item> make(Error& error) const = 0;
};

// The top level of the process-wide mount table (built once, under a guard).
std::shared_ptr<Item> mount_table_root();

// The directory that holds the keys of HKEY_CURRENT_USER: the effective
// user's home directory as common/trusted_path.h finds it (trusted_home),
// or "" when there is none; the keys of such a mount cannot be opened.
std::string current_user_directory();

}  // namespace Registry
}  // namespace Common
