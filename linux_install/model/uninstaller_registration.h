// The files of the installed uninstaller, as custom files of the transaction.
#pragma once

#include <string>

struct InstallerSession;

// Creates the uninstall directory and adds the uninstaller's files, the
// launcher "uninstall" among them, to the session's transaction as custom
// files; the install run writes them. `program`: a descriptor of the running
// program (opened at start-up, outliving the session), copied without its
// payload as "uninstall-bin".
void register_uninstaller_files(InstallerSession& session, int program);
