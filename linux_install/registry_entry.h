// RegistryEntry: one reg-value of a description (root, key path, value name,
// value text, overwrite switch). Provisional declaration for the description
// model; the registry engineer's header replaces it.
#pragma once

#include <memory>
#include <string>

#include "common/xml_element.h"

class RegistryEntry {
 public:
  std::u16string root, key, name, value, overwrite;

  std::unique_ptr<RegistryEntry> copy() const { return std::make_unique<RegistryEntry>(*this); }
  std::unique_ptr<Common::XmlElement> to_xml() const;
  void write_to_registry() const;
  void remove_from_registry() const;
};

std::unique_ptr<RegistryEntry> read_registry_entry(const Common::XmlElement& element);
void define_placeholder(const std::string& name, const std::string& value);
