// The uninstaller files an installation leaves in the uninstall directory,
// and the installed products of the brand.
#pragma once

#include <string>
#include <vector>

struct InstallerSession;

// Creates the uninstall directory, writes the launcher "uninstall" and adds
// the uninstaller's files to the session's transaction as custom files.
void register_uninstaller_files(InstallerSession& session);

// The launcher: starts the copy of the setup program with the product's
// private library directories first. `brand` B, `family` F, `uninstall` U.
std::string uninstaller_launcher_text(const std::string& brand, const std::string& family,
                                      const std::string& uninstall);

// B + "/" + product + "/uninstall" for every product directory under
// "/usr/lib/" + brand that holds an entry named "uninstall".
std::vector<std::string> installed_products();
