/*
 * Reads `reg-value` elements into RegistryEntry, writes them back as XML for the uninstall
 * description, and applies them to the registry through the Common registry framework. Each
 * registry operation runs inside an immediately invoked lambda, so every key and value handle is
 * released before the pending write error is collected. Any failed Common::Error is thrown as it
 * is. settle_pending uses current_references to judge the marks that read_recorded_registry_entry
 * reads back from an interrupted run.
 */
#include "linux_install/model/registry_entry.h"

#include <map>

#include "common/error.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "base/errors.h"
#include "base/setup_log.h"
#include "registry/reg_key.h"

namespace {

// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// registry_entry:75: ...") as they have always been.
constexpr ErrorSite kUnknownRootSite{"registry_entry", 75};
constexpr ErrorSite kUnknownTagSite{"registry_entry", 90};

// The framework reports registry trouble as a record; the installer raises it.
void raise_if_failed(const Common::Error& error) {
  // The record is thrown by value, so callers catch Common::Error and not an installer error type.
  if (error.failed()) throw error;
}

// Any text other than "LOCAL_MACHINE" selects the current user's root, including an empty root on
// an entry built in code; read_registry_entry lets only the two known texts through.
uint32_t root_id(const std::u16string& root) {
  return root == u"LOCAL_MACHINE" ? Common::HKEY_LOCAL_MACHINE : Common::HKEY_CURRENT_USER;
}

void add_text_child(Common::XmlElement& parent, const char* name, const std::u16string& text) {
  auto child = Common::XmlElement::create(name);
  child->set_text(text);
  parent.append_child(std::move(child));
}

}  // namespace

// Each known child overwrites its field, so a repeated child's last text wins, and a child that is
// absent leaves its field empty.
RegistryEntry read_registry_entry(const Common::XmlElement& element) {
  RegistryEntry entry;
  for (size_t i = 0; i < element.child_count(); ++i) {
    const Common::XmlElement& child = *element.child(i);
    const std::u16string text(child.text());
    if (child.name_is("root")) {
      if (text != u"LOCAL_MACHINE" && text != u"CURRENT_USER") {
        raise_internal(kUnknownRootSite, "Unknown root value: %s", Common::to_utf8(text).c_str());
      }
      entry.root = text;
    } else if (child.name_is("key")) {
      entry.key = text;
    } else if (child.name_is("name")) {
      entry.name = text;
    } else if (child.name_is("value")) {
      entry.value = text;
    } else if (child.name_is("overwrite")) {
      entry.overwrite = text;
    } else {
      raise_internal(kUnknownTagSite, "Unknown tag name: %s", child.name().c_str());
    }
  }
  return entry;
}

RegistryEntry read_recorded_registry_entry(const Common::XmlElement& element) {
  RegistryEntry entry = read_registry_entry(element);
  const std::string pending = element.attribute_narrow("pending");
  if (pending == "write" || pending == "removal") {
    // Any other `pending` text, or none, leaves the mark at none and references_before at 0; a
    // missing count reads as 0.
    entry.pending = pending == "write" ? RegistryEntry::Pending::write : RegistryEntry::Pending::removal;
    entry.references_before = element.attribute_unsigned("references-before", 0);
  }
  return entry;
}

// All five children are written even when empty, in a fixed order that read_registry_entry accepts
// back; the attributes appear only for a marked entry, so an unmarked entry round-trips unmarked.
std::unique_ptr<Common::XmlElement> RegistryEntry::to_xml() const {
  auto element = Common::XmlElement::create("reg-value");
  if (pending != Pending::none) {
    element->set_attribute("pending", pending == Pending::write ? u"write" : u"removal");
    element->set_attribute("references-before", Common::widen(std::to_string(references_before)));
  }
  add_text_child(*element, "root", root);
  add_text_child(*element, "key", key);
  add_text_child(*element, "name", name);
  add_text_child(*element, "value", value);
  add_text_child(*element, "overwrite", overwrite);
  return element;
}

// Example: after define("[Dir]", "/var/lib"), the value u"[Dir]\\app" becomes u"/var/lib/app".
// Only the first occurrence of the first matching name in map order is replaced. A value with no
// placeholder keeps its backslashes.
std::u16string Placeholders::substitute(const std::u16string& value) const {
  for (const auto& [name, replacement] : map_) {
    std::u16string wide = Common::widen(name);
    size_t at = value.find(wide);
    if (at == std::u16string::npos) continue;
    std::u16string result = value;
    result.replace(at, wide.size(), Common::widen(replacement));
    for (char16_t& c : result)
      if (c == u'\\') c = u'/';
    return result;
  }
  return value;
}

