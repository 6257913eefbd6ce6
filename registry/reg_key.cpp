/*
 * Implements registry keys and values as handles on a tree of RegNode objects, each holding the
 * storage Item of one entry. Every open goes through open_child and open_entry, which reuse a live
 * node from the parent's weak cache, so all handles on one entry share one node. Deletion removes
 * the storage first, then mark_deleted empties the item of that node and every opened node below
 * it, and their handles then report *_DELETED. Locks are taken parent first, then child, and texts
 * are checked before any storage is touched.
 */
#include "registry/reg_key.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "common/ustring.h"
#include "registry/reg_key_impl.h"
#include "registry/reg_value_text.h"

namespace Common {

RegValue::~RegValue() = default;
RegKey::~RegKey() = default;
RegKey::Iterator::~Iterator() = default;

// Walks UTF-16 code units and stops at the first refused one; the reported position counts from 1,
// so u"a\x01" is refused as U+0001 at position 2.
Error check_registry_text(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    const char* what = nullptr;
    // Only a high surrogate directly followed by a low one passes as a pair; a high one at the
    // end, or before anything else, falls through and is refused below.
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      ++i;  // a character beyond U+FFFF: kept as one four-byte sequence
      continue;
    }
    if (is_surrogate(c)) {
      what = "a lone surrogate, half of a character that is not there";
    } else if (c == 0xFFFE || c == 0xFFFF) {
      what = "a noncharacter";
    } else if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
      what = "a control character";
    }
    if (what == nullptr) continue;
    // XML files cannot carry these, so no registry file can: the reader of
    // the registry and other XML tools would refuse the file.
    char detail[160];
    // The unit is widened to unsigned so %04X prints it with at least four hex digits; i is the
    // 0-based index, hence i + 1.
    snprintf(detail, sizeof detail, "a registry file cannot hold U+%04X (%s), found at position %zu of the text",
             static_cast<unsigned>(c), what, i + 1);
    return Error(FE_INVALID_ARGUMENT, widen(detail));
  }
  return Error();
}

// Only the two text alternatives are inspected. For a list, the first refused string decides the
// error and later strings are not looked at.
Error check_registry_data(const RegData& data) {
  if (const auto* text = std::get_if<RegData::TString>(&data.payload)) return check_registry_text(*text);
  if (const auto* list = std::get_if<RegData::TMultiString>(&data.payload)) {
    for (const auto& text : *list) {
      Error error = check_registry_text(text);
      if (error.failed()) return error;
    }
  }
  return Error();
}

