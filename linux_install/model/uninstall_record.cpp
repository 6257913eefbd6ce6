/*
 * Converts between the uninstall description's XML tree and UninstallRecord, and merges an earlier
 * installation's record with a run's. read_uninstall_record sorts the root's children by element
 * name. build_uninstall_record writes components, then packages, registry entries and custom
 * files. merge_uninstall_records starts from the run's record, appends what only the earlier one
 * has, and puts packages back into removal order. add_component keeps each component id once in
 * both reading and merging.
 */
#include "linux_install/model/uninstall_record.h"

#include <algorithm>
#include <set>

#include "common/ustring.h"
#include "linux_install/model/removal_order.h"

std::unique_ptr<Common::XmlElement> component_element(const RecordedComponent& component) {
  auto element = Common::XmlElement::create("component");
  element->set_attribute("id", component.id);
  element->set_attribute("display", component.display);
  // Level and size are stored as decimal text; read_component parses them back, with 100 and 0
  // when the attribute is absent.
  element->set_attribute("level", Common::widen(std::to_string(component.level)));
  element->set_attribute("size", Common::widen(std::to_string(component.size)));
  return element;
}

RecordedComponent read_component(const Common::XmlElement& element) {
  RecordedComponent component;
  component.id = element.attribute("id");
  component.display = element.attribute("display");
  component.level = element.attribute_unsigned("level", 100);
  component.size = Common::parse_unsigned64(element.attribute_narrow("size", "0"));
  return component;
}

namespace {

// Linear search by id only: a later component with the same id is dropped even when its display,
// level or size differ.
void add_component(std::vector<RecordedComponent>& list, const RecordedComponent& component) {
  for (const RecordedComponent& listed : list)
    if (listed.id == component.id) return;
  list.push_back(component);
}

}  // namespace

UninstallRecord read_uninstall_record(const Common::XmlElement& root) {
  UninstallRecord record;
  record.method = root.attribute_narrow("method");
  for (size_t i = 0; i < root.child_count(); ++i) {
    const Common::XmlElement* child = root.child(i);
    if (!child) continue;
    if (child->name_is("package")) {
      // Requirements start empty and come only from `dependency` children; any other child of a
      // package is passed by.
      RecordedPackage package{child->attribute("name"), child->attribute("version"), child->attribute("release"), {}};
      for (size_t j = 0; j < child->child_count(); ++j) {
        const Common::XmlElement* dependency = child->child(j);
        if (dependency && dependency->name_is("dependency"))
          package.requirements.push_back(dependency->attribute("name"));
      }
      record.packages.push_back(std::move(package));
    } else if (child->name_is("reg-value")) {
      // The recorded variant keeps the marks of an interrupted change, so settle_pending can judge
      // them later.
      record.registry_entries.push_back(read_recorded_registry_entry(*child));
    } else if (child->name_is("custom-file")) {
      record.custom_files.push_back({child->attribute("dir"), child->attribute("name")});
    } else if (child->name_is("component")) {
      add_component(record.components, read_component(*child));
    }
  }
  return record;
}

std::unique_ptr<Common::XmlElement> build_uninstall_record(const UninstallRecord& record) {
  auto root = Common::XmlElement::create("install-transaction");
  for (const RecordedComponent& component : record.components) root->append_child(component_element(component));
  // The attribute is left out when the method is empty, not written as an empty value.
  if (!record.method.empty()) root->set_attribute("method", Common::widen(record.method));
  for (const RecordedPackage& p : record.packages) {
    auto element = Common::XmlElement::create("package");
    element->set_attribute("name", p.name);
    element->set_attribute("version", p.version);
    element->set_attribute("release", p.release);
    for (const std::u16string& required : p.requirements) {
      auto dependency = Common::XmlElement::create("dependency");
      dependency->set_attribute("name", required);
      element->append_child(std::move(dependency));
    }
    root->append_child(std::move(element));
  }
  // to_xml carries any pending mark into the written description.
  for (const RegistryEntry& entry : record.registry_entries) root->append_child(entry.to_xml());
  for (const RecordedFile& file : record.custom_files) {
    auto element = Common::XmlElement::create("custom-file");
    element->set_attribute("dir", file.directory);
    element->set_attribute("name", file.name);
    root->append_child(std::move(element));
  }
  return root;
}

UninstallRecord merge_uninstall_records(const UninstallRecord& earlier, const UninstallRecord& run) {
  // Starting from the run makes its packages, custom files and components come first, and the
  // run's method wins when it is set.
  UninstallRecord merged = run;
  if (merged.method.empty()) merged.method = earlier.method;
  std::set<std::u16string> listed;
  for (const RecordedPackage& p : run.packages) listed.insert(p.name);
  // An earlier package whose name the run lists is dropped, so the run's version, release and
  // requirements stand. Example: run A, B and earlier B, C give A, B, C before ordering.
  for (const RecordedPackage& p : earlier.packages)
    if (listed.insert(p.name).second) merged.packages.push_back(p);
  // The removal finds the cycles again from the recorded requirements.
  (void)order_for_removal(
      merged.packages, [](const RecordedPackage& p) { return p.name; },
      [](const RecordedPackage& p) -> const std::vector<std::u16string>& { return p.requirements; });

  // Entries are not deduplicated: two earlier entries for one value plus one from the run give
  // three entries, matching three references to drop.
  merged.registry_entries = earlier.registry_entries;
  merged.registry_entries.insert(merged.registry_entries.end(), run.registry_entries.begin(),
                                 run.registry_entries.end());

  // A file counts as listed only when both its directory and its name match.
  for (const RecordedFile& file : earlier.custom_files)
    if (std::find(merged.custom_files.begin(), merged.custom_files.end(), file) == merged.custom_files.end())
      merged.custom_files.push_back(file);

  // add_component keeps the run's component when both records list its id.
  for (const RecordedComponent& component : earlier.components) add_component(merged.components, component);
  return merged;
}
