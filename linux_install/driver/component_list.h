// --list-components: the components a run can name with --id, or the ones
// an installation put on the machine, one line each, for administrators and
// the programs that roll the product out.
#pragma once

#include <vector>

#include "linux_install/model/uninstall_record.h"
#include "linux_install/system/system_versions.h"

// The package sets of the setup program's installer description, in the
// order of the component page, as an installation would record them.
// Raises the errors of loading the description.
// `system`: what the description's conditions are evaluated against.
std::vector<RecordedComponent> offered_components(const SystemVersions& system);

// The components that the uninstall description beside the installed
// uninstaller records (none when it was written by a setup program that did
// not record them). FatalError when there is no description or it cannot
// be read.
std::vector<RecordedComponent> installed_components();

// "ID<TAB>LEVEL<TAB>NAME<TAB>SIZE" in UTF-8, without a line end; a tab or a
// line break inside a text shows as a space, so that every component stays
// one line of four fields.
std::string component_line(const RecordedComponent& component);

// Prints the lines of offered_components() (the setup program) or of
// installed_components() (the installed uninstaller) to standard output.
// Returns the exit status.
[[nodiscard]] int print_component_list(bool from_payload, const SystemVersions& system);
