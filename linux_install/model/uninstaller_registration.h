// The files of the installed uninstaller, as custom files of the transaction.
#pragma once

struct InstallerSession;

// Creates the uninstall directory and adds the uninstaller's files, the
// launcher "uninstall" among them, to the session's transaction as custom
// files; the install run writes them.
void register_uninstaller_files(InstallerSession& session);
