// The files of the installed uninstaller, as custom files of the transaction.
#pragma once

struct InstallerSession;

// Creates the uninstall directory, writes the launcher "uninstall" and adds
// the uninstaller's files to the session's transaction as custom files.
void register_uninstaller_files(InstallerSession& session);
