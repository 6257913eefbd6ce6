/*
 * Lists components from one of two sources and prints them one tab-separated line each.
 * offered_components loads a fresh session from the installer description and copies each package
 * set, in list order, into a RecordedComponent. installed_components parses uninstall.xml and
 * keeps its component elements. print_component_list picks one source, formats each record with
 * component_line and writes it to standard output.
 */
#include "linux_install/driver/component_list.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/file_object.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "base/errors.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/model/description.h"
#include "linux_install/model/installer_session.h"
#include "linux_install/model/package_set.h"
#include "payload/payload.h"

namespace {

// One field of a listing line.
std::string field(const std::u16string& text) {
  std::string bytes = Common::to_utf8(text);
  // Each tab, CR or LF byte becomes a space, so a text can neither end the line early nor shift
  // the four columns; all other bytes pass through unchanged.
  for (char& c : bytes)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return bytes;
}

// The text goes through "%s", so a '%' in a file name or parser message is printed as is, not read
// as a format directive.
[[noreturn]] void cannot_list(const std::string& text) { raise_fatal("%s", text.c_str()); }

}  // namespace

std::vector<RecordedComponent> offered_components(const SystemVersions& system) {
  InstallerSession session;
  session.versions = system;
  // Listing installs nothing, so the method is never asked; the library
  // method is the one whose choice runs no command (the rpm tool's would).
  load_description(session, std::make_unique<InstallMethodRPMLib>());
  std::vector<RecordedComponent> components;
  const PackageSetList& sets = *session.sets;
  for (size_t i = 0; i < sets.size(); ++i) {
    const PackageSet& set = sets[i];
    components.push_back({Common::widen(set.id), set.display, set.level, set.install_size()});
  }
  return components;
}

std::vector<RecordedComponent> installed_components() {
  std::unique_ptr<Common::si_file> file = open_resource_hook("uninstall.xml");
  if (!file || file->in_error())
    cannot_list("Cannot open the uninstall description uninstall.xml");
  auto [root, ok, line, column] = Common::read_xml_document(*file);
  if (!ok || !root)
    cannot_list("Cannot read uninstall.xml: error in line " + std::to_string(line) + ", column " +
                std::to_string(column));
  // Only the components are read: a registry entry this program would
  // refuse has no bearing on what is installed.
  std::vector<RecordedComponent> components;
  for (size_t i = 0; i < root->child_count(); ++i) {
    const Common::XmlElement* child = root->child(i);
    if (!child || !child->name_is("component")) continue;
    RecordedComponent component = read_component(*child);
    bool listed = false;
    // When an id appears more than once, only the first element with it is kept and later ones are
    // dropped.
    for (const RecordedComponent& c : components) listed = listed || c.id == component.id;
    if (!listed) components.push_back(std::move(component));
  }
  return components;
}

std::string component_line(const RecordedComponent& component) {
  return field(component.id) + "\t" + std::to_string(component.level) + "\t" + field(component.display) + "\t" +
         std::to_string(component.size);
}

int print_component_list(bool from_payload, const SystemVersions& system) {
  std::vector<RecordedComponent> components = from_payload ? offered_components(system) : installed_components();
  // An empty list still succeeds. It prints no lines, only this note on standard error.
  if (!from_payload && components.empty())
    std::fputs("The uninstall description records no components: the product was installed by an earlier "
               "setup program.\n",
               stderr);
  for (const RecordedComponent& component : components) std::printf("%s\n", component_line(component).c_str());
  std::fflush(stdout);
  // Status 1 when standard output had an error; the check runs after the flush, so a failure in
  // writing out buffered lines counts too.
  return std::ferror(stdout) ? 1 : 0;
}
