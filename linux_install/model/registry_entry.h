// RegistryEntry: one registry value that installing a package set creates
// (a `reg-value` element of the installer description), written with
// placeholder substitution and the overwrite rule, and deleted by reference at
// uninstall time.
#pragma once

#include <memory>
#include <map>
#include <string>

namespace Common {
class XmlElement;
}

// The placeholders of registry values ("[CommonAppDataFolder]") and their
// replacements: the run defines them, its transaction's writes use them.
class Placeholders {
 public:
  // Adds a placeholder (bytes, brackets included) and its replacement; the
  // first definition of a name is kept.
  void define(const std::string& name, const std::string& value) { map_.emplace(name, value); }
  // The text `value` becomes in the registry: the first defined placeholder
  // (in byte order of the placeholder texts) that occurs in it replaced
  // once, and then every backslash turned into a slash; unchanged when none
  // occurs.
  std::u16string substitute(const std::u16string& value) const;

 private:
  std::map<std::string, std::string> map_;
};

class RegistryEntry {
 public:
  std::u16string root;       // "LOCAL_MACHINE" or "CURRENT_USER"
  std::u16string key;        // key path below the root, backslash-separated
  std::u16string name;       // value name
  std::u16string value;      // value text, possibly starting with a placeholder
  std::u16string overwrite;  // "0" keeps an existing non-empty value

  // The reference counts say nothing of who holds them, so a run killed
  // between recording a change in the uninstall description and making it
  // (or the other way round) could later drop a reference another product
  // holds. Around each change the description therefore carries a mark with
  // the count read just before it; a later run compares it with the count
  // it finds (settle_pending).
  enum class Pending { none, write, removal };
  Pending pending = Pending::none;
  uint32_t references_before = 0;

  RegistryEntry copy() const { return *this; }
  // The `reg-value` element for the uninstall description (value unsubstituted).
  std::unique_ptr<Common::XmlElement> to_xml() const;
  // Creates the key path and the value (one more reference) and stores the
  // substituted text unless the overwrite rule keeps the current one. A failed
  // registry operation, the write of the file included, raises its
  // Common::Error record.
  void write_to_registry(const Placeholders& placeholders = {}) const;
  // Drops one reference to the value. A missing key or value counts as
  // removed (logged at level 2); every other failure raises its record.
  void remove_from_registry() const;
  // How many references the value has now: 0 when its key or the value does
  // not exist. Any other failure raises its record.
  uint32_t current_references() const;
  // For an entry read back with a mark: whether it stands for a reference
  // this product still holds (a write that was made, a removal that was
  // not). The mark is cleared either way.
  bool settle_pending();

  bool operator==(const RegistryEntry&) const = default;
};

// From a `reg-value` element. Raises InternalError for an unknown child or an
// unknown root text.
RegistryEntry read_registry_entry(const Common::XmlElement& element);
// The same for an uninstall description, whose elements may carry the mark
// of an interrupted change (attributes "pending" and "references-before").
RegistryEntry read_recorded_registry_entry(const Common::XmlElement& element);

