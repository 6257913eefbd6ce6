// What an uninstall description ("uninstall.xml") lists, in a form that an
// install run can merge with what an earlier installation of the product
// recorded and write again. The file format stays the one every uninstaller
// reads: root `install-transaction`, then the `package`, `reg-value` and
// `custom-file` elements. The root's attribute `method` names the install
// method that put the packages in ("rpm": the rpm tool and the system's
// database; "rpmlib": the RPM library and the product's own database), so
// that the removal erases them from the database that holds them. The
// `component` elements (one per installed component) come first. Readers
// that do not know the attribute or the elements pass them by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_element.h"
#include "linux_install/model/registry_entry.h"

struct RecordedPackage {
  std::u16string name, version, release;
  std::vector<std::u16string> requirements;  // the `dependency` names
  bool operator==(const RecordedPackage&) const = default;
};

struct RecordedFile {
  std::u16string directory, name;
  bool operator==(const RecordedFile&) const = default;
};

// A component (package set) an installation put on the machine, with what
// its listing shows.
struct RecordedComponent {
  std::u16string id, display;
  uint32_t level = 100;
  uint64_t size = 0;  // installed size of the set's own packages, in bytes
  bool operator==(const RecordedComponent&) const = default;
};

struct UninstallRecord {
  std::string method;                           // "" when not recorded
  std::vector<RecordedComponent> components;   // each id once
  std::vector<RecordedPackage> packages;        // removal order
  std::vector<RegistryEntry> registry_entries;  // one per reference written
  std::vector<RecordedFile> custom_files;
};

// From the root of an uninstall description; other children are ignored. A
// `reg-value` that cannot be read raises InternalError (registry_entry).
UninstallRecord read_uninstall_record(const Common::XmlElement& root);

// A `component` element and its reading back (an id given twice is kept
// once: the caller decides).
std::unique_ptr<Common::XmlElement> component_element(const RecordedComponent& component);
RecordedComponent read_component(const Common::XmlElement& element);

// The description's tree.
std::unique_ptr<Common::XmlElement> build_uninstall_record(const UninstallRecord& record);

// What an earlier installation recorded, together with what this run adds:
// - method: the run's (an install run takes the method recorded before, so
//   the two agree), else the earlier one;
// - packages: the run's, then every earlier package the run does not list;
//   each name once, the whole list in removal order, so that a package of
//   the earlier run that requires one of this run comes first;
// - registry entries: all earlier ones and all of the run, since each write
//   counted one more reference and each listed entry drops one at removal;
// - custom files: the run's, then the earlier ones the run does not list;
// - components: the run's, then the earlier ones the run does not list (a
//   component installed again is described as this run found it).
UninstallRecord merge_uninstall_records(const UninstallRecord& earlier, const UninstallRecord& run);
