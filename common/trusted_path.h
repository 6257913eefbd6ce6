// Files a program running as root may let steer it. Such a program reads
// some files by name from the file system (its own directory, the home
// directory); a file there counts only when no other user could have put it
// there or could swap it later: the file and every directory on its way
// from "/" are owned by root or by the effective user, and none of them is
// writable by group or others. A sticky world-writable directory such as
// /tmp fails that rule too: anyone may add names there, and a name nobody
// has taken yet is anyone's to take.
#pragma once

#include <string>

#include "common/handles.h"

namespace Common {

// Opens the absolute `path` when it follows the rule above, walking it from
// "/" one component at a time without following symbolic links, so that
// what is checked is what is opened. `flags` are open(2) flags (O_RDONLY,
// O_DIRECTORY for a directory); without O_DIRECTORY only a regular file is
// opened. On refusal `problem` says why ("/tmp is writable by others",
// "/home/u is owned by user 1000", "... is a symbolic link", or the system's
// text for a file that cannot be opened) and errno is ENOENT when the file
// simply is not there, EACCES otherwise.
[[nodiscard]] unique_fd open_trusted(const std::string& path, int flags, std::string& problem);

// The same check without keeping the file open: "" when `path` may be
// trusted, else the reason.
[[nodiscard]] std::string trust_problem(const std::string& path, bool directory);

// The home directory the effective user's per-user files belong in: $HOME
// when it names a directory the effective user owns that passes the rule
// above, else the home of the user's passwd entry when that one passes, else
// "". `note` (when given) receives, if $HOME was passed over, a sentence
// saying why and what is used instead; it is left empty otherwise.
[[nodiscard]] std::string trusted_home(std::string* note = nullptr);

// Opens the directory `path` (absolute) one component at a time, following
// a symbolic link on the way only when it belongs to root or to the
// effective user: another user's link could point root's write anywhere
// (/tmp/outdir -> /etc), also where the kernel's protected_symlinks is off.
// The descriptor (O_PATH) names the directory reached, whatever happens to
// the names after. On refusal `problem` names the link and its owner, or the
// system's reason a component could not be opened.
[[nodiscard]] unique_fd open_directory_by_trusted_links(const std::string& path, std::string& problem);

}  // namespace Common