namespace Registry {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The prefix keeps a subkey and a value of the same name apart: key "x" is cached as "kx", value
// "x" as "vx".
std::u16string cache_key(EntryKind kind, const std::u16string& name) {
  return (kind == EntryKind::key ? u"k" : u"v") + name;
}

// The child holds a strong reference to its parent, which keeps every ancestor, and so the file it
// lives in, loaded. No lock is needed because the node is not yet shared.
std::shared_ptr<RegNode> make_node(const std::shared_ptr<RegNode>& parent, const std::u16string& name,
                                   std::shared_ptr<Item> item) {
  auto node = std::make_shared<RegNode>();
  node->name = name;
  node->parent = parent;
  node->item = std::move(item);
  return node;
}

// parent->mutex held.
void remember(RegNode& parent, const std::u16string& key, const std::shared_ptr<RegNode>& child) {
  // Forgotten children are swept now and then, not on every insertion, so
  // that filling a key with many entries stays linear.
  if (parent.cache.size() >= parent.purge_at) {
    // Erases cache entries whose node no handle holds any more. The next sweep is set at twice the
    // survivors, but never below 16: 40 live entries put it at 80, and 6 survivors put it at 16.
    for (auto it = parent.cache.begin(); it != parent.cache.end();)
      it = it->second.expired() ? parent.cache.erase(it) : std::next(it);
    parent.purge_at = std::max<size_t>(16, parent.cache.size() * 2);
  }
  // Overwrites any entry under this key, including an expired one left since the last sweep.
  parent.cache[key] = child;
}

// The first entry of `kind` whose name matches `name`; parent.mutex held and
// parent.item set. `lookup` applies the rule of paths: an empty text matches
// nothing.
std::unique_ptr<ItemIterator> find_entry(RegNode& parent, EntryKind kind, const std::u16string& name, bool lookup) {
  // Creation passes lookup false, so an empty name is handed to the storage and can be found or
  // created there.
  if (lookup && name.empty()) return nullptr;
  return parent.item->find(kind, name);
}

// Opens the entry `it` stands on as a child node of `parent`, reusing a live
// node of the cache; parent->mutex held.
Error open_entry(const std::shared_ptr<RegNode>& parent, ItemIterator& it, std::shared_ptr<RegNode>& child) {
  // A cached node that is still alive is reused, so every handle sees the same deletion state. A
  // live node whose item is gone means the entry was deleted. An expired or missing cache entry
  // opens the storage anew.
  std::u16string name = it.name();
  std::u16string key = cache_key(it.kind(), name);
  auto found = parent->cache.find(key);
  if (found != parent->cache.end()) {
    if (auto node = found->second.lock()) {
      Lock guard(node->mutex);
      if (!node->item) return Error(RE_ENTRY_DELETED);
      child = std::move(node);
      return Error();
    }
  }
  Error error;
  auto item = it.open(error);
  // An open that yields nothing without naming a reason is reported as a deleted entry.
  if (!item) return error.failed() ? error : Error(RE_ENTRY_DELETED);
  child = make_node(parent, name, std::move(item));
  remember(*parent, key, child);
  return Error();
}

// A direct child by name (lookup rules).
Error open_child(const std::shared_ptr<RegNode>& parent, EntryKind kind, const std::u16string& name,
                 std::shared_ptr<RegNode>& child) {
  // The parent's lock is held only for this one step, so walking a path never holds two ancestors'
  // locks at once.
  Lock guard(parent->mutex);
  if (!parent->item) return Error(RE_KEY_DELETED);
  auto it = find_entry(*parent, kind, name, true);
  if (!it) return Error(kind == EntryKind::key ? RE_KEY_NOT_FOUND : RE_VALUE_NOT_FOUND);
  return open_entry(parent, *it, child);
}

// Follows a backslash-separated path of keys, the last component of `kind`.
Error open_path(std::shared_ptr<RegNode> node, std::u16string path, EntryKind kind, std::shared_ptr<RegNode>& out) {
  // Each component before a backslash opens a key, and the last one opens `kind`. For "a\\b" with
  // kind value, this opens key a, then value b. A trailing backslash or an empty path ends on an
  // empty name, which reports not found.
  for (;;) {
    size_t slash = path.find(u'\\');
    std::shared_ptr<RegNode> child;
    Error error = open_child(node, slash == std::u16string::npos ? kind : EntryKind::key, path.substr(0, slash), child);
    if (error.failed()) return error;
    if (slash == std::u16string::npos) {
      out = std::move(child);
      return Error();
    }
    node = std::move(child);
    path.erase(0, slash + 1);
  }
}

// The node and everything opened below it lose their storage; node.mutex held.
void mark_deleted(RegNode& node) {
  // Depth first over the opened descendants, each locked while its parent's lock is held; children
  // that no handle holds are skipped.
  for (auto& entry : node.cache) {
    if (auto child = entry.second.lock()) {
      Lock guard(child->mutex);
      mark_deleted(*child);
    }
  }
  node.cache.clear();
  if (node.item) {
    // Handles still holding this node find the item empty and report *_DELETED.
    node.item->mark_deleted();
    node.item.reset();
  }
}

// The stored reference count: absent or without digits counts as 1.
uint32_t read_refcount(const ItemProps& props) {
  // The digit check skips leading blanks and '+'. "abc" and "" count as 1, while "+3" passes the
  // check and the whole text goes to parse_unsigned32.
  if (!props.has_attribute("refcount")) return 1;
  std::string text = narrow(props.attribute("refcount"));
  size_t first = text.find_first_not_of(" \t\r\n+");
  if (first == std::string::npos || text[first] < '0' || text[first] > '9') return 1;
  return parse_unsigned32(text);
}

void write_refcount(ItemProps& props, uint32_t count) { props.set_attribute("refcount", widen(std::to_string(count))); }

// Removes the entry `it` stands on, whose node is `child`: the storage first,
// and only when that worked are the nodes marked deleted (otherwise handles
// would go dead on an entry that is still there). parent->mutex held.
Error remove_entry(RegNode& parent, ItemIterator& it, RegNode& child, const std::u16string& key) {
  // The entry is removed from storage first; if that fails, nothing is marked and the nodes stay
  // usable.
  Error error = it.remove();
  if (error.failed()) return error;
  mark_deleted(child);
  // A new entry of the same name gets a new node.
  parent.cache.erase(key);
  return Error();
}

}  // namespace

