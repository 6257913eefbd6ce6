// The uninstaller's launcher, and the installed products of the brand. (The
// uninstaller's other files are custom files of the transaction:
// linux_install/model/uninstaller_registration.h.)
#pragma once

#include <string>
#include <vector>

// mkdir -p with mode 0755; failures show later, when files are written.
void create_directories(const std::u16string& path);

// The launcher "uninstall" of the uninstall directory `directory`.
std::string uninstaller_launcher(const std::u16string& directory);

// The launcher: starts the copy of the setup program with the product's
// private library directories first. `brand` B, `family` F, `uninstall` U;
// each path single-quoted for the shell, the arguments passed on as "$@",
// run by "bash -p" (no start-up files or functions from the environment).
std::string uninstaller_launcher_text(const std::string& brand, const std::string& family,
                                      const std::string& uninstall);

// B + "/" + product + "/uninstall" for every product directory under
// "/usr/lib/" + brand whose uninstall directory holds its uninstall
// description "uninstall.xml", in name order.
std::vector<std::string> installed_products();
