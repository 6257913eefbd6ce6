// The node tree behind registry handles. Internal to the registry.
//
// A node stands for one key or value of one tree (each open_root_key builds
// its own). It keeps its ancestors alive, so the file a key lives in stays
// loaded while anything below it is held. Children are remembered without
// ownership, so a node lives exactly as long as some handle refers to it or
// to one of its descendants.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "registry/reg_key.h"
#include "registry/reg_storage.h"

namespace Common::Registry {

struct RegNode {
  std::u16string name;  // as stored
  std::shared_ptr<RegNode> parent;
  // Empty once the entry has been deleted.
  std::shared_ptr<Item> item;
  // Opened children, keyed "k" + name for subkeys and "v" + name for values.
  std::map<std::u16string, std::weak_ptr<RegNode>> cache;
  size_t purge_at = 16;  // cache size at which expired entries are swept
  // Guards the cache, purge_at and the storage item.
  std::mutex mutex;
};

class RegKeyImpl final : public RegKey {
 public:
  explicit RegKeyImpl(std::shared_ptr<RegNode> node) : node_(std::move(node)) {}
  using RegKey::delete_key;
  Error get_name(std::u16string& name) override;
  std::unique_ptr<ValueIterator> values() override;
  std::unique_ptr<KeyIterator> subkeys() override;
  Error create_value(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
  Error open_value(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
  Error delete_value(const std::u16string& name) override;
  Error create_key(const std::u16string& name, std::unique_ptr<RegKey>& key) override;
  Error open_key(const std::u16string& path, std::unique_ptr<RegKey>& key) override;
  Error delete_key(const std::u16string& path) override;

 private:
  std::shared_ptr<RegNode> node_;
};

class RegValueImpl final : public RegValue {
 public:
  explicit RegValueImpl(std::shared_ptr<RegNode> node) : node_(std::move(node)) {}
  Error get(RegData& data) override;
  Error set(const RegData& data) override;
  Error get_name(std::u16string& name) override;
  Error get_refcount(uint32_t& count) override;

 private:
  std::shared_ptr<RegNode> node_;
};

// A key's subkeys or its values, by the order of its entries: one walk over
// all entries that stops only at those of `Kind` and opens them as `Handle`.
template <class Base, class Handle, EntryKind Kind>
class EntryIteratorImpl final : public Base {
 public:
  EntryIteratorImpl(std::shared_ptr<RegNode> node, std::unique_ptr<ItemIterator> entries);
  void next() override;
  bool valid() override;
  std::unique_ptr<Handle> current() override;
  std::unique_ptr<Handle> current() const override;
  Error open(std::unique_ptr<Handle>& handle) override;
  std::u16string name() override;

 private:
  std::shared_ptr<RegNode> node_;
  std::unique_ptr<ItemIterator> entries_;
};

using KeyIteratorImpl = EntryIteratorImpl<RegKey::KeyIterator, RegKey, EntryKind::key>;
using ValueIteratorImpl = EntryIteratorImpl<RegKey::ValueIterator, RegValue, EntryKind::value>;

}  // namespace Common::Registry