// ---------------------------------------------------------------------------

Error RegKeyImpl::get_name(std::u16string& name) {
  // No lock is taken because the name is fixed when the node is made. It still answers after
  // deletion.
  name = node_->name;
  return Error();
}

std::unique_ptr<RegKey::ValueIterator> RegKeyImpl::values() {
  // The iterator is built under the key's lock, which its constructor relies on.
  Lock guard(node_->mutex);
  if (!node_->item) return nullptr;
  return std::make_unique<ValueIteratorImpl>(node_, node_->item->begin());
}

std::unique_ptr<RegKey::KeyIterator> RegKeyImpl::subkeys() {
  Lock guard(node_->mutex);
  if (!node_->item) return nullptr;
  return std::make_unique<KeyIteratorImpl>(node_, node_->item->begin());
}

// Locks the key, then the value. An existing value gains one reference, saturating: a count of
// 4294967295 stays 4294967295. A new value starts as an empty TString with one reference.
Error RegKeyImpl::create_value(const std::u16string& name, std::unique_ptr<RegValue>& value) {
  Error refused = check_registry_text(name);
  if (refused.failed()) return refused;
  Lock guard(node_->mutex);
  if (!node_->item) return Error(RE_KEY_DELETED);
  std::shared_ptr<RegNode> child;
  if (auto it = find_entry(*node_, EntryKind::value, name, false)) {
    Error error = open_entry(node_, *it, child);
    if (error.failed()) return error;
    Lock child_guard(child->mutex);
    ItemProps* props = child->item ? child->item->properties() : nullptr;
    if (!props) return Error(RE_VALUE_DELETED);
    uint32_t count = read_refcount(*props);
    write_refcount(*props, count == std::numeric_limits<uint32_t>::max() ? count : count + 1);
  } else {
    Error error;
    auto item = node_->item->create_child(EntryKind::value, name, error);
    // A storage refusal without its own reason becomes RE_CANNOT_HOLD.
    if (!item) return error.failed() ? error : Error(RE_CANNOT_HOLD);
    ItemProps* props = item->properties();
    if (!props) return Error(RE_CANNOT_HOLD);
    write_refcount(*props, 1);
    props->set_attribute("type", u"TString");
    props->set_text(u"");
    child = make_node(node_, name, std::move(item));
    remember(*node_, cache_key(EntryKind::value, name), child);
  }
  // The returned handle shares the node, so it stays on the value that the cache and any other
  // handles see.
  value = std::make_unique<RegValueImpl>(std::move(child));
  return Error();
}

Error RegKeyImpl::open_value(const std::u16string& name, std::unique_ptr<RegValue>& value) {
  // A value is named by a single component.
  if (name.find(u'\\') != std::u16string::npos) return Error(RE_VALUE_NOT_FOUND);
  std::shared_ptr<RegNode> child;
  Error error = open_child(node_, EntryKind::value, name, child);
  if (error.failed()) return error;
  value = std::make_unique<RegValueImpl>(std::move(child));
  return Error();
}

