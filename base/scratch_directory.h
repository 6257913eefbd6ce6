// Private scratch directories that say which process made them. A run that
// is killed cannot clean up after itself; the next start-up removes what
// such runs left (remove_stale_scratch_directories), and only that: a
// directory of one of the names below, owned by the effective user, holding
// no subdirectory, whose recorded process no longer runs.
#pragma once

#include <string>

// The kinds of scratch directories a run makes ("XXXXXX" follows each).
inline constexpr const char* kCopyDirectoryPrefix = ".vxsetup-";     // home (older runs: /tmp): library copies
inline constexpr const char* kPackageDirectoryPrefix = "RPMS.";      // /tmp: the payload's packages
inline constexpr const char* kConfigDirectoryPrefix = "vxsetup-rpm.";  // /tmp: the RPM configuration

// Makes "<base>/<prefix>XXXXXX" with mkdtemp (mode 0700, a name no one else
// could have prepared) and records this process's id in the file "pid" in
// it. Returns the path, or "" with errno set when mkdtemp failed. A record
// that cannot be written is logged; the directory is then never taken for
// a stale one.
std::string make_scratch_directory(const std::string& base, const std::string& prefix);
// Removes the record and the directory, which must hold nothing else by then.
void remove_scratch_directory(const std::string& directory);
// Removes what killed runs left of one kind in `base`. Returns how many
// directories went; each is logged.
int remove_stale_scratch_directories(const std::string& base, const std::string& prefix);
// The same for every kind: copies in the home directory of
// common/trusted_path.h and in /tmp (where older versions made them),
// packages and configuration in /tmp.
void remove_stale_scratch_directories();
