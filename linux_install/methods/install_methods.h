// The choice of the install method for a run, and the description loading
// that uses it.
#pragma once

#include <memory>

#include "linux_install/model/install_method.h"

struct InstallerSession;

// The library method when no_rpm is set or "rpm --version" / "rpm -q sed"
// fail; the command-line method otherwise.
std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm);

// load_description with the method chosen by choose_install_method(no_rpm).
void load_description(InstallerSession& session);