Error RegKeyImpl::delete_value(const std::u16string& name) {
  if (name.find(u'\\') != std::u16string::npos) return Error(RE_VALUE_NOT_FOUND);
  Lock guard(node_->mutex);
  if (!node_->item) return Error(RE_KEY_DELETED);
  auto it = find_entry(*node_, EntryKind::value, name, true);
  if (!it) return Error(RE_VALUE_NOT_FOUND);
  std::shared_ptr<RegNode> child;
  Error error = open_entry(node_, *it, child);
  if (error.failed()) return error;
  Lock child_guard(child->mutex);
  ItemProps* props = child->item ? child->item->properties() : nullptr;
  if (!props) return Error(RE_VALUE_DELETED);
  uint32_t count = read_refcount(*props);
  // A count of 3 becomes 2 and the value stays. At 1 (or a stored 0), the value is removed and
  // every handle on it then reports RE_VALUE_DELETED.
  if (count >= 2) {
    write_refcount(*props, count - 1);
    return Error();
  }
  // The cache key is rebuilt from the stored name of the entry that was found.
  return remove_entry(*node_, *it, *child, cache_key(EntryKind::value, child->name));
}

// The name is taken whole, so a backslash in it is stored as part of the name. An existing key is
// simply opened; keys carry no reference count.
Error RegKeyImpl::create_key(const std::u16string& name, std::unique_ptr<RegKey>& key) {
  Error refused = check_registry_text(name);
  if (refused.failed()) return refused;
  Lock guard(node_->mutex);
  if (!node_->item) return Error(RE_KEY_DELETED);
  std::shared_ptr<RegNode> child;
  if (auto it = find_entry(*node_, EntryKind::key, name, false)) {
    Error error = open_entry(node_, *it, child);
    if (error.failed()) return error;
  } else {
    Error error;
    auto item = node_->item->create_child(EntryKind::key, name, error);
    if (!item) return error.failed() ? error : Error(RE_CANNOT_HOLD);
    child = make_node(node_, name, std::move(item));
    remember(*node_, cache_key(EntryKind::key, name), child);
  }
  key = std::make_unique<RegKeyImpl>(std::move(child));
  return Error();
}

Error RegKeyImpl::open_key(const std::u16string& path, std::unique_ptr<RegKey>& key) {
  std::shared_ptr<RegNode> node;
  Error error = open_path(node_, path, EntryKind::key, node);
  if (error.failed()) return error;
  key = std::make_unique<RegKeyImpl>(std::move(node));
  return Error();
}

// Splits at the last backslash: "a\\b\\c" opens a\\b and removes c, while a name without a
// backslash is removed from this key itself.
Error RegKeyImpl::delete_key(const std::u16string& path) {
  size_t slash = path.rfind(u'\\');
  std::shared_ptr<RegNode> parent = node_;
  std::u16string name = path;
  if (slash != std::u16string::npos) {
    Error error = open_path(node_, path.substr(0, slash), EntryKind::key, parent);
    if (error.failed()) return error;
    name = path.substr(slash + 1);
  }
  Lock guard(parent->mutex);
  if (!parent->item) return Error(RE_KEY_DELETED);
  auto it = find_entry(*parent, EntryKind::key, name, true);
  if (!it) return Error(RE_KEY_NOT_FOUND);
  std::shared_ptr<RegNode> child;
  Error error = open_entry(parent, *it, child);
  // A deleted entry here is a deleted key, so the error names the kind.
  if (error.failed()) return error.code() == RE_ENTRY_DELETED ? Error(RE_KEY_DELETED) : error;
  Lock child_guard(child->mutex);
  if (!child->item) return Error(RE_KEY_DELETED);
  return remove_entry(*parent, *it, *child, cache_key(EntryKind::key, child->name));
}

// ---------------------------------------------------------------------------

