// The choice of the install method for a run, and the description loading
// that uses it.
#pragma once

#include <memory>
#include <string>

#include "linux_install/model/install_method.h"
#include "linux_install/system/distribution.h"

struct InstallerSession;

// The library method when no_rpm is set or "rpm --version" / "rpm -q sed"
// fail; the command-line method otherwise. Each is set up for the
// distribution `facts` detect.
std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm, SystemFacts& facts);
// The method an uninstall description records ("rpm", "rpmlib") when it
// names one, whatever no_rpm says and the probes would answer: the
// product's packages are in that method's database. Otherwise as above.
std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm, const std::string& recorded, SystemFacts& facts);

// load_description with the method chosen by choose_install_method(no_rpm,
// the method the product's uninstall description records).
void load_description(InstallerSession& session, SystemFacts& facts);