void RegistryEntry::write_to_registry(const Placeholders& placeholders) const {
  // The handles go when the lambda returns, and with them the file is
  // written: only then can a full disk show.
  [this, &placeholders] {
    std::unique_ptr<Common::RegKey> root_key;
    raise_if_failed(Common::open_root_key(root_id(root), root_key));
    std::unique_ptr<Common::RegKey> key_handle;
    // Keys missing along the path are created, so a first write on a clean machine succeeds.
    raise_if_failed(Common::create_key_path(*root_key, key, key_handle));
    std::unique_ptr<Common::RegValue> value_handle;
    raise_if_failed(key_handle->create_value(name, value_handle));
    Common::RegData data;
    raise_if_failed(value_handle->get(data));
    // A payload that is not a string gives null here, and that value is then overwritten whatever
    // `overwrite` says.
    const std::u16string* current = std::get_if<std::u16string>(&data.payload);
    // The reference counted by create_value stays either way.
    if (current && !current->empty() && overwrite == u"0") return;
    // Substitution happens only at write time, so the entry and its to_xml output keep the
    // placeholder text.
    raise_if_failed(value_handle->set(Common::RegData::string(placeholders.substitute(value))));
  }();
  // A value whose file was not written must not pass for written.
  raise_if_failed(Common::take_registry_write_error());
}

void RegistryEntry::remove_from_registry() const {
  [this] {
    std::unique_ptr<Common::RegKey> root_key;
    raise_if_failed(Common::open_root_key(root_id(root), root_key));
    std::unique_ptr<Common::RegKey> key_handle;
    // open_key, not create_key_path, so a removal never creates keys that were already gone.
    Common::Error opened = root_key->open_key(key, key_handle);
    // Gone already (a removal that was interrupted and is run again, or a
    // value removed by hand): nothing is left to remove.
    if (opened.code() == Common::RE_KEY_NOT_FOUND) {
      log_info("Registry key %s is already removed", Common::to_utf8(key).c_str());
      return;
    }
    // Only the not-found code is tolerated; every other failure to open the key is raised.
    raise_if_failed(opened);
    Common::Error deleted = key_handle->delete_value(name);
    if (deleted.code() == Common::RE_VALUE_NOT_FOUND) {
      log_info("Registry value %s\\%s is already removed", Common::to_utf8(key).c_str(),
               Common::to_utf8(name).c_str());
      return;
    }
    raise_if_failed(deleted);
  }();
  raise_if_failed(Common::take_registry_write_error());
}

// count stays 0 when the lambda returns early on a missing key or value.
uint32_t RegistryEntry::current_references() const {
  uint32_t count = 0;
  [this, &count] {
    std::unique_ptr<Common::RegKey> root_key;
    raise_if_failed(Common::open_root_key(root_id(root), root_key));
    std::unique_ptr<Common::RegKey> key_handle;
    Common::Error opened = root_key->open_key(key, key_handle);
    if (opened.code() == Common::RE_KEY_NOT_FOUND) return;
    raise_if_failed(opened);
    std::unique_ptr<Common::RegValue> value_handle;
    Common::Error found = key_handle->open_value(name, value_handle);
    if (found.code() == Common::RE_VALUE_NOT_FOUND) return;
    raise_if_failed(found);
    raise_if_failed(value_handle->get_refcount(count));
  }();
  return count;
}

bool RegistryEntry::settle_pending() {
  if (pending == Pending::none) return true;
  // Example: a write marked with 2 references before stands at 3 now, but not at 2. A removal
  // marked with 3 before stands at 3, since the removal was not made, but not at 2.
  const uint32_t now = current_references();
  // A write adds one reference, a removal drops one.
  const bool stands = pending == Pending::write ? now > references_before : now >= references_before;
  log_info("Registry value %s\\%s: interrupted %s, %u references before and %u now: %s",
           Common::to_utf8(key).c_str(), Common::to_utf8(name).c_str(),
           pending == Pending::write ? "write" : "removal", references_before, now,
           stands ? "still held" : "not held");
  // Clearing the mark makes the next to_xml write the entry without the `pending` attributes.
  pending = Pending::none;
  references_before = 0;
  return stands;
}