Error RegValueImpl::get(RegData& data) {
  // Decodes into a local first, so `data` keeps its old contents when decoding fails.
  Lock guard(node_->mutex);
  ItemProps* props = node_->item ? node_->item->properties() : nullptr;
  if (!props) return Error(RE_VALUE_DELETED);
  RegData read;
  Error error = decode_value_text(narrow(props->attribute("type")), unquote_value_text(props->text()), read);
  if (error.failed()) return error;
  data = std::move(read);
  return Error();
}

Error RegValueImpl::set(const RegData& data) {
  // Refused before anything changes: the file keeps the value it had.
  Error refused = check_registry_data(data);
  if (refused.failed()) return refused;
  Lock guard(node_->mutex);
  ItemProps* props = node_->item ? node_->item->properties() : nullptr;
  if (!props) return Error(RE_VALUE_DELETED);
  // Text and type are both written under the node's lock, so a concurrent get sees either the old
  // or the new pair.
  props->set_text(encode_value_text(data));
  props->set_attribute("type", widen(reg_type_name(data.kind())));
  return Error();
}

Error RegValueImpl::get_name(std::u16string& name) {
  name = node_->name;
  return Error();
}

// Reads the same attribute that create_value and delete_value adjust, with the same defaults.
Error RegValueImpl::get_refcount(uint32_t& count) {
  Lock guard(node_->mutex);
  ItemProps* props = node_->item ? node_->item->properties() : nullptr;
  if (!props) return Error(RE_VALUE_DELETED);
  count = read_refcount(*props);
  return Error();
}

// ---------------------------------------------------------------------------

namespace {
// Moves `entries` onto the first entry of `kind` at or after where it stands.
void skip_to(ItemIterator& entries, EntryKind kind) {
  while (entries.valid() && entries.kind() != kind) entries.next();
}

// RE_KEY_DELETED when the iterated key is gone; RE_ENTRY_DELETED when the iterator is past its
// last entry.
template <class Handle>
Error open_current(const std::shared_ptr<RegNode>& node, ItemIterator& entries, std::unique_ptr<Handle>& handle) {
  Lock guard(node->mutex);
  if (!node->item) return Error(RE_KEY_DELETED);
  if (!entries.valid()) return Error(RE_ENTRY_DELETED);
  std::shared_ptr<RegNode> child;
  Error error = open_entry(node, entries, child);
  if (error.failed()) return error;
  if constexpr (std::is_same_v<Handle, RegKey>) {
    handle = std::make_unique<RegKeyImpl>(std::move(child));
  } else {
    handle = std::make_unique<RegValueImpl>(std::move(child));
  }
  return Error();
}

// This overload returns only the handle and drops the reason.
template <class Handle>
std::unique_ptr<Handle> open_current(const std::shared_ptr<RegNode>& node, ItemIterator& entries) {
  std::unique_ptr<Handle> handle;
  // Without the reason: null says it could not be opened.
  (void)open_current(node, entries, handle);
  return handle;
}

// Empty both when the key has been deleted and when the iterator is past the end.
std::u16string current_name(const std::shared_ptr<RegNode>& node, ItemIterator& entries) {
  Lock guard(node->mutex);
  return node->item && entries.valid() ? entries.name() : std::u16string();
}
}  // namespace

