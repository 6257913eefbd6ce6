// load_description with the install method of the platform. Kept apart from
// the description reader so that programs that pass their own method (tests,
// tools) do not pull in both real methods.
#include "linux_install/methods/install_methods.h"

#include "linux_install/model/description.h"
#include "linux_install/model/installer_session.h"

void load_description(InstallerSession& session, SystemFacts& facts) {
  load_description(session, [&session, &facts](const std::string& recorded) {
    return choose_install_method(session.no_rpm, recorded, facts);
  });
}
