// The program's environment: an allow-list. The program runs as root, often
// from a shell whose environment another user chose (sudo -E, su -m, an
// automation agent). Libraries the program carries read variables of their
// own in-process (the RPM library its configuration directory, ICU its data
// directory, newt its colour file, the C library locale and zone files),
// and commands read many more. So the program keeps only the few variables
// it has a use for, with values of the expected shape, and drops the rest
// before any library reads them; every command it starts gets the same set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The PATH of the program and of every command it runs: the system's
// directories, never the caller's (a directory of another user early in
// PATH, or an empty entry meaning the working directory, would supply
// "rpm" or "modprobe").
inline constexpr const char* kCommandPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Whether an entry ("NAME=VALUE") may stay: HOME (which start-up then
// checks further), PATH, TERM, LANG, LANGUAGE and LC_* with plain locale
// names, USER and LOGNAME with plain user names, TZ naming a zone (not a
// file outside the zone directory), COLUMNS and LINES as numbers. Test
// builds also keep their own hooks' variables.
[[nodiscard]] bool environment_allows(std::string_view entry);

// `entries` (as environ) reduced to what environment_allows keeps, with
// PATH set to kCommandPath.
[[nodiscard]] std::vector<std::string> allowed_environment(const char* const* entries);

// Rebuilds the process's own environment that way. Returns the names of
// the variables it dropped (never their values: they may be secrets), for
// the log; the shell's own bookkeeping (PWD, OLDPWD, SHLVL, _) goes
// without a word.
std::vector<std::string> restrict_process_environment();

// The names restrict_process_environment dropped at the program's start,
// before the log was open.
std::vector<std::string>& dropped_at_start();