// The constructor runs with node->mutex held (see values() and subkeys()).
template <class Base, class Handle, EntryKind Kind>
EntryIteratorImpl<Base, Handle, Kind>::EntryIteratorImpl(std::shared_ptr<RegNode> node,
                                                         std::unique_ptr<ItemIterator> entries)
    : node_(std::move(node)), entries_(std::move(entries)) {
  // Moves onto the first entry of Kind, so a fresh iterator is already on a match or invalid.
  skip_to(*entries_, Kind);
}
template <class Base, class Handle, EntryKind Kind>
void EntryIteratorImpl<Base, Handle, Kind>::next() {
  Lock guard(node_->mutex);
  // At the end, next() does nothing, so repeated calls are harmless.
  if (!entries_->valid()) return;
  entries_->next();
  skip_to(*entries_, Kind);
}
template <class Base, class Handle, EntryKind Kind>
bool EntryIteratorImpl<Base, Handle, Kind>::valid() {
  Lock guard(node_->mutex);
  return entries_->valid();
}
template <class Base, class Handle, EntryKind Kind>
std::unique_ptr<Handle> EntryIteratorImpl<Base, Handle, Kind>::current() {
  return open_current<Handle>(node_, *entries_);
}
template <class Base, class Handle, EntryKind Kind>
std::unique_ptr<Handle> EntryIteratorImpl<Base, Handle, Kind>::current() const {
  // The const form works the same because entries_ is a unique_ptr and the walk through it is not
  // const.
  return open_current<Handle>(node_, *entries_);
}
template <class Base, class Handle, EntryKind Kind>
Error EntryIteratorImpl<Base, Handle, Kind>::open(std::unique_ptr<Handle>& handle) {
  return open_current(node_, *entries_, handle);
}
template <class Base, class Handle, EntryKind Kind>
std::u16string EntryIteratorImpl<Base, Handle, Kind>::name() {
  return current_name(node_, *entries_);
}

// The member templates are defined only in this file, so these two instantiations are the only
// usable ones.
template class EntryIteratorImpl<RegKey::KeyIterator, RegKey, EntryKind::key>;
template class EntryIteratorImpl<RegKey::ValueIterator, RegValue, EntryKind::value>;

}  // namespace Registry

// ---------------------------------------------------------------------------

Error open_root_key(uint32_t id, std::unique_ptr<RegKey>& key) {
  // Ids map by subtraction: HKEY_LOCAL_MACHINE, 0x80000002 minus 0x80000000, is index 2. Each call
  // builds a new root node; the temporary RegKeyImpl goes away, but the opened key keeps the root
  // alive through its parent link.
  static const char16_t* const kRootNames[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                               u"HKEY_USERS"};
  if (id < HKEY_CLASSES_ROOT || id > HKEY_USERS) return Error(RE_UNKNOWN_ROOT);
  auto root = std::make_shared<Registry::RegNode>();
  root->name = u"root";
  root->item = Registry::mount_table_root();
  return Registry::RegKeyImpl(std::move(root)).open_key(kRootNames[id - HKEY_CLASSES_ROOT], key);
}

// Any failure other than RE_KEY_NOT_FOUND is returned as it is.
Error create_key_path(RegKey& base, const std::u16string& path, std::unique_ptr<RegKey>& key) {
  Error opened = base.open_key(path, key);
  if (!opened.failed()) return Error();
  // Only a missing key is created. Any other failure (a lock held elsewhere,
  // a file that cannot be read) would meet the creation just the same: a
  // second wait for the same lock would double the time until the caller
  // hears of it.
  if (opened.code() != RE_KEY_NOT_FOUND) return opened;
  // Every name is looked at before the first key is made: a refused name
  // further down must not leave the keys before it behind.
  for (size_t start = 0;;) {
    // The first pass only checks every component's text; no key is made until all of them pass.
    size_t slash = path.find(u'\\', start);
    Error refused = check_registry_text(path.substr(start, slash == std::u16string::npos ? slash : slash - start));
    if (refused.failed()) return refused;
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  std::unique_ptr<RegKey> current;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find(u'\\', start);
    std::u16string component = path.substr(start, slash == std::u16string::npos ? slash : slash - start);
    // Empty components after the first are skipped, so "a\\\\b" makes a, then b, and "a\\" makes
    // a. An empty first component, including an empty path, fails with RE_EMPTY_PATH_COMPONENT.
    if (!component.empty()) {
      std::unique_ptr<RegKey> next;
      // create_key opens keys that already exist, so the part of the path that is present is just
      // walked.
      Error error = (current ? *current : base).create_key(component, next);
      if (error.failed()) return error;
      current = std::move(next);
    } else if (!current) {
      return Error(RE_EMPTY_PATH_COMPONENT);
    }
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  key = std::move(current);
  return Error();
}

}  // namespace Common
